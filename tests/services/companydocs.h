#pragma once

#include "tests/support/testdb.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// The document databases of one company ("gdb" + code with irsedoc, "gim" +
// code with docgen) beside a test's own database, made from db/company_*.sql
// and dropped at the end. They are server-wide names: every test takes
// company codes of its own.
class CompanyDocs
{
public:
    CompanyDocs(const TestDatabase &db, const QString &codcia);
    ~CompanyDocs();
    CompanyDocs(const CompanyDocs &) = delete;
    CompanyDocs &operator=(const CompanyDocs &) = delete;

    bool isReady() const { return m_ready; }
    QString gdb() const { return QStringLiteral("gdb") + m_codcia; }
    QString gim() const { return QStringLiteral("gim") + m_codcia; }

    // An unsent, unlocked document: codacc "A" + doccod, type "01". A null
    // detdoc leaves it without a docgen row.
    void addDocument(const QString &doccod, const QDateTime &fecgen,
                     const QString &detdoc = QStringLiteral("<factura/>")) const;

    // The documents' doccod with docenv 1, in doccod order.
    QStringList sent() const;
    // A column of the document with this doccod.
    QVariant column(const QString &doccod, const QString &name) const;

private:
    void dropDatabases() const;

    const TestDatabase &m_db;
    QString m_codcia;
    bool m_ready = false;
};
