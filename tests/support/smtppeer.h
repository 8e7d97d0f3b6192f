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
};

// The port of a mode; 0 when the fixture is not running.
int smtpPort(SmtpMode mode = SmtpMode::Normal);

// "127.0.0.1:PORT", as gblpar mailserver names it.
QString smtpServerName(SmtpMode mode = SmtpMode::Normal);

struct StoredMail
{
    QJsonObject envelope; // "helo", "mail_from", "rcpt_tos"
    QByteArray raw; // as received, dot-stuffing undone
    QString path; // of the raw bytes
};

// The messages stored on a channel, oldest first.
QList<StoredMail> smtpMessages(const QString &channel);

// The connections the storing and refusing servers saw on a channel, each
// {"server", "helo", "commands": [[verb, argument, reply], ...]}.
QList<QJsonObject> smtpSessions(const QString &channel);

// What reached the silent server from a client that said HELO channel.
QByteArray smtpSilentBytes(const QString &channel);

// Parses a stored message with Python's email package
// (tests/support/parsemail.py) and returns what it read.
QJsonObject parseMailWithPython(const QString &path);

// Forgets the channel's messages, sessions and silent bytes.
void clearSmtpChannel(const QString &channel);
