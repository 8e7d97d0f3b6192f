/*
 * Exercises the login logic against the demo database set up by LoginFixture: the company and user
 * lists offered at sign-in, stored pictures, which user is preselected, the version text,
 * day-number formatting, secret comparison, and the PasswordCheck flow of submit followed by
 * answerWrong. Results are read back through the shared globals SysInfo and ErrInfo and through
 * fixture helpers such as auditTexts, storedSetting, errorReports and soapRequests. Because those
 * globals outlive a single call, several tests preset ErrInfo or SysInfo fields first, so a check
 * proves what the call itself wrote or left alone.
 */
#include "base/textcodec.h"
#include "login/lastlogin.h"
#include "login/logindata.h"
#include "login/passwordcheck.h"
#include "login/usagereport.h"
#include "tests/login/loginfixture.h"

#include <QJsonArray>
#include <QTcpServer>

namespace {

// Keeps the order loginCompanies returned, so comparisons check the listing order as well as
// membership.
QStringList codes(const QList<CompanyEntry> &companies)
{
    QStringList list;
    for (const CompanyEntry &c : companies)
        list << c.codcia;
    return list;
}

QStringList ids(const QList<UserEntry> &users)
{
    QStringList list;
    for (const UserEntry &u : users)
        list << u.userid;
    // Sorting makes the comparison independent of the order companyUsers returns; the list passed
    // in is left untouched.
    list.sort();
    return list;
}

// A user with access to company 01 and a password, for cases the demo lacks.
void addUser(const TestDatabase &db, const QString &userid, const QVariant &usrnom,
             const QString &password, int estado = 1)
{
    // The password is stored through EncodeText, the form a sign-in can read back; a plain value
    // is treated as unreadable (see the 'not encoded' case below).
    db.exec(QStringLiteral("insert into usuarios (userid, usrnom, passwr, estado) "
                           "values (?, ?, ?, ?)"),
            {userid, usrnom, EncodeText(password), estado});
    // Grants an active access row for company 01 only, so the user appears in companyUsers("01")
    // and in no other company's list.
    db.exec(QStringLiteral("insert into accglb (codusr, codcia, codmod, estado) "
                           "values (?, '01', '01', 1)"),
            {userid});
}

using LoginLists = LoginFixture;
using LoginPassword = LoginFixture;
using UsageReport = LoginFixture;

} // namespace

// Modes 1 and 2 list only companies whose guid equals SysInfo.GUID, while modes 3 to 5 ignore the
// GUID and list every company that qualifies. A GUID shaped like an injection lists nothing,
// showing it is matched as a value rather than spliced into the query.
TEST_F(LoginLists, InstallModeFiltersCompaniesByGuid)
{
    db.exec(QStringLiteral("insert into empresa (codcia, nomcia, apocia, estado, guid) "
                           "values ('04', 'Otra Instalacion S.A.', 'OTRA', 1, 'GUID-OTHER')"));
    struct Case
    {
        qint16 mode;
        const char *guid;
        QStringList expected;
    } cases[] = {
        {1, "8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C", {"01", "02"}},
        {2, "GUID-OTHER", {"04"}},
        {1, "GUID-NONE", {}},
        {2, "x' or '1'='1", {}},
        {3, "GUID-NONE", {"01", "02", "04"}},
        {4, "GUID-OTHER", {"01", "02", "04"}},
        {5, "", {"01", "02", "04"}},
    };
    for (const Case &c : cases) {
        // Both globals are set on every pass, so no case inherits the previous case's mode or
        // GUID.
        SysInfo.InstallMode = c.mode;
        SysInfo.GUID = QString::fromLatin1(c.guid);
        EXPECT_EQ(codes(loginCompanies()), c.expected) << "mode " << c.mode << " guid " << c.guid;
    }
}

