/*
 * Tests of the sign-in form `startup`, driven through its child widgets, which are found by object
 * name. Each test builds a form over the fixture's demo database and settings folder. It then
 * either shows the form and waits until it is ready, or runs it modally with a script that
 * `runForm` queues to act once the form is ready; that script must end the form. Message boxes are
 * answered by a polling timer that is armed before the action that opens them. Results are read
 * from the globals `SysInfo` and `ErrInfo`, the audit texts, the stored settings, and the requests
 * the SOAP peer recorded on the test's channel.
 */
#include "base/translate.h"
#include "login/lastlogin.h"
#include "login/startup.h"
#include "soap/soapcall.h"
#include "tests/login/loginfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Record of the boxes `answerNextBox` closed: how many there were, and the title and text of the
// last one, so a test can check them after the form has returned.
struct SeenBox
{
    int count = 0;
    QString title;
    QString text;
};

// Answers the next message box that opens over the form with button.
void answerNextBox(QMessageBox::StandardButton button, SeenBox *seen)
{
    // The timer has no parent and removes itself with `deleteLater` once it has answered. It
    // outlives this function and keeps ticking inside any modal event loop, including the one the
    // box itself runs.
    auto *timer = new QTimer;
    // It has to be armed before the action that opens the box, because the box's modal loop blocks
    // the caller until the box is answered.
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, button, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Ticks before the box is up find no modal widget, or one that is not a `QMessageBox`, and
        // wait for the next tick.
        if (!box)
            return;
        // Stopping before the click means no later tick can answer this box or the next one.
        timer->stop();
        timer->deleteLater();
        ++seen->count;
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->button(button)->click();
    });
    timer->start();
}

class LoginForm : public LoginFixture
{
protected:
    // Looks a child up by its object name. If it is missing, the current test fails without
    // stopping and the message carries the name; the lookup then returns null.
    template<typename T> static T *control(const startup &form, const char *name)
    {
        T *widget = form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Shows the form modally and runs script once it takes input; the
    // script must end the form.
    static bool runForm(startup &form, const std::function<void()> &script)
    {
        // A zero-time single shot is delivered only once an event loop runs, that is inside the
        // modal loop of `form.run()`, so the script acts on the shown form.
        QTimer::singleShot(0, &form, [&form, script] {
            EXPECT_TRUE(testenv::waitUntil([&form] { return form.ready(); }, 10000));
            script();
        });
        // The result of `run` is read by the tests as whether the user signed in.
        return form.run();
    }

    // Shows the form and waits until it has filled its lists after its
    // first drawing.
    static void showReady(startup &form)
    {
        form.show();
        // Showing is not modal, so this function returns to the test with the form open and ready
        // for further input.
        EXPECT_TRUE(testenv::waitUntil([&form] { return form.ready(); }, 10000));
    }

    // Types a password and presses Enter, answering the message box that follows.
    static void tryPassword(startup &form, const QString &password,
                            QMessageBox::StandardButton answer, SeenBox *seen)
    {
        auto *Userpwd = control<QLineEdit>(form, "Userpwd");
        // The box opens during the Return key press that follows, so the answer has to be waiting
        // before that press.
        answerNextBox(answer, seen);
        typeText(Userpwd, password);
        QTest::keyClick(Userpwd, Qt::Key_Return);
    }

    // Key presses carrying text, also for letters QTest has no key code for.
    static void typeText(QWidget *target, const QString &text)
    {
        for (const QChar ch : text) {
            // Key code 0 with the character as the event's text makes `QLineEdit` insert that
            // text. This lets characters such as ñ or ú be typed, which `QTest::keyClicks` cannot
            // map to a key code.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
        }
    }

    // A web service that accepts the connection and never answers: the
    // check waits in its local event loop until the time-out.
    void useSilentService(QTcpServer &silent, int timeoutSeconds)
    {
        // Nothing reads the accepted connections, so a request sent here gets no reply until the
        // client times out.
        EXPECT_TRUE(silent.listen(QHostAddress::LocalHost));
        // Keeps the channel's namespace, action prefix and the given time-out, and replaces only
        // the URL.
        SoapEndpoint endpoint = soapPeerEndpoint(channel, timeoutSeconds);
        endpoint.serviceUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        useEndpoint(endpoint);
    }

    // Texts of all items in list order, so a list can be compared with one `QStringList`.
    static QStringList entries(const QComboBox *list)
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    }
};

} // namespace

