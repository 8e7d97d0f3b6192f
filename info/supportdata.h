#pragma once

#include "base/sysrecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the support form reads from the database. A failed read gives
// nothing (and is logged); the form then leaves the field empty.

// The server variables the form shows; a variable the server does not
// list stays empty.
struct ServerVariables
{
    QString version;
    QString compileMachine;
    QString compileOs;
    QString haveSsl;
};
std::optional<ServerVariables> serverVariables();

// The TLS cipher of the session's connection; empty when it is not encrypted.
std::optional<QString> connectionCipher();
// ", connection: CIPHER" or ", connection: not encrypted"; empty without an answer.
QString connectionCipherText(const std::optional<QString> &cipher);

// gblpar "database": the version of the suite's database.
std::optional<QString> suiteDatabaseVersion();

// The number of companies in empresa.
std::optional<qint64> companyCount();

struct SupportModule
{
    QString codigo;
    QString nombre;
};

// Active modules by posicion; with InstallMode 1 only the basic ones.
QList<SupportModule> supportModules(qint16 installMode);

// The stored picture of a module; nothing when there is no row or no bytes.
std::optional<QByteArray> modulePicture(const QString &codigo);

// "name (ip)".
QString machineText(const QString &computer, const QString &ip);

// Where the session's database is: "host:port/database:user". Never the password.
QString databaseTip(const SysInfoRecord &sys);