// A company whose apocia is NULL (05) is left out, while short names of 120 and 80 characters are
// returned unchanged.
TEST_F(LoginLists, CompanyEntriesNeedAShortNameOfAnyLength)
{
    // The column holds 120 characters: the longest is listed whole, its keys intact.
    db.exec(QStringLiteral("insert into empresa (codcia, nomcia, apocia, estado) values "
                           "('05', 'Sin abreviatura', NULL, 1), "
                           "('06', 'Larga S.A.', ?, 1), ('07', ' Justa ', ?, 1)"),
            {QString(120, u'L'), QString(80, u'J')});
    const QList<CompanyEntry> companies = loginCompanies();
    // Company 04 is absent because this test never inserts it; 05 is dropped for its NULL short
    // name.
    EXPECT_EQ(codes(companies), QStringList({"01", "02", "06", "07"}));
    EXPECT_EQ(companies.value(0).apocia, QStringLiteral("COMERCIAL ANDINA"));
    EXPECT_EQ(companies.value(0).nomcia, QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(companies.value(2).apocia, QString(120, u'L'));
    EXPECT_EQ(companies.value(2).nomcia, QStringLiteral("Larga S.A."));
    EXPECT_EQ(companies.value(3).apocia, QString(80, u'J'));
}

// A user is listed for a company only while both the user row and that company's accglb row are
// active. Deactivating MORTE globally removes him from company 01, and deactivating LOBRI's 01
// access removes him from 01 only.
TEST_F(LoginLists, UsersOfACompanyAreActiveWithActiveAccess)
{
    EXPECT_EQ(ids(companyUsers(QStringLiteral("01"))), QStringList({"ADMIN", "LOBRI", "MORTE"}));
    EXPECT_EQ(ids(companyUsers(QStringLiteral("02"))), QStringList({"ADMIN", "JNUNE", "LOBRI"}));

    db.exec(QStringLiteral("update usuarios set estado = 0 where userid = 'MORTE'"));
    db.exec(
        QStringLiteral("update accglb set estado = 0 where codusr = 'LOBRI' and codcia = '01'"));
    addUser(db, QStringLiteral("NONAM"), QVariant(), QStringLiteral("x"));
    addUser(db, QStringLiteral("LONGN"), QString(120, u'n'), QStringLiteral("x"));
    addUser(db, QStringLiteral("EDGE8"), QString(80, u'e'), QStringLiteral("x"));
    addUser(db, QStringLiteral("O'NIL"), QStringLiteral("Ana O'Neil"), QStringLiteral("x"));
    const QList<UserEntry> users = companyUsers(QStringLiteral("01"));
    // NONAM, whose usrnom is NULL, is missing from the result, while names of 120 and 80
    // characters are kept.
    EXPECT_EQ(ids(users), QStringList({"ADMIN", "EDGE8", "LONGN", "O'NIL"}));
    // value(2) indexes the list as companyUsers returned it, not the sorted copy that ids builds.
    EXPECT_EQ(users.value(2).usrnom, QString(120, u'n'));
    EXPECT_TRUE(companyUsers(QStringLiteral("03")).isEmpty());
    // An injection-shaped company code matches no access row, so the list comes back empty.
    EXPECT_TRUE(companyUsers(QStringLiteral("' or '1'='1")).isEmpty());
}

// A picture comes back as exactly the stored bytes. A NULL column, a missing row and an empty
// stored value all give std::nullopt.
TEST_F(LoginLists, PicturesAreTheStoredBytesOrNothing)
{
    const QByteArray png =
        db.scalar(QStringLiteral("select image from empresa where codcia = '01'")).toByteArray();
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(companyPicture(QStringLiteral("01")), png);
    db.exec(QStringLiteral("update empresa set image = NULL where codcia = '02'"));
    EXPECT_EQ(companyPicture(QStringLiteral("02")), std::nullopt);
    EXPECT_EQ(companyPicture(QStringLiteral("99")), std::nullopt);
    EXPECT_TRUE(userPicture(QStringLiteral("LOBRI")).has_value());
    db.exec(QStringLiteral("update usuarios set image = '' where userid = 'LOBRI'"));
    EXPECT_EQ(userPicture(QStringLiteral("LOBRI")), std::nullopt);
}

// The result is the index of the user whose userid equals lastUser exactly, case and length
// included. It is 0 when there is no match or lastUser is empty, and -1 when the list is empty.
TEST(LoginChoices, LastUserIsPreselectedWhenListed)
{
    const QList<UserEntry> users = {{"Administrador", "ADMIN"}, {"Marta Ortega", "MORTE"}};
    struct Case
    {
        const char *lastUser;
        int expected;
    } cases[] = {{"MORTE", 1}, {"ADMIN", 0}, {"JNUNE", 0}, {"", 0}, {"morte", 0}, {"MORT", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(preselectedUser(users, QString::fromLatin1(c.lastUser)), c.expected)
            << c.lastUser;
    EXPECT_EQ(preselectedUser({}, QStringLiteral("ADMIN")), -1);
}

// The version line is "<product> -  Version <version>". Stripping the product and " -" leaves "
// Version 7.6.5", the tail later sent as SysVer to the usage service.
TEST(LoginChoices, VersionLineAndItsTailForTheService)
{
    const QString line = versionLine(QStringLiteral("Talmeno"), QStringLiteral("7.6.5"));
    EXPECT_EQ(line, QStringLiteral("Talmeno -  Version 7.6.5"));
    EXPECT_EQ(versionWithoutProduct(line, QStringLiteral("Talmeno")),
              QStringLiteral("  Version 7.6.5"));
}

// The whole part counts days since 1899-12-30 and the fraction is the time of day. 1900-01-01
// 06:00 is 2 days plus 6/24, giving 2.25. For 12:34:56.789, 45296 s / 86400 = 0.5242592593, so
// milliseconds are dropped. The decimal separator follows the locale.
TEST(LoginTimes, DayNumberCountsFrom30December1899)
{
    struct Case
    {
        QDateTime when;
        const char *c;
        const char *german;
    } cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), "0", "0"},
        {QDateTime(QDate(1900, 1, 1), QTime(6, 0)), "2.25", "2,25"},
        {QDateTime(QDate(2000, 2, 29), QTime(0, 0)), "36585", "36585"},
        {QDateTime(QDate(2026, 12, 13), QTime(18, 0)), "46369.75", "46369,75"},
        {QDateTime(QDate(2026, 12, 13), QTime(12, 34, 56, 789)), "46369.5242592593",
         "46369,5242592593"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dayNumberText(c.when, QLocale::c()), QString::fromLatin1(c.c));
        EXPECT_EQ(dayNumberText(c.when, QLocale(QLocale::German, QLocale::Germany)),
                  QString::fromLatin1(c.german));
    }
    // Digit grouping would make the number unreadable for the suite.
    EXPECT_EQ(dayNumberText(QDateTime(QDate(2026, 12, 13), QTime(0, 0)),
                            QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("46369"));
}

// The comparison is exact: case, trailing spaces, length and accents all count, and two empty
// strings are equal.
TEST(LoginSecrets, ComparisonIsExact)
{
    struct Case
    {
        QString a, b;
        bool same;
    } cases[] = {
        {"admin", "admin", true},     {"", "", true},
        {"clave'1", "clave'1", true}, {"ñandú", "ñandú", true},
        {"admin", "Admin", false},    {"admin", "admin ", false},
        {"admin", "admi", false},     {"", "a", false},
        {"ñandú", "nandu", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sameSecret(c.a, c.b), c.same) << c.a.toStdString() << " / " << c.b.toStdString();
}

// A correct password is Admitted and fills SysInfo with the user and company. Trailing spaces are
// trimmed from the company name, ErrNum is set to 221, LastUser is stored, and each login adds one
// "Login OK" audit entry.
TEST_F(LoginPassword, RightPasswordsSignIn)
{
    struct Case
    {
        const char *userid;
        QString password;
        const char *usrnom;
    } cases[] = {
        {"ADMIN", "admin", "Administrador"},
        {"MORTE", "marta2026", "Marta Ortega"},
        {"LOBRI", "clave'1", "Luis O'Brien"},
        {"JNUNE", "ñandú", "José Núñez"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userid);
        // ErrNum is reset on each pass so the expected 221 is proved to come from this submit.
        ErrInfo.ErrNum = 0;
        PasswordCheck check;
        EXPECT_EQ(check.submit(QString::fromLatin1(c.userid), QStringLiteral("02"),
                               QStringLiteral("Servicios del Pacífico Cía. Ltda.  "), c.password),
                  PasswordCheck::Result::Admitted);
        EXPECT_EQ(SysInfo.userid, QString::fromLatin1(c.userid));
        EXPECT_EQ(SysInfo.usrnom, QString::fromUtf8(c.usrnom));
        EXPECT_EQ(SysInfo.codcia, QStringLiteral("02"));
        EXPECT_EQ(SysInfo.nomcia, QStringLiteral("Servicios del Pacífico Cía. Ltda."));
        EXPECT_EQ(ErrInfo.ErrNum, 221);
        EXPECT_EQ(storedSetting(QStringLiteral("LastUser")), QString::fromLatin1(c.userid));
    }
    EXPECT_EQ(auditTexts(), QStringList(4, QStringLiteral("Login OK")));
}

// The profile is copied from the user row. The flags preset to true beforehand must read false
// afterwards, proving they are overwritten rather than kept; consol = 2 reads as true.
TEST_F(LoginPassword, ProfileFlagsComeFromTheUserRow)
{
    db.exec(QStringLiteral("update usuarios set usrhst = 'Caja 1', tolbar = 0, stabar = 1, "
                           "probar = 0, bitaco = 1, admin = 0, admrol = 1, notif = 0, nivel1 = 1, "
                           "nivel2 = 0, nivel3 = 1, consol = 2 where userid = 'MORTE'"));
    SysInfo.tolbar = SysInfo.probar = SysInfo.admin = SysInfo.notif = SysInfo.nivel2 = true;
    PasswordCheck check;
    ASSERT_EQ(check.submit(QStringLiteral("MORTE"), QStringLiteral("01"), QStringLiteral("x"),
                           QStringLiteral("marta2026")),
              PasswordCheck::Result::Admitted);
    EXPECT_EQ(SysInfo.usrhst, QStringLiteral("Caja 1"));
    EXPECT_FALSE(SysInfo.tolbar);
    EXPECT_TRUE(SysInfo.stabar);
    EXPECT_FALSE(SysInfo.probar);
    EXPECT_TRUE(SysInfo.bitaco);
    EXPECT_FALSE(SysInfo.admin);
    EXPECT_TRUE(SysInfo.admrol);
    EXPECT_FALSE(SysInfo.notif);
    EXPECT_TRUE(SysInfo.nivel1);
    EXPECT_FALSE(SysInfo.nivel2);
    EXPECT_TRUE(SysInfo.consol);
}

// Apostrophes in both the userid and the password pass through to the lookup and the comparison
// unchanged.
TEST_F(LoginPassword, UserIdWithApostropheSignsIn)
{
    addUser(db, QStringLiteral("O'NIL"), QStringLiteral("Ana O'Neil"), QStringLiteral("it's me"));
    PasswordCheck check;
    EXPECT_EQ(check.submit(QStringLiteral("O'NIL"), QStringLiteral("01"), QStringLiteral("x"),
                           QStringLiteral("it's me")),
              PasswordCheck::Result::Admitted);
    EXPECT_EQ(SysInfo.usrnom, QStringLiteral("Ana O'Neil"));
    EXPECT_EQ(auditTexts(), QStringList {"Login OK"});
}

// After each wrong password, answerWrong(true) returns Wait for attempts one to three, and ErrNum
// stays 0. The fourth wrong attempt, here an empty password, returns Exit and sets ErrNum 225 with
// ErrMod and ErrPar, keeps the preset ErrPrc, and files one error report. LastUser and
// LastLoginFailed are stored, but LastLogin is not.
TEST_F(LoginPassword, ThreeWrongPasswordsWaitAndTheFourthEnds)
{
    ErrInfo.ErrPrc = QStringLiteral("main");
    PasswordCheck check;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(check.submit(QStringLiteral("ADMIN"), QStringLiteral("01"), QString(),
                               QStringLiteral("Admin")),
                  PasswordCheck::Result::Wrong);
        EXPECT_EQ(check.answerWrong(true), PasswordCheck::Decision::Wait) << attempt;
    }
    EXPECT_EQ(ErrInfo.ErrNum, 0);
    EXPECT_EQ(check.submit(QStringLiteral("ADMIN"), QStringLiteral("01"), QString(), QString()),
              PasswordCheck::Result::Wrong);
    EXPECT_EQ(check.answerWrong(true), PasswordCheck::Decision::Exit);
    EXPECT_EQ(check.attemptCount(), 4);
    EXPECT_EQ(ErrInfo.ErrNum, 225);
    EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("main"));
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("cmdopc"));
    EXPECT_EQ(ErrInfo.ErrPar, QStringLiteral("useracc"));
    EXPECT_EQ(ErrInfo.ErrDesc, QStringLiteral("Número máximo de intentos fallidos"));
    EXPECT_EQ(auditTexts(), QStringList(4, QStringLiteral("Login failed")));
    EXPECT_TRUE(SysInfo.userid.isEmpty());
    EXPECT_EQ(storedSetting(QStringLiteral("LastUser")), QStringLiteral("ADMIN"));
    EXPECT_FALSE(storedSetting(QStringLiteral("LastLoginFailed")).isEmpty());
    EXPECT_TRUE(storedSetting(QStringLiteral("LastLogin")).isEmpty());

    const QList<QJsonObject> reports = errorReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].value(u"values")[u"ErrNum"].toString(), QStringLiteral("225"));
}