TEST_F(LoginForm, LoadShowsVersionAndCaptionsInTheUsersLanguage)
{
    struct Case
    {
        const char *lang;
        QStringList captions;
    } cases[] = {
        {"ES", {"Empresa:", "Usuario:", "Contraseña:", "Aceptar"}},
        {"EN", {"Company:", "User:", "Password:", "OK"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        // The language is a global; the loop switches it per case, and Spanish is loaded back at
        // the end so later tests get their default captions.
        ASSERT_TRUE(LoadLanguage(QString::fromLatin1(c.lang)));
        // `SysVer` is cleared so that the check below proves the form's construction sets it.
        AppParams.SysVer.clear();
        startup form;
        // The label joins the program name, " - " and `SysVer`. `SysVer` starts with two spaces,
        // which gives three spaces before "Version".
        EXPECT_EQ(control<QLabel>(form, "Label1")->text(),
                  QStringLiteral("Talmeno -  Version 7.6.5"));
        EXPECT_EQ(AppParams.SysVer, QStringLiteral("  Version 7.6.5"));
        EXPECT_EQ(QStringList({control<QLabel>(form, "Label3")->text(),
                               control<QLabel>(form, "Label4")->text(),
                               control<QLabel>(form, "Label5")->text(),
                               control<QPushButton>(form, "cmdopc")->text()}),
                  c.captions);
        // The company list is filled at load, before the form is shown.
        EXPECT_EQ(entries(control<QComboBox>(form, "cbcia")),
                  QStringList({"COMERCIAL ANDINA", "SERVICIOS DEL PACIFICO"}));
        // At construction the user list is still empty: users are read only after the form is
        // shown.
        EXPECT_EQ(control<QComboBox>(form, "cbusr")->count(), 0);
        EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Masking with `Qt::WindowType_Mask` keeps only the window type, dropping the hint flags
        // checked on the lines around it.
        EXPECT_EQ(form.windowFlags() & Qt::WindowType_Mask, Qt::Tool); // no taskbar entry
        EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(form.size(), QSize(532, 327));
    }
    LoadLanguage(QStringLiteral("ES"));
}

// The form comes up before the users of the first company and the pictures
// are read, and takes no input until they are in.
TEST_F(LoginForm, TheFormIsDrawnFirstAndTakesInputOnceTheUsersAreIn)
{
    startup form;
    form.show();
    auto *cbusr = control<QComboBox>(form, "cbusr");
    auto *Userpwd = control<QLineEdit>(form, "Userpwd");
    // Checked right after `show`, before any event loop has run, so the form cannot have loaded
    // its users yet.
    EXPECT_FALSE(form.ready());
    EXPECT_EQ(cbusr->count(), 0);
    EXPECT_FALSE(Userpwd->isEnabled());
    EXPECT_FALSE(control<QPushButton>(form, "cmdopc")->isEnabled());
    // Keys sent to the disabled field are dropped, so the text stays empty.
    QTest::keyClicks(Userpwd, QStringLiteral("early"));
    EXPECT_TRUE(Userpwd->text().isEmpty());

    // Fatal on time-out, because every later check depends on the users being loaded.
    ASSERT_TRUE(testenv::waitUntil([&] { return form.ready(); }, 10000));
    EXPECT_EQ(cbusr->count(), 3);
    EXPECT_TRUE(Userpwd->isEnabled());
    // Once ready, the focus is on the password field.
    EXPECT_EQ(form.focusWidget(), Userpwd);
    EXPECT_TRUE(control<QLabel>(form, "CiaLogo")->isVisible());
    form.hide();
}

TEST_F(LoginForm, LastUserIsPreselectedInTheFirstCompany)
{
    struct Case
    {
        const char *stored;
        const char *selected;
    } cases[] = {{"MORTE", "Marta Ortega"}, {"JNUNE", "Administrador"}, {"", "Administrador"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // Writes into the settings file that the form reads when it loads.
        storeLastUser(QString::fromLatin1(c.stored));
        startup form;
        showReady(form);
        auto *cbusr = control<QComboBox>(form, "cbusr");
        EXPECT_EQ(control<QComboBox>(form, "cbcia")->currentText(),
                  QStringLiteral("COMERCIAL ANDINA"));
        EXPECT_EQ(cbusr->count(), 3);
        EXPECT_EQ(cbusr->currentText(), QString::fromLatin1(c.selected));
        EXPECT_TRUE(cbusr->isEnabled());
        EXPECT_EQ(form.focusWidget(), control<QLineEdit>(form, "Userpwd"));
        form.hide();
    }
    // None of the three loads may report an error.
    EXPECT_EQ(ErrInfo.ErrNum, 0);
}

TEST_F(LoginForm, PasswordShowsAsStars)
{
    startup form;
    showReady(form);
    auto *Userpwd = control<QLineEdit>(form, "Userpwd");
    // The apostrophe is kept literally in the text, while the display shows one star for each of
    // the 7 characters.
    QTest::keyClicks(Userpwd, QStringLiteral("clave'1"));
    EXPECT_EQ(Userpwd->displayText(), QStringLiteral("*******"));
    EXPECT_EQ(Userpwd->text(), QStringLiteral("clave'1"));
}

TEST_F(LoginForm, ListsWithOneEntryAreDisabled)
{
    // Leaves one active company, and only one user in that company.
    db.exec(QStringLiteral("update empresa set estado = 0 where codcia = '02'"));
    db.exec(QStringLiteral("delete from accglb where codcia = '01' and codusr <> 'LOBRI'"));
    startup form;
    showReady(form);
    auto *cbcia = control<QComboBox>(form, "cbcia");
    auto *cbusr = control<QComboBox>(form, "cbusr");
    EXPECT_EQ(cbcia->count(), 1);
    EXPECT_FALSE(cbcia->isEnabled());
    // The apostrophe in the user's name reaches the list unchanged.
    EXPECT_EQ(entries(cbusr), QStringList {"Luis O'Brien"});
    EXPECT_FALSE(cbusr->isEnabled());
    EXPECT_EQ(ErrInfo.ErrNum, 0);

    // A password check does not enable them again.
    SeenBox seen;
    // Retry keeps the form open; after the check, only the password field is enabled again.
    tryPassword(form, QStringLiteral("nope"), QMessageBox::Retry, &seen);
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(cbcia->isEnabled());
    EXPECT_FALSE(cbusr->isEnabled());
    EXPECT_TRUE(control<QLineEdit>(form, "Userpwd")->isEnabled());
    form.hide();
}

TEST_F(LoginForm, UserListFollowsTheChosenCompany)
{
    // Company 01 keeps a single user, and an active company with no users is added; it sorts third
    // in the company list.
    db.exec(QStringLiteral("delete from accglb where codcia = '01' and codusr <> 'MORTE'"));
    db.exec(QStringLiteral("insert into empresa (codcia, nomcia, apocia, estado) "
                           "values ('04', 'Vacia S.A.', 'VACIA', 1)"));
    // The stored user exists only in company 02, so that user is preselected only once company 02
    // is chosen.
    storeLastUser(QStringLiteral("JNUNE"));
    startup form;
    showReady(form);
    auto *cbcia = control<QComboBox>(form, "cbcia");
    auto *cbusr = control<QComboBox>(form, "cbusr");
    EXPECT_TRUE(cbcia->isEnabled());
    EXPECT_FALSE(cbusr->isEnabled()); // MORTE alone in 01

    // A company with several users lets the user choose again.
    cbcia->setCurrentIndex(1);
    EXPECT_EQ(entries(cbusr), QStringList({"Administrador", "José Núñez", "Luis O'Brien"}));
    EXPECT_EQ(cbusr->currentText(), QStringLiteral("José Núñez"));
    EXPECT_TRUE(cbusr->isEnabled());

    // A company without users keeps nobody from the previous one: MORTE's
    // password must not sign in to it.
    cbcia->setCurrentIndex(0);
    cbcia->setCurrentIndex(2);
    EXPECT_EQ(cbusr->count(), 0);
    // Unlike the one-company case in `EmptyListsAreReported`, an empty user list here sets no
    // error number.
    EXPECT_EQ(ErrInfo.ErrNum, 0); // not reported with several companies
    QTest::keyClicks(control<QLineEdit>(form, "Userpwd"), QStringLiteral("marta2026"));
    // Accepting with no user listed keeps the form open, signs nobody in, writes no audit row and
    // leaves `ErrMod` as "cmdopc".
    control<QPushButton>(form, "cmdopc")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(SysInfo.userid.isEmpty());
    EXPECT_EQ(ErrInfo.ErrMod, QStringLiteral("cmdopc"));
    EXPECT_TRUE(auditTexts().isEmpty());
    form.hide();
}

// The longest names the schema holds (120 characters) are listed whole and
// signed into; the screen elides them, the tooltip shows them.
TEST_F(LoginForm, LongCompanyAndUserNamesAreListedAndSignedInto)
{
    // 17 + 103 = 120 characters for the company, and below 6 + 114 = 120 for the user.
    const QString company = QStringLiteral("COMERCIAL ANDINA ") + QString(103, u'C');
    const QString user = QStringLiteral("Marta ") + QString(114, u'O');
    db.exec(QStringLiteral("update empresa set apocia = ? where codcia = '01'"), {company});
    db.exec(QStringLiteral("update usuarios set usrnom = ? where userid = 'MORTE'"), {user});
    storeLastUser(QStringLiteral("MORTE"));
    startup form;
    const bool signedIn = runForm(form, [&] {
        auto *cbcia = control<QComboBox>(form, "cbcia");
        auto *cbusr = control<QComboBox>(form, "cbusr");
        EXPECT_EQ(cbcia->currentText(), company);
        // The tooltip of the item holds the full name, even where the list shows it elided.
        EXPECT_EQ(cbcia->itemData(0, Qt::ToolTipRole).toString(), company);
        EXPECT_EQ(cbusr->currentText(), user);
        EXPECT_EQ(cbusr->itemData(cbusr->currentIndex(), Qt::ToolTipRole).toString(), user);
        EXPECT_LE(form.width(), 532); // the lists elide; the form keeps its size
        // The script must end the form; when the names are not listed, rejecting ends it, so
        // `runForm` returns false and the checks after it fail.
        if (cbcia->currentText() != company || cbusr->currentText() != user) {
            form.reject(); // not listed: nothing to sign into
            return;
        }
        typeText(control<QLineEdit>(form, "Userpwd"), QStringLiteral("marta2026"));
        QTest::keyClick(control<QLineEdit>(form, "Userpwd"), Qt::Key_Return);
    });
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(SysInfo.codcia, QStringLiteral("01"));
    EXPECT_EQ(SysInfo.nomcia, QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(SysInfo.userid, QStringLiteral("MORTE"));
    EXPECT_EQ(SysInfo.usrnom, user);
}

// What a screen reader reads, through Qt's accessibility interface: the
// form's title, and a name for every control that takes input (the lists by
// the label beside them, as AT-SPI relates them), in the user's language.
TEST_F(LoginForm, ScreenReadersGetATitleAndANameForEveryControl)
{
    struct Case
    {
        const char *lang;
        const char *title;
        QStringList labels; // of cbcia, cbusr, Userpwd
        const char *button;
    } cases[] = {
        {"ES", "Talmeno - Ingreso al Sistema", {"Empresa:", "Usuario:", "Contraseña:"}, "Aceptar"},
        {"EN", "Talmeno - Sign-in", {"Company:", "User:", "Password:"}, "OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        ASSERT_TRUE(LoadLanguage(QString::fromLatin1(c.lang)));
        startup form;
        showReady(form);
        // The accessible interface of the form itself gives the window title that a screen reader
        // reads.
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&form);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->text(QAccessible::Name), QString::fromUtf8(c.title));

        const char *inputs[] = {"cbcia", "cbusr", "Userpwd"};
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *input =
                QAccessible::queryAccessibleInterface(control<QWidget>(form, inputs[i]));
            ASSERT_NE(input, nullptr);
            QStringList labels;
            // `Label` relations are the label widgets tied to this input. The test expects exactly
            // one relation for each input, holding the caption from the case.
            const auto relations = input->relations(QAccessible::Label);
            for (const auto &relation : relations)
                labels << relation.first->text(QAccessible::Name);
            EXPECT_EQ(labels, QStringList {c.labels.at(i)}) << inputs[i];
        }
        // The password field also carries its label's caption as its own accessible name.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(control<QLineEdit>(form, "Userpwd"))
                      ->text(QAccessible::Name),
                  c.labels.at(2));
        QAccessibleInterface *button =
            QAccessible::queryAccessibleInterface(control<QPushButton>(form, "cmdopc"));
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(c.button));
        // The accept button reports itself as the default button, that is, the one Enter presses.
        EXPECT_TRUE(button->state().defaultButton);

        // Nothing that takes the focus is left without a name.
        for (QWidget *widget : form.findChildren<QWidget *>()) {
            // Widgets that take no Tab focus, or are hidden inside the form, are skipped.
            if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(&form))
                continue;
            QAccessibleInterface *item = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(item, nullptr);
            // A control passes when it has either a name of its own or a label relation.
            EXPECT_FALSE(item->text(QAccessible::Name).isEmpty()
                         && item->relations(QAccessible::Label).isEmpty())
                << widget->objectName().toStdString();
        }
        form.hide();
    }
    LoadLanguage(QStringLiteral("ES"));
}

