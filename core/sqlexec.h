#pragma once

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// Runs a statement with bound values on a named connection. Values are
// never put into the statement text; a null QString is bound as an empty
// text (pass QVariant() for NULL). Failures are logged; error receives them.
bool sqlExec(const QString &connection, const QString &sql, const QVariantList &values = {},
             QSqlError *error = nullptr);

// Runs a read with bound values; the query is inactive when it failed.
QSqlQuery sqlSelect(const QString &connection, const QString &sql,
                    const QVariantList &values = {}, QSqlError *error = nullptr);

// A company code as the suite writes it: one or two letters or digits.
bool isCompanyCode(const QString &codcia);

// The name of a company's own database, prefix + codcia ("gdb" + "01").
// Empty when codcia is not a plain company code, so nothing else can be spliced.
QString companyDatabase(const QString &prefix, const QString &codcia);