// answerWrong(false) ends at once after a single failure, logs "Main Exit" and sets no error
// number.
TEST_F(LoginPassword, CancelAfterAWrongPasswordEnds)
{
    PasswordCheck check;
    EXPECT_EQ(check.submit(QStringLiteral("MORTE"), QStringLiteral("01"), QString(),
                           QStringLiteral("marta2025")),
              PasswordCheck::Result::Wrong);
    EXPECT_EQ(check.answerWrong(false), PasswordCheck::Decision::Exit);
    EXPECT_EQ(auditTexts(), QStringList({"Login failed", "Main Exit"}));
    EXPECT_EQ(ErrInfo.ErrNum, 0);
}

// Failed, as opposed to Wrong, means the check could not be made. SysErr tells a missing user row
// apart from an unreadable or NULL stored password. ErrMod and ErrPar are set while the preset
// ErrNum 17 and ErrPrc stay untouched. Each failure still counts as an attempt and files an error
// report, but writes no audit entry.
TEST_F(LoginPassword, ACheckThatCannotBeMadeIsReportedAndCounts)
{
    db.exec(QStringLiteral("update usuarios set passwr = 'not encoded' where userid = 'MORTE'"));
    db.exec(QStringLiteral("update usuarios set passwr = '' where userid = 'JNUNE'"));
    // The column is made nullable first so LOBRI's password can be set to NULL on the next line.
    db.exec(QStringLiteral("alter table usuarios modify passwr varchar(600) null"));
    db.exec(QStringLiteral("update usuarios set passwr = null where userid = 'LOBRI'"));
    ErrInfo.ErrNum = 17;
    ErrInfo.ErrPrc = QStringLiteral("main");
    struct Case
    {
        const char *userid;
        const char *typed;
        qint32 sysErr;
    } cases[] = {
        {"NOBOD", "x", PasswordCheck::kNoUserRow},
        {"", "", PasswordCheck::kNoUserRow},
        // an unreadable stored password must not admit an empty typed one
        {"MORTE", "", PasswordCheck::kUnreadablePassword},
        // nor a missing one
        {"LOBRI", "", PasswordCheck::kUnreadablePassword},
    };
    PasswordCheck check;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userid);
        // SysErr is cleared on each pass so every case's code is its own.
        ErrInfo.SysErr = 0;
        EXPECT_EQ(check.submit(QString::fromLatin1(c.userid), QStringLiteral("01"), QString(),
                               QString::fromLatin1(c.typed)),
                  PasswordCheck::Result::Failed);
        EXPECT_EQ(ErrInfo.SysErr, c.sysErr);
        EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("cmdopc"));
        EXPECT_EQ(ErrInfo.ErrPar, QStringLiteral("useracc"));
        EXPECT_EQ(ErrInfo.ErrNum, 17);
        EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("main"));
    }
    EXPECT_EQ(check.attemptCount(), 4);
    EXPECT_TRUE(auditTexts().isEmpty());
    EXPECT_TRUE(SysInfo.userid.isEmpty());
    EXPECT_EQ(errorReports(4).size(), 4);

    // The connection lost: reported with the server's number, and still counted.
    QSqlDatabase::database(QString::fromLatin1(DbConn2), false).close();
    // With the second connection closed, the lookup fails on the server side; the attempt is
    // Failed and raises the count from 4 to 5.
    EXPECT_EQ(check.submit(QStringLiteral("ADMIN"), QStringLiteral("01"), QString(),
                           QStringLiteral("admin")),
              PasswordCheck::Result::Failed);
    EXPECT_EQ(check.attemptCount(), 5);
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("cmdopc"));
    EXPECT_TRUE(SysInfo.userid.isEmpty());
}