// Aceptar shows that Enter presses it, and shows when it has the focus.
TEST_F(LoginForm, TheDefaultButtonIsMarkedAndItsFocusShows)
{
    startup form;
    showReady(form);
    form.activateWindow();
    // Focus is drawn only in an active window, so the pictures below are taken only after
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto *cmdopc = control<QPushButton>(form, "cmdopc");
    auto *Userpwd = control<QLineEdit>(form, "Userpwd");
    ASSERT_TRUE(Userpwd->hasFocus());
    // The button's picture as the default button, while the focus is in the password field.
    const QImage asDefault = cmdopc->grab().toImage();
    QTest::keyClick(Userpwd, Qt::Key_Tab);
    ASSERT_TRUE(cmdopc->hasFocus());
    const QImage focused = cmdopc->grab().toImage();
    // Tabbing onto the button changes its look.
    EXPECT_NE(focused, asDefault);
    // With the focus back in the field and the default flag off, the look must differ from the
    // default one, so the default marking shows even without focus.
    Userpwd->setFocus(Qt::TabFocusReason);
    cmdopc->setDefault(false);
    const QImage plain = cmdopc->grab().toImage();
    EXPECT_NE(plain, asDefault);
    form.hide();
}

TEST_F(LoginForm, EmptyListsAreReported)
{
    struct Case
    {
        const char *name;
        const char *setup;
        qint32 errNum;
        const char *errMod;
    } cases[] = {
        {"one company without users", "delete from accglb where codcia = '01'", 8856, "usercia"},
        {"no company", "update empresa set estado = 0", 8855, "validacia"},
    };
    // Only company 01 stays active, so the first case has one company without users and the second
    // case then deactivates all companies.
    db.exec(QStringLiteral("update empresa set estado = 0 where codcia = '02'"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the channel's recorded requests so that each case counts only its own report.
        clearSoapRequests(channel);
        db.exec(QString::fromLatin1(c.setup));
        // `ErrPrc` starts as "main", so reading "startup" afterwards proves the form set it.
        ErrInfo = {};
        ErrInfo.ErrPrc = QStringLiteral("main");
        startup form;
        showReady(form);
        EXPECT_EQ(control<QComboBox>(form, "cbusr")->count(), 0);
        EXPECT_EQ(ErrInfo.ErrNum, c.errNum);
        EXPECT_EQ(ErrInfo.ErrPrc, QStringLiteral("startup"));
        EXPECT_EQ(ErrInfo.ErrMod, QString::fromLatin1(c.errMod));
        // Waits up to 5 s for at least one error report; exactly one is expected for each case.
        const QList<QJsonObject> reports = errorReports();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].value(u"values")[u"ErrNum"].toString(), QString::number(c.errNum));
        EXPECT_EQ(reports[0].value(u"values")[u"ErrMod"].toString(), QString::fromLatin1(c.errMod));
        form.hide();
    }
}

