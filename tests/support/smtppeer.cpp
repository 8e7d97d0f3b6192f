/*
 * Reads what the test SMTP peers leave in the shared state folder. Each SmtpMode maps to a named
 * service whose port testenv supplies. Per-channel files hold the stored mails, the session logs
 * and the raw bytes received. Tests call clearSmtpChannel before a run and read smtpMessages,
 * smtpSessions or smtpSilentBytes afterwards. parseMailWithPython passes a stored .eml file to a
 * Python script and returns the JSON it prints.
 */
#include "tests/support/smtppeer.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace {

QString root()
{
    return testenv::stateDir() + QStringLiteral("/smtp");
}

// A missing or unreadable file gives an empty array, so callers treat an absent file the same as
// an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int smtpPort(SmtpMode mode)
{
    // Each mode names one service of the test environment, and testenv looks up that service's
    // port.
    switch (mode) {
    case SmtpMode::Normal:
        return testenv::servicePort(QStringLiteral("smtp"));
    case SmtpMode::RejectRcpt:
        return testenv::servicePort(QStringLiteral("smtp-reject"));
    case SmtpMode::Silent:
        return testenv::servicePort(QStringLiteral("smtp-silent"));
    case SmtpMode::Hangup:
        return testenv::servicePort(QStringLiteral("smtp-hangup"));
    case SmtpMode::StartTls:
        return testenv::servicePort(QStringLiteral("smtp-starttls"));
    case SmtpMode::StartTlsLoginOnly:
        return testenv::servicePort(QStringLiteral("smtp-starttls-login"));
    case SmtpMode::Tls:
        return testenv::servicePort(QStringLiteral("smtp-tls"));
    case SmtpMode::StartTlsOtherCa:
        return testenv::servicePort(QStringLiteral("smtp-starttls-other"));
    case SmtpMode::StartTlsExpired:
        return testenv::servicePort(QStringLiteral("smtp-starttls-expired"));
    case SmtpMode::StartTlsWrongHost:
        return testenv::servicePort(QStringLiteral("smtp-starttls-wronghost"));
    case SmtpMode::TlsOtherCa:
        return testenv::servicePort(QStringLiteral("smtp-tls-other"));
    }
    // Reached only for a value outside the listed modes; the port is then 0.
    return 0;
}

QString smtpServerName(SmtpMode mode)
{
    return QStringLiteral("127.0.0.1:%1").arg(smtpPort(mode));
}

QString smtpCertFile(const QString &name)
{
    return root() + QStringLiteral("/certs/") + name + QStringLiteral(".pem");
}

QString smtpUser()
{
    // The value is trimmed, so a trailing newline in the file is not part of the user name.
    return QString::fromUtf8(readAll(testenv::stateDir() + QStringLiteral("/smtp.user"))).trimmed();
}

QString smtpPassword()
{
    return QString::fromUtf8(readAll(testenv::stateDir() + QStringLiteral("/smtp.password")))
        .trimmed();
}

QList<StoredMail> smtpMessages(const QString &channel)
{
    QList<StoredMail> mails;
    const QString folder = root() + QStringLiteral("/mail/") + channel;
    // The envelope is written last: only messages that have one are whole.
    for (int n = 1;; ++n) {
        const QString base = folder + u'/' + QString::number(n);
        if (!QFile::exists(base + QStringLiteral(".json")))
            break;
        // Each entry holds the envelope object, the raw .eml bytes and the .eml path; that path is
        // what parseMailWithPython takes.
        mails.append({QJsonDocument::fromJson(readAll(base + QStringLiteral(".json"))).object(),
                      readAll(base + QStringLiteral(".eml")), base + QStringLiteral(".eml")});
    }
    return mails;
}

QList<QJsonObject> smtpSessions(const QString &channel)
{
    QList<QJsonObject> sessions;
    const QByteArray text =
        readAll(root() + QStringLiteral("/sessions/") + channel + QStringLiteral(".jsonl"));
    // The log holds one JSON object per line. Blank lines are skipped, including the empty piece
    // that split returns after a final newline.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            sessions.append(QJsonDocument::fromJson(line).object());
    }
    return sessions;
}

QByteArray smtpSilentBytes(const QString &channel)
{
    return readAll(root() + QStringLiteral("/raw/") + channel + QStringLiteral(".bin"));
}

QJsonObject parseMailWithPython(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {testenv::sourceDir() + QStringLiteral("/tests/support/parsemail.py"), path});
    // On a time-out after 30 seconds or a non-zero exit, the result is an object with only an
    // "error" key holding the script's stderr, so a caller can tell a failure from a parsed mail.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {{QStringLiteral("error"), QString::fromUtf8(python.readAllStandardError())}};
    // Output that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

void clearSmtpChannel(const QString &channel)
{
    // Removing the mail folder restarts the numbering that smtpMessages reads at 1 for the next
    // run on this channel.
    QDir(root() + QStringLiteral("/mail/") + channel).removeRecursively();
    QFile::remove(root() + QStringLiteral("/sessions/") + channel + QStringLiteral(".jsonl"));
    QFile::remove(root() + QStringLiteral("/raw/") + channel + QStringLiteral(".bin"));
}