// A successful sign-in sends exactly one tallog request to the usage endpoint. The parameters are
// compared by name and value in order, so that order is part of what is checked. UsrNom carries
// the signed-in user's name, and SysVer carries AppParams.SysVer unchanged.
TEST_F(UsageReport, TallogCarriesInstallationVersionAndUser)
{
    AppParams.SysVer = QStringLiteral("  Version 7.6.5");
    PasswordCheck check;
    ASSERT_EQ(check.submit(QStringLiteral("LOBRI"), QStringLiteral("01"), QStringLiteral("x"),
                           QStringLiteral("clave'1")),
              PasswordCheck::Result::Admitted);
    const QList<QJsonObject> requests = soapRequests(QStringLiteral("tallog"), channel);
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject &request = requests[0];
    EXPECT_EQ(request.value(u"endpoint").toString(), QStringLiteral("/ws/rezaridav.php"));
    QStringList names, values;
    for (const QJsonValue &param : request.value(u"params").toArray()) {
        names << param[u"name"].toString();
        values << param[u"value"].toString();
    }
    EXPECT_EQ(names,
              QStringList({"GUID", "RegCia", "RegUsr", "SysVer", "dbsVer", "UsrNom", "IPOrig"}));
    EXPECT_EQ(
        values,
        QStringList({"8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C", "Comercial Andina S.A.", "Marta Ortega",
                     "  Version 7.6.5", "7.01.05", "Luis O'Brien", "192.168.1.20"}));
    EXPECT_TRUE(errorReports(0).isEmpty());
}