TEST_F(LoginForm, PicturesShowOnlyWhenReadable)
{
    struct Case
    {
        const char *name;
        QVariant image;
        bool shown;
    } cases[] = {
        {"demo picture", QStringLiteral("keep"), true},
        {"no picture", QVariant(), false},
        {"not a picture", QByteArray("GIF? no"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.image != QVariant(QStringLiteral("keep"))) {
            db.exec(QStringLiteral("update empresa set image = ? where codcia = '01'"), {c.image});
            db.exec(QStringLiteral("update usuarios set image = ? where userid = 'ADMIN'"),
                    {c.image});
        }
        startup form;
        showReady(form);
        auto *CiaLogo = control<QLabel>(form, "CiaLogo");
        auto *UsrLogo = control<QLabel>(form, "UsrLogo");
        EXPECT_EQ(CiaLogo->isVisible(), c.shown);
        EXPECT_EQ(UsrLogo->isVisible(), c.shown);
        EXPECT_EQ(CiaLogo->pixmap().isNull(), !c.shown);
        EXPECT_EQ(UsrLogo->pixmap().isNull(), !c.shown);
        form.hide();
    }
}

TEST_F(LoginForm, ThreeWrongPasswordsLeaveItOpenAndTheFourthEndsTheProgram)
{
    // English is loaded so that the box title and text can be compared with English strings;
    // Spanish is restored once `run` returns.
    ASSERT_TRUE(LoadLanguage(QStringLiteral("EN")));
    startup form;
    SeenBox seen;
    bool openAfterThree = false;
    const bool signedIn = runForm(form, [&] {
        for (int i = 0; i < 3; ++i)
            tryPassword(form, QStringLiteral("Admin"), QMessageBox::Retry, &seen);
        auto *Userpwd = control<QLineEdit>(form, "Userpwd");
        // After three failures the form is still open, the field is cleared, and the lists and the
        // button are enabled again.
        openAfterThree = form.isVisible() && Userpwd->text().isEmpty() && Userpwd->isEnabled()
            && control<QComboBox>(form, "cbcia")->isEnabled()
            && control<QPushButton>(form, "cmdopc")->isEnabled();
        // The fourth failure ends the form even though Retry is chosen, so `run` returns false.
        tryPassword(form, QStringLiteral("admin2"), QMessageBox::Retry, &seen);
    });
    LoadLanguage(QStringLiteral("ES"));
    EXPECT_FALSE(signedIn);
    EXPECT_TRUE(openAfterThree);
    EXPECT_EQ(seen.count, 4);
    EXPECT_EQ(seen.title, QStringLiteral("System Message"));
    EXPECT_EQ(seen.text, QStringLiteral("Wrong password"));
    // Each failed attempt writes one audit row, four in all.
    EXPECT_EQ(auditTexts(), QStringList(4, QStringLiteral("Login failed")));
    EXPECT_EQ(ErrInfo.ErrNum, 225);
    EXPECT_TRUE(SysInfo.userid.isEmpty());
    // Only the fourth failure reaches the web service, as a single error report.
    const QList<QJsonObject> reports = errorReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].value(u"values")[u"ErrNum"].toString(), QStringLiteral("225"));
    EXPECT_EQ(reports[0].value(u"values")[u"ErrPar"].toString(), QStringLiteral("useracc"));
    // The user of the failed attempts is remembered even though nobody signed in.
    EXPECT_EQ(storedSetting(QStringLiteral("LastUser")), QStringLiteral("ADMIN"));
}

