#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The mail server of the SmtpServer fixture (tests/harness/smtp.sh and
// tests/harness/smtp/server.py). Tests keep apart by channel: the local part
// of the recipient's address (on the silent server: the HELO name).
enum class SmtpMode {
    Normal, // stores every message
    RejectRcpt, // answers 550 to RCPT
    Silent, // never answers
    Hangup, // closes after its greeting
    // TLS and a login required (smtpUser, smtpPassword); the CA is smtpCertFile("ca").
    StartTls, // STARTTLS, then AUTH PLAIN or LOGIN
    StartTlsLoginOnly, // STARTTLS, then AUTH LOGIN only
    Tls, // TLS from the first byte
    // Certificates that must not verify.
    StartTlsOtherCa, // signed by an unrelated CA
    StartTlsExpired,
    StartTlsWrongHost, // for another name than 127.0.0.1
    TlsOtherCa, // TLS from the first byte, unrelated CA
};

// The port of a mode; 0 when the fixture is not running.
int smtpPort(SmtpMode mode = SmtpMode::Normal);

// "127.0.0.1:PORT", as gblpar mailserver names it.
QString smtpServerName(SmtpMode mode = SmtpMode::Normal);

// A file of the fixture's certificates (tests/harness/certs.sh): "ca",
// "other-ca", "server"... as NAME.pem.
QString smtpCertFile(const QString &name);

// The login the TLS servers take.
QString smtpUser();
QString smtpPassword();

struct StoredMail
{
    QJsonObject envelope; // "helo", "mail_from", "rcpt_tos"
    QByteArray raw; // as received, dot-stuffing undone
    QString path; // of the raw bytes
};

// The messages stored on a channel, oldest first.
QList<StoredMail> smtpMessages(const QString &channel);

// The connections the storing and refusing servers saw on a channel, each
// {"server", "helo", "commands": [[verb, argument, reply], ...]}; on the TLS
// servers each command ends with whether it came encrypted, "auth" lists the
// logins tried ([mechanism, user, accepted]) and "clear" holds what arrived
// unencrypted. A channel is the recipient's local part, else the EHLO name.
QList<QJsonObject> smtpSessions(const QString &channel);

// What reached the silent server from a client that said HELO channel.
QByteArray smtpSilentBytes(const QString &channel);

// Parses a stored message with Python's email package
// (tests/support/parsemail.py) and returns what it read.
QJsonObject parseMailWithPython(const QString &path);

// Forgets the channel's messages, sessions and silent bytes.
void clearSmtpChannel(const QString &channel);
