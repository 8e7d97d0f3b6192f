/*
 * Checks a typed password against the one stored for a user and, on success, loads that user's
 * profile into the session. submit counts each attempt, reads and decodes the stored password and
 * compares the two through sameSecret. A mismatch is recorded as a wrong attempt, and a match goes
 * on to admit. After a wrong answer the caller asks answerWrong whether to wait for another try or
 * to exit. Failures of the database or of the stored data go through reportCheckFailure, which
 * fills the shared ErrInfo and calls ReportError.
 */
#include "login/passwordcheck.h"

#include "base/connections.h"
#include "base/textcodec.h"
#include "core/auditlog.h"
#include "core/errorreport.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "login/lastlogin.h"
#include "login/loginlog.h"
#include "login/usagereport.h"

#include <sodium.h>

namespace {

QString conn2()
{
    return QString::fromLatin1(DbConn2);
}

qint32 sqlFailureNumber(const QSqlError &error)
{
    bool ok = false;
    const qint32 number = error.nativeErrorCode().toInt(&ok);
    // A driver without a numeric native error code yields −1.
    return ok ? number : -1;
}

// The digest hides both content and length from the comparison's timing.
void digest(const QString &text, unsigned char (&out)[crypto_generichash_BYTES])
{
    // The UTF-8 copy is wiped after hashing, so the secret does not stay in that buffer.
    QByteArray bytes = text.toUtf8();
    // Unkeyed libsodium generic hash (BLAKE2b) with an output of crypto_generichash_BYTES.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       size_t(bytes.size()), nullptr, 0);
    sodium_memzero(bytes.data(), size_t(bytes.size()));
}

} // namespace

bool sameSecret(const QString &a, const QString &b)
{
    unsigned char da[crypto_generichash_BYTES];
    unsigned char db[crypto_generichash_BYTES];
    digest(a, da);
    digest(b, db);
    // sodium_memcmp takes the same time whatever the bytes. Equal digests stand for equal texts.
    const bool same = sodium_memcmp(da, db, sizeof da) == 0;
    sodium_memzero(da, sizeof da);
    sodium_memzero(db, sizeof db);
    return same;
}

void reportCheckFailure(qint32 sysErr, const QString &description)
{
    qCWarning(lcLogin).noquote() << "the password check failed:" << sysErr << description;
    // ErrInfo must be filled before ReportError, which reports from it.
    ErrInfo.ErrMod = QStringLiteral("cmdopc");
    ErrInfo.ErrPar = QStringLiteral("useracc");
    ErrInfo.SysErr = sysErr;
    ErrInfo.ErrDesc = description;
    ReportError();
}

PasswordCheck::Result PasswordCheck::submit(QString userid, QString codcia, QString nomcia,
                                            const QString &typed)
{
    // Counted before any check, so attempts whose reads fail also count toward kMaxAttempts.
    ++m_attempts;

    QSqlError error;
    QSqlQuery query = sqlSelect(
        conn2(), QStringLiteral("select passwr from usuarios where userid = ?"), {userid}, &error);
    if (!query.isActive()) {
        reportCheckFailure(sqlFailureNumber(error), error.text());
        return Result::Failed;
    }
    if (!query.next()) {
        reportCheckFailure(kNoUserRow, QStringLiteral("No user row for the login"));
        return Result::Failed;
    }
    const QVariant stored = query.value(0);
    // Releases the result before the later queries on the same connection.
    query.finish();
    bool decoded = false;
    // For a NULL column DecodeText is not called and decoded stays false, so the check below
    // fails.
    const QString plain = stored.isNull() ? QString() : DecodeText(stored.toString(), &decoded);
    // A stored password that does not decode must not turn into an empty
    // password that anyone could type.
    if (!decoded) {
        reportCheckFailure(kUnreadablePassword, QStringLiteral("Stored password is unreadable"));
        return Result::Failed;
    }

    // Only this branch returns Wrong. Every earlier exit returns Failed.
    if (!sameSecret(typed, PasswordText(plain, QString()))) {
        qCInfo(lcLogin) << "wrong password for user" << userid << "attempt" << m_attempts;
        recordWrong(userid);
        return Result::Wrong;
    }
    // A matching password still gives Failed when admit cannot read the profile, and by then
    // "Login OK" is already audited.
    return admit(userid, codcia, nomcia) ? Result::Admitted : Result::Failed;
}

void PasswordCheck::recordWrong(const QString &userid)
{
    // The failing user is stored as the last user, so readLastUser returns it next time.
    writeLastUser(userid);
    writeLastLoginFailed(QDateTime::currentDateTime());
    writeAudit(QStringLiteral("Login failed"));
}

PasswordCheck::Decision PasswordCheck::answerWrong(bool retry)
{
    // retry false means the user chose to stop, and that is audited as "Main Exit".
    if (!retry) {
        writeAudit(QStringLiteral("Main Exit"));
        return Decision::Exit;
    }
    // The test is strictly greater: with kMaxAttempts at 3, the program ends on the answer to the
    // fourth wrong attempt.
    if (m_attempts > kMaxAttempts) {
        qCWarning(lcLogin) << "too many wrong passwords; the program ends";
        ErrInfo.ErrMod = QStringLiteral("cmdopc");
        ErrInfo.ErrPar = QStringLiteral("useracc");
        ErrInfo.ErrNum = 225;
        ErrInfo.ErrDesc = QStringLiteral("Número máximo de intentos fallidos");
        ReportError();
        return Decision::Exit;
    }
    return Decision::Wait;
}

bool PasswordCheck::admit(const QString &userid, const QString &codcia, const QString &nomcia)
{
    writeAudit(QStringLiteral("Login OK"));
    SysInfo.userid = userid;
    ErrInfo.ErrNum = 221;

    QSqlError error;
    QSqlQuery profile = sqlSelect(conn2(),
                                  QStringLiteral("select usrnom,usrhst,tolbar,stabar,probar,bitaco,"
                                                 "admin,admrol,notif,nivel1,nivel2,nivel3,niv2us,"
                                                 "niv3us,consol from usuarios where userid = ?"),
                                  {userid}, &error);
    if (!profile.isActive()) {
        reportCheckFailure(sqlFailureNumber(error), error.text());
        return false;
    }
    if (!profile.next()) {
        reportCheckFailure(kNoUserRow, QStringLiteral("No user row for the profile"));
        return false;
    }
    // A flag is true for any non-zero value. NULL converts to 0, so it reads as false.
    const auto flag = [&profile](int column) {
        return profile.value(column).toInt() != 0;
    };
    SysInfo.usrnom = profile.value(0).toString();
    SysInfo.usrhst = profile.value(1).toString();
    SysInfo.tolbar = flag(2);
    SysInfo.stabar = flag(3);
    SysInfo.probar = flag(4);
    SysInfo.bitaco = flag(5);
    SysInfo.admin = flag(6);
    SysInfo.admrol = flag(7);
    SysInfo.notif = flag(8);
    SysInfo.nivel1 = flag(9);
    SysInfo.nivel2 = flag(10);
    SysInfo.consol = flag(14);
    profile.finish();

    SendUsageReport();

    // The last user and login time are written only after the profile has loaded.
    writeLastUser(userid);
    writeLastLogin(QDateTime::currentDateTime());

    SysInfo.codcia = codcia;
    // The company name is trimmed. The code is stored as given.
    SysInfo.nomcia = nomcia.trimmed();
    qCInfo(lcLogin) << "user" << userid << "signed in to company" << codcia;
    return true;
}
