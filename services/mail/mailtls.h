#pragma once

#include <QSslConfiguration>
#include <QString>

// TLS for the mail server: the server's certificate and host name are always
// checked, against the system's store and, when caFile is given, its
// certificates too. False, with error, when caFile cannot be used.
bool mailTlsConfiguration(const QString &caFile, QSslConfiguration *config, QString *error);