TEST_F(LoginForm, LeavingEndsTheProgram)
{
    struct Case
    {
        const char *name;
        std::function<void(startup &)> leave;
        QStringList audit;
    } cases[] = {
        {"cancel after a wrong password",
         [](startup &form) {
             SeenBox seen;
             tryPassword(form, QStringLiteral("nope"), QMessageBox::Cancel, &seen);
         },
         {"Login failed", "Main Exit"}},
        {"escape in the password field",
         [](startup &form) {
             QTest::keyClick(control<QLineEdit>(form, "Userpwd"), Qt::Key_Escape);
         },
         {"Main Exit"}},
        {"escape in the user list",
         [](startup &form) { QTest::keyClick(control<QComboBox>(form, "cbusr"), Qt::Key_Escape); },
         {"Main Exit"}},
        {"closing the window", [](startup &form) { form.close(); }, {"Main Exit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the audit table so that each case's rows start from none.
        db.exec(QStringLiteral("delete from usrlog"));
        startup form;
        EXPECT_FALSE(runForm(form, [&] { c.leave(form); }));
        EXPECT_EQ(auditTexts(), c.audit);
        EXPECT_TRUE(SysInfo.userid.isEmpty());
        // Leaving is not recorded as an error.
        EXPECT_EQ(ErrInfo.ErrNum, 0);
    }
}

TEST_F(LoginForm, RightPasswordSignsInAndRemembersTheUser)
{
    startup form;
    const bool signedIn = runForm(form, [&] {
        control<QComboBox>(form, "cbcia")->setCurrentIndex(1);
        auto *cbusr = control<QComboBox>(form, "cbusr");
        // The user is chosen by item data, which holds the user id, not by the shown name.
        cbusr->setCurrentIndex(cbusr->findData(QStringLiteral("JNUNE")));
        // `typeText` is used so that the accented letters of the password reach the field.
        typeText(control<QLineEdit>(form, "Userpwd"), QStringLiteral("ñandú"));
        QTest::mouseClick(control<QPushButton>(form, "cmdopc"), Qt::LeftButton);
    });
    // Taken right after the form returns, to compare with the stored `LastLogin`.
    const QDateTime signedInAt = QDateTime::currentDateTime();
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(auditTexts(), QStringList {"Login OK"});
    EXPECT_EQ(SysInfo.codcia, QStringLiteral("02"));
    EXPECT_EQ(SysInfo.nomcia, QStringLiteral("Servicios del Pacífico Cía. Ltda."));
    EXPECT_EQ(SysInfo.userid, QStringLiteral("JNUNE"));
    EXPECT_EQ(SysInfo.usrnom, QStringLiteral("José Núñez"));
    EXPECT_EQ(ErrInfo.ErrNum, 221);

    // The usage report sent to the web service carries the user name and both version texts.
    const QList<QJsonObject> tallog = soapRequests(QStringLiteral("tallog"), channel);
    ASSERT_EQ(tallog.size(), 1);
    const QJsonObject values = tallog[0].value(u"values").toObject();
    EXPECT_EQ(values.value(u"UsrNom").toString(), QStringLiteral("José Núñez"));
    EXPECT_EQ(values.value(u"SysVer").toString(), QStringLiteral("  Version 7.6.5"));
    EXPECT_EQ(values.value(u"dbsVer").toString(), QStringLiteral("7.01.05"));

    ASSERT_TRUE(QFile::exists(settingsFile()));
    EXPECT_EQ(storedSetting(QStringLiteral("LastUser")), QStringLiteral("JNUNE"));
    bool isNumber = false;
    // `LastLogin` is stored as a number in the system locale. It is compared with `dayNumber` of
    // the sign-in time within one minute, that is 1/1440 of a day.
    const double lastLogin =
        QLocale::system().toDouble(storedSetting(QStringLiteral("LastLogin")), &isNumber);
    ASSERT_TRUE(isNumber);
    EXPECT_NEAR(lastLogin, dayNumber(signedInAt), 1.0 / 1440);
    EXPECT_TRUE(storedSetting(QStringLiteral("LastLoginFailed")).isEmpty());
}

TEST_F(LoginForm, SignsInWithTheWebServiceUnreachable)
{
    // Listening and closing again gives a local port with nobody behind it, so the connection is
    // refused quickly instead of waiting for the 2 s time-out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    SoapEndpoint endpoint = soapPeerEndpoint(channel, 2);
    endpoint.serviceUrl = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    useEndpoint(endpoint);
    storeLastUser(QStringLiteral("LOBRI"));

    startup form;
    const bool signedIn = runForm(form, [&] {
        QTest::keyClicks(control<QLineEdit>(form, "Userpwd"), QStringLiteral("clave'1"));
        QTest::keyClick(control<QLineEdit>(form, "Userpwd"), Qt::Key_Return);
    });
    // Sign-in does not depend on the web service answering.
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(SysInfo.userid, QStringLiteral("LOBRI"));
    EXPECT_EQ(SysInfo.codcia, QStringLiteral("01"));
    EXPECT_EQ(auditTexts(), QStringList {"Login OK"});
}

TEST_F(LoginForm, ClicksAndEscWhileTheUsageReportWaitsAreIgnored)
{
    QTcpServer silent;
    useSilentService(silent, 2);
    storeLastUser(QStringLiteral("LOBRI"));

    startup form;
    const bool signedIn = runForm(form, [&] {
        auto *cmdopc = control<QPushButton>(form, "cmdopc");
        // Fires 300 ms later, inside the wait started by the click below, because the check's
        // local event loop still runs timers. The click and Escape it sends must change nothing.
        QTimer::singleShot(300, &form, [&form, cmdopc] {
            QTest::mouseClick(cmdopc, Qt::LeftButton);
            QTest::keyClick(&form, Qt::Key_Escape);
        });
        QTest::keyClicks(control<QLineEdit>(form, "Userpwd"), QStringLiteral("clave'1"));
        QTest::mouseClick(cmdopc, Qt::LeftButton);
    });
    // Neither the extra click nor Escape ends or repeats the sign-in: it succeeds once, with one
    // audit row.
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(SysInfo.userid, QStringLiteral("LOBRI"));
    EXPECT_EQ(auditTexts(), QStringList {"Login OK"});
}

TEST_F(LoginForm, TheChoicesOfThePressHoldWhileTheUsageReportWaits)
{
    QTcpServer silent;
    useSilentService(silent, 3);
    storeLastUser(QStringLiteral("MORTE"));

    struct DuringTheWait
    {
        bool seen = false;
        QList<bool> enabled; // cbcia, cbusr, Userpwd, cmdopc
        QString typed;
        bool painted = false;
    } during;
    // Paint events that arrive while the check waits on the service.
    struct PaintWatch : QObject
    {
        bool *painted;
        explicit PaintWatch(bool *p)
            : painted(p)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && SoapCallsWaiting())
                *painted = true;
            return false;
        }
    } paintWatch(&during.painted);

    startup form;
    const bool signedIn = runForm(form, [&] {
        auto *cbcia = control<QComboBox>(form, "cbcia");
        auto *cbusr = control<QComboBox>(form, "cbusr");
        auto *Userpwd = control<QLineEdit>(form, "Userpwd");
        auto *cmdopc = control<QPushButton>(form, "cmdopc");
        EXPECT_EQ(cbusr->currentData().toString(), QStringLiteral("MORTE"));
        // Polls every 10 ms until a SOAP call is waiting, then acts once, inside the wait.
        auto *poll = new QTimer(&form);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, &form, [&, poll] {
            if (!SoapCallsWaiting())
                return;
            poll->stop();
            during.seen = true;
            // States of `cbcia`, `cbusr`, `Userpwd` and `cmdopc` during the wait, in that order.
            during.enabled = {cbcia->isEnabled(), cbusr->isEnabled(), Userpwd->isEnabled(),
                              cmdopc->isEnabled()};
            // A key typed during the wait must not change the password text.
            typeText(Userpwd, QStringLiteral("x"));
            during.typed = Userpwd->text();
            // The filter is installed first and a repaint requested after, so `painted` shows that
            // the form still repaints while it waits.
            form.installEventFilter(&paintWatch);
            form.update();
            // What a late change of the list would do: company 02 with its own users.
            cbcia->setCurrentIndex(1);
        });
        poll->start();
        typeText(Userpwd, QStringLiteral("marta2026"));
        QTest::mouseClick(cmdopc, Qt::LeftButton);
    });
    // Removed once `run` has returned, so the filter stops watching the form's events.
    form.removeEventFilter(&paintWatch);

    ASSERT_TRUE(during.seen);
    // All four controls are disabled while the report waits.
    EXPECT_EQ(during.enabled, QList<bool>({false, false, false, false}));
    EXPECT_EQ(during.typed, QStringLiteral("marta2026"));
    EXPECT_TRUE(during.painted);
    EXPECT_TRUE(signedIn);
    // The sign-in keeps company 01 and the preselected user despite the late change of company.
    EXPECT_EQ(SysInfo.userid, QStringLiteral("MORTE"));
    EXPECT_EQ(SysInfo.usrnom, QStringLiteral("Marta Ortega"));
    EXPECT_EQ(SysInfo.codcia, QStringLiteral("01"));
    EXPECT_EQ(SysInfo.nomcia, QStringLiteral("Comercial Andina S.A."));
    EXPECT_EQ(storedSetting(QStringLiteral("LastUser")), QStringLiteral("MORTE"));
    EXPECT_EQ(auditTexts(), QStringList {"Login OK"});
}