TEST_F(UsageReport, AnUnreachableOrSilentServiceChangesNothing)
{
    // Listening and then closing reserves a free port with nothing behind it, so a connection to
    // it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Accepts connections and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));

    const SoapEndpoint peer = soapPeerEndpoint(channel, 1);
    struct Case
    {
        const char *name;
        QString url;
    } cases[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1").arg(closedPort)},
        {"silent", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())},
        {"fault", peer.serviceUrl},
    };
    // Every tallog answer on channel becomes an HTTP 500, which the "fault" case relies on.
    setSoapStatus(QStringLiteral("tallog"), 500, channel);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoapEndpoint endpoint = peer;
        endpoint.serviceUrl = c.url;
        useEndpoint(endpoint);
        // Clearing codcia before each submit shows it was set again despite the failed report.
        SysInfo.codcia.clear();
        PasswordCheck check;
        EXPECT_EQ(check.submit(QStringLiteral("ADMIN"), QStringLiteral("01"), QStringLiteral("x"),
                               QStringLiteral("admin")),
                  PasswordCheck::Result::Admitted);
        EXPECT_EQ(SysInfo.codcia, QStringLiteral("01"));
    }
    EXPECT_EQ(auditTexts(), QStringList(3, QStringLiteral("Login OK")));
    EXPECT_EQ(storedSetting(QStringLiteral("LastUser")), QStringLiteral("ADMIN"));
    // Removes the 500 status and any other answers set on channel during this test.
    clearSoapAnswers(channel);
}
