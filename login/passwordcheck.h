#pragma once

#include <QDateTime>
#include <QString>

// The login's password check with its attempt count, apart from the form.
class PasswordCheck
{
public:
    enum class Result {
        Admitted, // right password: the user and profile are in SysInfo
        Wrong, // recorded; ask the user whether to retry
        Failed, // the check could not be made; reported, the form stays open
    };
    enum class Decision {
        Wait, // the form waits for the next try
        Exit, // the program ends
    };

    // Wrong passwords after which a retry ends the program.
    static constexpr qint16 kMaxAttempts = 3;

    // Numbers the failure report carries in SysErr when no database error applies.
    static constexpr qint32 kNoUserRow = 3021;
    static constexpr qint32 kUnreadablePassword = 13;

    // One press of the accept button: counts the attempt, compares typed with
    // the user's stored password, and on a match signs the user into the company.
    // The choices are taken by value: the check waits on the web service, and
    // the form's own fields may change meanwhile.
    Result submit(QString userid, QString codcia, QString nomcia, const QString &typed);

    // The user's answer to the wrong-password message.
    Decision answerWrong(bool retry);

    qint16 attemptCount() const { return m_attempts; }

private:
    void recordWrong(const QString &userid);
    bool admit(const QString &userid, const QString &codcia, const QString &nomcia);

    qint16 m_attempts = 0;
};

// Equality of two texts in a time that does not depend on where they differ.
bool sameSecret(const QString &a, const QString &b);

// The failure handler of the check: ErrMod "cmdopc", ErrPar "useracc", the
// failure's number and description, then the silent report.
void reportCheckFailure(qint32 sysErr, const QString &description);
