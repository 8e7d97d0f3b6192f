// Notifications: the delivery step of the Notificaciones tick against a real
// database, with real pop-up windows and the real mail server.
#include "base/connections.h"
#include "base/translate.h"
#include "core/claims.h"
#include "services/notify/frmmsg.h"
#include "services/notify/messagetexts.h"
#include "services/notify/notificationservice.h"
#include "services/notify/popupboard.h"
#include "services/notify/popupfade.h"
#include "services/notify/popupplace.h"
#include "shell/mainfrm.h"
#include "tests/shell/shelltest.h"
#include "tests/support/exchanges.h"
#include "tests/support/smtppeer.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <climits>

namespace {

using namespace shelltest;
using namespace std::chrono_literals;

// Fixture for the delivery tests: it signs in user MORTE of company 01 with both notifications and
// pop-ups on and mail off, points mail at the test SMTP server, and gives that user an address. It
// owns the test database, the pop-up board and a NotificationService built on that board, so a
// call to service.tick() delivers at most one message into this board.
class NotificationsTest : public ::testing::Test
{
protected:
    // Settings are redirected once for the whole suite, so no test writes to the workstation's
    // real settings.
    static void SetUpTestSuite() { useTemporarySettings(); }
    // Each test starts from these flags and can change them before its first tick; the mail and
    // flag tests turn nivel2 on or nivel1 off themselves.
    void SetUp() override
    {
        ASSERT_TRUE(db.isReady());
        signIn(db, QStringLiteral("MORTE"), QStringLiteral("01"));
        SysInfo.usrnom = QStringLiteral("Marta Ortega");
        SysInfo.notif = true;
        SysInfo.nivel1 = true;
        SysInfo.nivel2 = false;
        SysInfo.install.mailSender = QStringLiteral("talmeno@empresa.test");
        SysInfo.install.heloDomain = QStringLiteral("caja1.empresa.test");
        AppParams.mailserver = smtpServerName();
        db.exec(QStringLiteral("insert into usuarios (userid, usrnom, correo) values "
                               "('MORTE', 'Marta Ortega', 'notify-marta@empresa.test')"));
        // Sets the mailer waiter's second to 10 ms, so timed waits inside the mail dialogue stay
        // short in tests that reach the server.
        service.mailer().waiter().setSecond(10ms);
    }
    void TearDown() override
    {
        // Pop-ups hold the board of this test.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmMsg *>(window))
                delete window;
        }
        // Runs after the pop-ups are deleted, so no pop-up is left holding a closed connection.
        closeSessionConnections();
    }

    // Inserts one sysmsg row from 'Sistema' with a fixed send time and returns its code. By
    // default the message is due for the signed-in user: company 01, user MORTE, type 1, estado 0.
    int addMessage(const QString &text, const QString &codcia = QStringLiteral("01"),
                   const QString &usrfin = QStringLiteral("MORTE"), int tipmsg = 1, int estado = 0)
    {
        db.exec(QStringLiteral("insert into sysmsg (tipmsg, usrini, usrfin, detmsg, fecmsg, "
                               "estado, codcia) values (?, 'Sistema', ?, ?, "
                               "'2027-01-03 09:05:00', ?, ?)"),
                {tipmsg, usrfin, text, estado, codcia});
        // The new row's code is read back as max(codigo), which holds because each test inserts
        // its rows one at a time on its own database.
        return db.scalar(QStringLiteral("select max(codigo) from sysmsg")).toInt();
    }
    // Reads the delivery state of one message; the tests compare it with the state the case
    // expects after a tick.
    int estado(int codigo) const
    {
        return db.scalar(QStringLiteral("select estado from sysmsg where codigo = ?"), {codigo})
            .toInt();
    }
    // The pop-ups on screen that are not closing, by slot.
    static QList<frmMsg *> popups()
    {
        QList<frmMsg *> list;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *popup = qobject_cast<frmMsg *>(window);
            // Only visible pop-ups still in FadeMode::In count. A closed one that is still fading
            // out is left out, so a count taken right after a click already excludes it.
            if (popup && popup->isVisible() && popup->fadeMode() == FadeMode::In)
                list << popup;
        }
        // Sorting by slot makes index 0 the lowest pop-up on screen, so the tests can check
        // delivery order against stacking order.
        std::sort(list.begin(), list.end(),
                  [](frmMsg *a, frmMsg *b) { return a->slot() < b->slot(); });
        return list;
    }
    // Returns nullptr when the message has no open pop-up, either because it was never shown or
    // because it is already fading out.
    static frmMsg *popupOf(int codigo)
    {
        for (frmMsg *popup : popups()) {
            if (popup->codigo() == codigo)
                return popup;
        }
        return nullptr;
    }
    // Unlike popups(), this counts every frmMsg top-level window, fading or not, so it turns true
    // only once the last one is deleted.
    static bool allGone()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmMsg *>(window))
                return false;
        }
        return true;
    }

    TestDatabase db {QStringLiteral("notify")};
    // Declared before the service, so it is built first and destroyed last: the service and the
    // pop-ups both refer to it.
    PopupBoard board;
    NotificationService service {board};
};

} // namespace

// Each case is a message that the signed-in user must not receive, and the test expects one tick
// to leave every estado unchanged and open no pop-up.
TEST_F(NotificationsTest, MessagesThatAreNotDueStayAsTheyAre)
{
    struct Case
    {
        const char *why;
        const char *codcia;
        const char *usrfin;
        int tipmsg;
        int estado;
    };
    const Case cases[] = {
        {"another user's", "01", "LOBRI", 1, 0},
        {"already delivered", "01", "MORTE", 1, 2},
        {"not a type 1 message", "01", "MORTE", 2, 0},
        {"another company's", "02", "MORTE", 1, 0},
    };
    QList<int> codes;
    for (const Case &c : cases)
        codes << addMessage(QString::fromLatin1(c.why), QString::fromLatin1(c.codcia),
                            QString::fromLatin1(c.usrfin), c.tipmsg, c.estado);
    // A single tick covers all four cases because none of them is due. If any one were taken, its
    // estado would change.
    service.tick();
    for (qsizetype i = 0; i < codes.size(); ++i)
        EXPECT_EQ(estado(codes[i]), cases[i].estado) << cases[i].why;
    EXPECT_TRUE(popups().isEmpty());
    EXPECT_EQ(board.OpenPopups, 0);
}

// Counts the server's statement counters on the second connection. The first tick prepares the
// read, and each later tick with nothing due should cost exactly one select and one statement
// execute, with no new prepare.
TEST_F(NotificationsTest, ATickWithNothingDueIsOneRunOfAStatementPreparedOnce)
{
    addMessage(QStringLiteral("de otro"), QStringLiteral("01"), QStringLiteral("LOBRI"));
    const QString conn2 = QString::fromLatin1(DbConn2);
    service.tick(); // prepares the read
    // The baseline is taken after the preparing tick, so the delta below holds only the three
    // plain runs.
    const auto before = statementExchanges(conn2);
    for (int i = 0; i < 3; ++i)
        service.tick();
    EXPECT_EQ(exchangesSince(before, statementExchanges(conn2)),
              (QMap<QString, qint64> {{QStringLiteral("Com_select"), 3},
                                      {QStringLiteral("Com_stmt_execute"), 3}}));
    EXPECT_TRUE(popups().isEmpty());
}

// Messages of company 00 go to the user of any company, while company 02 messages never reach a
// company 01 user. Each tick delivers only the lowest pending code, and its estado goes from 0 to
// 2.
TEST_F(NotificationsTest, OnePerTickInAscendingCodeAndCompany00Everywhere)
{
    const int other = addMessage(QStringLiteral("para la compañía 02"), QStringLiteral("02"));
    const int first = addMessage(QStringLiteral("primero"), QStringLiteral("00"));
    const int second = addMessage(QStringLiteral("segundo"));
    const int third = addMessage(QStringLiteral("tercero"), QStringLiteral("00"));

    service.tick();
    EXPECT_EQ(estado(first), 2);
    EXPECT_EQ(estado(second), 0);
    service.tick();
    EXPECT_EQ(estado(second), 2);
    EXPECT_EQ(estado(third), 0);
    service.tick();
    EXPECT_EQ(estado(third), 2);
    // The fourth tick finds only the company 02 message, which must stay at 0.
    service.tick(); // nothing left for company 01
    EXPECT_EQ(estado(other), 0);

    // Sorted by slot, the three pop-ups appear in the order they were delivered.
    const QList<frmMsg *> shown = popups();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0]->codigo(), first);
    EXPECT_EQ(shown[1]->codigo(), second);
    EXPECT_EQ(shown[2]->codigo(), third);
    EXPECT_EQ(shown[1]->Text->toPlainText(), QStringLiteral("segundo"));
    EXPECT_EQ(board.OpenPopups, 3);
}

// The board holds five pop-ups. Seven messages get six ticks: the first five ticks fill slots 1 to
// 5, and the sixth finds no free place.
TEST_F(NotificationsTest, FivePopupsAtMostAndTheNextComesWhenOneCloses)
{
    QList<int> codes;
    for (int i = 1; i <= 7; ++i)
        codes << addMessage(QStringLiteral("mensaje %1").arg(i));
    for (int i = 0; i < 6; ++i)
        service.tick();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(estado(codes[i]), 2) << i;
    // Due while five were open: neither shown nor mailed.
    EXPECT_EQ(estado(codes[5]), 3);
    EXPECT_EQ(popups().size(), 5);
    EXPECT_EQ(board.OpenPopups, 5);

    // codes[2] is the third pop-up shown and so sits in slot 3. Clicking Close frees that slot
    // before the fade ends, which the count of 4 shows.
    popupOf(codes[2])->Command1->click();
    EXPECT_EQ(board.OpenPopups, 4);
    // codes[5] is already at 3, so this tick takes codes[6] and places it in the freed slot 3.
    service.tick();
    EXPECT_EQ(estado(codes[6]), 2);
    ASSERT_NE(popupOf(codes[6]), nullptr);
    EXPECT_EQ(popupOf(codes[6])->slot(), 3);
    EXPECT_EQ(board.OpenPopups, 5);
}

// Each case sets the user's flags and address, delivers one new message and checks its resulting
// estado and the number of new pop-ups. From the cases: pop-up only gives 2, mail with no usable
// address gives 10, and pop-up together with an unusable address gives 12.
TEST_F(NotificationsTest, TheUsersFlagsSayHowAMessageIsDelivered)
{
    struct Case
    {
        const char *what;
        bool notif, nivel1, nivel2;
        const char *correo;
        int estado;
        int popups;
    };
    const Case cases[] = {
        {"no notifications at all", false, true, true, "notify-marta@empresa.test", 0, 0},
        {"neither pop-up nor mail", true, false, false, "notify-marta@empresa.test", 0, 0},
        {"pop-up only", true, true, false, "notify-marta@empresa.test", 2, 1},
        {"mail wanted, no address", true, false, true, "", 10, 0},
        {"pop-up wanted, mail without address", true, true, true, "", 12, 1},
        // An address that cannot be mailed is no address: left pending, the
        // message would be taken again at every tick and hold back the later ones.
        {"mail wanted, address with a blank", true, false, true, "marta ortega@empresa.test", 10,
         0},
        {"pop-up wanted, mail to an address with a blank", true, true, true,
         "marta ortega@empresa.test", 12, 1},
    };
    // Any mail attempt would reach the silent server under this HELO name.
    const QString channel = QStringLiteral("notify-flags");
    // The silent server records any bytes that arrive on a channel. Clearing the channel first
    // means the final check sees only this test's traffic.
    clearSmtpChannel(channel);
    SysInfo.install.heloDomain = channel;
    AppParams.mailserver = smtpServerName(SmtpMode::Silent);
    for (const Case &c : cases) {
        SysInfo.notif = c.notif;
        SysInfo.nivel1 = c.nivel1;
        SysInfo.nivel2 = c.nivel2;
        db.exec(QStringLiteral("update usuarios set correo = ? where userid = 'MORTE'"),
                {QString::fromLatin1(c.correo)});
        // Every earlier message is moved to 99, so at this tick the only due message is the one
        // added next.
        db.exec(QStringLiteral("update sysmsg set estado = 99"));
        const int codigo = addMessage(QString::fromLatin1(c.what));
        const qsizetype before = popups().size();
        service.tick();
        EXPECT_EQ(estado(codigo), c.estado) << c.what;
        EXPECT_EQ(popups().size() - before, c.popups) << c.what;
    }
    // No case has a usable address, so no case may open a mail dialogue at all; an empty byte
    // record proves the blank and empty addresses were refused before any connection.
    EXPECT_TRUE(smtpSilentBytes(channel).isEmpty());
}

// The claim table is created on the first connection and a trigger stands in for another
// workstation. When a holder is written into a claim named 'sysmsg.<code>', the trigger raises
// that message's estado from 0 by 2, so this workstation's claim finds the message already
// delivered.
TEST_F(NotificationsTest, AMessageDeliveredElsewhereBeforeItsClaimIsNeitherShownNorMailed)
{
    const QString channel = QStringLiteral("notify-elsewhere");
    clearSmtpChannel(channel);
    db.exec(QStringLiteral("update usuarios set correo = ? where userid = 'MORTE'"),
            {channel + QStringLiteral("@empresa.test")});
    SysInfo.nivel2 = true;
    // The user's other workstation shows the message between this one's read
    // and its claim (one that expired under the other, say).
    ASSERT_TRUE(createClaimTable(QString::fromLatin1(DbConn1)));
    // substring(new.nombre, 8) drops the seven characters of 'sysmsg.' and leaves the code. The
    // 'estado = 0' guard makes the trigger act once per message.
    ASSERT_TRUE(db.exec(QStringLiteral("create trigger other_workstation after update on tallock "
                                       "for each row begin if new.nombre like 'sysmsg.%' and "
                                       "new.holder is not null then update sysmsg set estado = "
                                       "estado + 2 where codigo = substring(new.nombre, 8) and "
                                       "estado = 0; end if; end"))
                    .isActive());
    const int codigo = addMessage(QStringLiteral("Ya mostrado en otra estación"));
    service.tick();
    // Exactly 2 means the service added nothing of its own after the claim: no pop-up, no mail and
    // no further state.
    EXPECT_EQ(estado(codigo), 2);
    EXPECT_TRUE(popups().isEmpty());
    EXPECT_TRUE(smtpMessages(channel).isEmpty());
}

// With pop-up and mail both wanted and a reachable address, one tick ends at estado 7 and the
// server stores exactly one mail.
TEST_F(NotificationsTest, ShownAndMailedEndsAt7WithTheMailStored)
{
    const QString channel = QStringLiteral("notify-marta");
    clearSmtpChannel(channel);
    SysInfo.nivel2 = true;
    // Blanks around the address as typed into the user's record.
    db.exec(QStringLiteral("update usuarios set correo = ' notify-marta@empresa.test ' "
                           "where userid = 'MORTE'"));
    const int codigo = addMessage(QStringLiteral("Su módulo 04 fue actualizado."));
    service.tick();
    // 7 is reached in the same tick, so the tick waits for the mail dialogue to finish before it
    // returns.
    EXPECT_EQ(estado(codigo), 7);
    ASSERT_NE(popupOf(codigo), nullptr);

    const QList<StoredMail> mails = smtpMessages(channel);
    ASSERT_EQ(mails.size(), 1);
    // The recipient in the envelope is the stored address with its surrounding blanks trimmed.
    EXPECT_EQ(mails[0].envelope[u"rcpt_tos"].toArray(),
              QJsonArray {QStringLiteral("notify-marta@empresa.test")});
    const QString body = QString::fromUtf8(mails[0].raw);
    // The message text stands on a CRLF-delimited line of its own in the raw mail.
    EXPECT_TRUE(body.contains(QStringLiteral("\r\nSu módulo 04 fue actualizado.\r\n")));
    // The sent line formats the row's send time with the system locale and this pattern. It is
    // checked inside the body, not against a fixed string.
    const QString sent = QLocale::system().toString(QDateTime({2027, 1, 3}, {9, 5}),
                                                    QStringLiteral("MMM dd/yyyy - HH:mm"));
    EXPECT_TRUE(
        body.contains(QStringLiteral("Enviado el ") + sent + QStringLiteral(" por: Sistema")))
        << body.toStdString();
}

// With RejectRcpt the server answers 550 to the recipient, and the first message ends at 10 like a
// missing address. Because it is no longer pending, the second tick takes the next message.
TEST_F(NotificationsTest, AMailOnlyMessageTheServerRefusesForGoodLetsTheNextOneThrough)
{
    // Mail only: the address the server refuses with 550 counts as no address,
    // so the next tick takes the next message instead of the same one again.
    AppParams.mailserver = smtpServerName(SmtpMode::RejectRcpt);
    SysInfo.nivel1 = false;
    SysInfo.nivel2 = true;
    const int first = addMessage(QStringLiteral("primero"));
    const int second = addMessage(QStringLiteral("segundo"));
    service.tick();
    EXPECT_EQ(estado(first), 10);
    EXPECT_EQ(estado(second), 0);
    service.tick();
    EXPECT_EQ(estado(first), 10);
    EXPECT_EQ(estado(second), 10);
    EXPECT_TRUE(popups().isEmpty());
}

// A 20 ms timer calls tick() again while the first tick waits in the mail dialogue on the silent
// server. Each such call must return without taking the second message, and only the first pop-up
// may appear.
TEST_F(NotificationsTest, ATickDuringTheMailDialogueReturnsAtOnce)
{
    // The silent server keeps the dialogue waiting while timers run.
    AppParams.mailserver = smtpServerName(SmtpMode::Silent);
    SysInfo.nivel2 = true;
    const int first = addMessage(QStringLiteral("primero"));
    const int second = addMessage(QStringLiteral("segundo"));
    int ticksWhileBusy = 0;
    QTimer again;
    // Ticks are counted only while delivery reports busy, so ticksWhileBusy > 0 proves the nested
    // ticks happened during the dialogue.
    QObject::connect(&again, &QTimer::timeout, [&] {
        if (service.delivery().isBusy()) {
            ++ticksWhileBusy;
            service.tick();
        }
    });
    again.start(20);
    service.tick();
    again.stop();
    EXPECT_GT(ticksWhileBusy, 0);
    // The first message ends at 2, shown but not mailed, because the silent server never completes
    // the mail. The second message stays at 0 because every nested tick returned at once.
    EXPECT_EQ(estado(first), 2);
    EXPECT_EQ(estado(second), 0);
    EXPECT_EQ(popups().size(), 1);
    EXPECT_FALSE(service.delivery().isBusy());
}

// Three ticks fill slots 1 to 3. Closing the middle one frees slot 2, and the next tick puts the
// fourth message in that slot at the same screen position.
TEST_F(NotificationsTest, ClosingTheMiddleOfThreeFreesItsSlotForTheNext)
{
    QList<int> codes;
    for (int i = 1; i <= 4; ++i)
        codes << addMessage(QStringLiteral("mensaje %1").arg(i));
    for (int i = 0; i < 3; ++i)
        service.tick();
    ASSERT_EQ(popups().size(), 3);
    frmMsg *middle = popupOf(codes[1]);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->slot(), 2);
    const QPoint middlePlace = middle->pos();

    middle->Command1->click();
    // The place is free at once, while the pop-up still fades out.
    EXPECT_EQ(board.PopupSlots, (std::array<bool, 5> {true, false, true, false, false}));
    // PopupSlots[i] is slot i + 1, so {true, false, true, ...} is slots 1 and 3 taken. The open
    // count drops with the click, not at the end of the fade.
    EXPECT_EQ(board.OpenPopups, 2);
    service.tick();
    frmMsg *next = popupOf(codes[3]);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->slot(), 2);
    EXPECT_EQ(next->pos(), middlePlace);
    EXPECT_EQ(board.PopupSlots, (std::array<bool, 5> {true, true, true, false, false}));
}

// Every pop-up is 289 by 83 pixels and stands where popupPosition puts its slot on the primary
// screen.
TEST_F(NotificationsTest, SlotsStackAboveTheTaskbarInPixels)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    for (int i = 1; i <= 3; ++i)
        addMessage(QStringLiteral("mensaje %1").arg(i));
    for (int i = 0; i < 3; ++i)
        service.tick();
    const QList<frmMsg *> shown = popups();
    ASSERT_EQ(shown.size(), 3);
    for (frmMsg *popup : shown) {
        EXPECT_EQ(popup->size(), QSize(289, 83));
        EXPECT_EQ(popup->pos(),
                  popupPosition(screen->geometry(), screen->availableGeometry(), popup->slot()));
    }
    // The offscreen screen is 800 x 600 with nothing taken by a taskbar.
    if (screen->geometry() == QRect(0, 0, 800, 600)
        && screen->availableGeometry() == screen->geometry()) {
        // Here 800 − 289 − 4 = 507 for x, and slot 1 stands 10 pixels above the bottom: 600 − 83 −
        // 10 = 507.
        EXPECT_EQ(shown[0]->pos(), QPoint(507, 507));
        // Slot 2 is 90 pixels above slot 1 (507 − 90 = 417) and slot 3 is one pop-up height, 83,
        // above slot 2 (417 − 83 = 334).
        EXPECT_EQ(shown[1]->pos(), QPoint(507, 417));
        EXPECT_EQ(shown[2]->pos(), QPoint(507, 334));
    }
}

// Each case is a screen, its available area and a slot, traced to a top-left corner. On 1024 wide,
// x = 1024 − 289 − 4 = 731. Slots 0 and 1 share a place. Slot 2 is 90 above slot 1 (656 − 90 =
// 566), and each further slot is 83 higher: 566 − 83 = 483, and 483 − 2 × 83 = 317 for slot 5.
TEST(PopupPlace, BasePositionAndSlotsFromTheScreenAndItsAvailableArea)
{
    struct Case
    {
        QRect screen;
        QRect available;
        int slot;
        QPoint expected;
    };
    // For the second screen, x = 1920 + 1920 − 289 − 4 = 3547, so the screen's left edge is part
    // of the sum.
    const Case cases[] = {
        // A 24-pixel taskbar at the bottom counts 12 twips a pixel.
        {{0, 0, 1024, 768}, {0, 0, 1024, 744}, 0, {731, 656}},
        {{0, 0, 1024, 768}, {0, 0, 1024, 744}, 1, {731, 656}},
        // One gap of 100 twips between slot 1 and the rest, not one per step.
        {{0, 0, 1024, 768}, {0, 0, 1024, 744}, 2, {731, 566}},
        {{0, 0, 1024, 768}, {0, 0, 1024, 744}, 3, {731, 483}},
        {{0, 0, 1024, 768}, {0, 0, 1024, 744}, 5, {731, 317}},
        // A taskbar at the top takes the same height off.
        {{0, 0, 1024, 768}, {0, 24, 1024, 744}, 1, {731, 656}},
        // A second screen to the right of the first.
        {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1, {3547, 955}},
        // A taskbar at the side takes no height.
        {{0, 0, 800, 600}, {48, 0, 752, 600}, 1, {507, 507}},
        // A panel on the right: the pop-ups stand left of it, 4 pixels off.
        {{0, 0, 1024, 768}, {0, 0, 600, 600}, 1, {307, 507}},
        {{0, 0, 800, 600}, {0, 0, 752, 600}, 2, {459, 417}},
        // A bottom panel taller than 50 pixels is not counted short.
        {{0, 0, 800, 600}, {0, 0, 800, 500}, 1, {507, 407}},
    };
    // Only the slot is streamed on failure, so a failing line is found by its slot together with
    // the expected point.
    for (const Case &c : cases)
        EXPECT_EQ(popupPosition(c.screen, c.available, c.slot), c.expected) << c.slot;
}

// For each desktop, slots 0 to 5 must lie inside the available area at the pop-up size, and from
// slot 1 on each slot must be strictly higher than the one before.
TEST(PopupPlace, EverySlotLiesWithinTheAvailableAreaInOrder)
{
    const QSize size(289, 83);
    struct Case
    {
        const char *desktop;
        QRect screen;
        QRect available;
    } cases[] = {
        {"1024x768, bottom panel", {0, 0, 1024, 768}, {0, 0, 1024, 744}},
        {"800x600, panel on the right", {0, 0, 800, 600}, {0, 0, 600, 600}},
        {"scale 2 on 1024x768", {0, 0, 512, 384}, {0, 0, 512, 384}},
        {"scale 2, panels top and right", {0, 0, 512, 384}, {0, 12, 480, 372}},
        {"panel on the left", {0, 0, 800, 600}, {100, 0, 700, 600}},
        {"second screen, panel on top", {1920, 0, 1280, 720}, {1920, 30, 1280, 690}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desktop);
        // It starts at INT_MAX so slot 1's comparison always passes. Slot 0 is not compared
        // because it shares slot 1's place.
        int above = INT_MAX;
        for (int slot = 0; slot <= 5; ++slot) {
            const QRect place(popupPosition(c.screen, c.available, slot), size);
            EXPECT_TRUE(c.available.contains(place)) << slot;
            if (slot >= 1) {
                // Each slot higher than the one before.
                EXPECT_LT(place.top(), above) << slot;
                above = place.top();
            }
        }
    }
}

// The header holds the whole title in two lines when it can, else elides
// its end; the lines keep their descenders.
TEST(PopupHeader, LongSendersAreElidedWithTheWholeTitleAsTooltip)
{
    // One fixed send time is used so the title's length depends only on the sender.
    const QDateTime sent({2027, 1, 3}, {9, 5});
    struct Case
    {
        const char *sender;
        bool elided;
    } cases[] = {
        {"Sistema", false},
        {"Pérez Quispe", false},
        {"Departamento de Contabilidad y Finanzas Regionales del Pacífico Sur", true},
    };
    PopupBoard board;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sender);
        frmMsg popup(board);
        const QString title = popupTitle(sent, QString::fromUtf8(c.sender));
        popup.setTitle(title);
        const QString shown = popup.lbTit->text();
        const QStringList lines = shown.split(u'\n');
        const QFontMetrics metrics(popup.lbTit->font());
        // The lines, at the label font's line spacing, must fit the label's height, and each
        // line's advance must fit its width. So both the wrapped and the elided titles stay fully
        // visible.
        EXPECT_LE(lines.size() * metrics.lineSpacing(), popup.lbTit->height());
        for (const QString &line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), popup.lbTit->width()) << line.toStdString();
        // U+2026 is the horizontal ellipsis. The tooltip then carries the full title, and it stays
        // empty when nothing was cut.
        if (c.elided) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_EQ(popup.lbTit->toolTip(), title);
        } else {
            EXPECT_EQ(QString(shown).replace(u'\n', u' '), title);
            EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.sender)));
            EXPECT_TRUE(popup.lbTit->toolTip().isEmpty());
        }
        // A screen reader reads the whole title and the text.
        popup.setMessage(7, QStringLiteral("Se actualizó el módulo de Caja"));
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&popup);
        // The accessible name is the full title even when the label shows it elided, and the
        // description is the message text.
        EXPECT_EQ(window->text(QAccessible::Name), title);
        EXPECT_EQ(window->text(QAccessible::Description),
                  QStringLiteral("Se actualizó el módulo de Caja"));
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(popup.Text);
        ASSERT_NE(text->textInterface(), nullptr);
        EXPECT_EQ(text->textInterface()->text(0, text->textInterface()->characterCount()),
                  QStringLiteral("Se actualizó el módulo de Caja"));
        EXPECT_FALSE(text->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(popup.Command1)->text(QAccessible::Name),
                  QStringLiteral("Cerrar"));
        EXPECT_FALSE(
            QAccessible::queryAccessibleInterface(popup.Image)->text(QAccessible::Name).isEmpty());
    }
}

// The lifetime timer Timer2 runs with the interval set on the service. Only the Close button gives
// estado 3; a click on the icon or the end of the lifetime leaves 2. In each way the board ends
// with no open pop-up and no taken slot.
TEST_F(NotificationsTest, CloseButtonAcknowledgesIconAndLifetimeDoNot)
{
    struct Case
    {
        const char *way;
        std::chrono::milliseconds lifetime; // the minute, shortened where it is the way
        std::function<void(frmMsg *)> close;
        int estado;
    };
    // The "one minute" case shortens the lifetime to 50 ms so the timer closes the pop-up within
    // the wait.
    const Case cases[] = {
        {"close button", 60s, [](frmMsg *p) { p->Command1->click(); }, 3},
        {"icon", 60s, [](frmMsg *p) { QTest::mouseClick(p->Image, Qt::LeftButton); }, 2},
        {"one minute", 50ms, [](frmMsg *) {}, 2},
    };
    for (const Case &c : cases) {
        service.setPopupLifetime(c.lifetime);
        const int codigo = addMessage(QString::fromLatin1(c.way));
        service.tick();
        frmMsg *popup = popupOf(codigo);
        ASSERT_NE(popup, nullptr) << c.way;
        EXPECT_TRUE(popup->Timer2->isActive()) << c.way;
        EXPECT_EQ(popup->Timer2->interval(), c.lifetime.count()) << c.way;
        c.close(popup);
        // allGone waits for deletion, not only for hiding, so the fade-out must run to its end
        // within 10 s.
        EXPECT_TRUE(waitUntil([] { return allGone(); }, 10000)) << c.way;
        EXPECT_EQ(estado(codigo), c.estado) << c.way;
        EXPECT_EQ(board.OpenPopups, 0) << c.way;
        // An empty initializer gives five false values: every slot is free again.
        EXPECT_EQ(board.PopupSlots, (std::array<bool, 5> {})) << c.way;
    }
}

// nextFadeStep drives the fade from the level it is given. Fading in, levels rise by 13 up to 247
// and opacity is capped at 200. The finishing step reports opacity 200 and level 0.
TEST(PopupFade, StepsOf12Point8UpTo200AndBackDown)
{
    QList<int> levels;
    QList<int> opacities;
    int level = 0;
    for (;;) {
        const FadeStep step = nextFadeStep(level, FadeMode::In);
        if (step.finished) {
            EXPECT_EQ(step.opacity, 200);
            EXPECT_EQ(step.level, 0);
            break;
        }
        levels << step.level;
        opacities << step.opacity;
        level = step.level;
    }
    EXPECT_EQ(levels,
              (QList<int> {13, 26, 39, 52, 65, 78, 91, 104, 117, 130, 143, 156, 169, 182, 195, 208,
                           221, 234, 247}));
    // From the 14th step (level 182) on: 182, 195, then the 200 cap for levels 208 to 247.
    EXPECT_EQ(opacities.mid(13), (QList<int> {182, 195, 200, 200, 200, 200}));

    opacities.clear();
    level = 0;
    int steps = 0;
    for (;; ++steps) {
        // Fading out also starts from level 0. The test expects 19 steps before finished, with
        // opacity from 200 down to 9.
        const FadeStep step = nextFadeStep(level, FadeMode::Out);
        if (step.finished)
            break;
        opacities << step.opacity;
        level = step.level;
    }
    // The first four out-steps stay at the 200 cap, and the fifth is the first below it at 191.
    EXPECT_EQ(steps, 19);
    EXPECT_EQ(opacities.mid(0, 5), (QList<int> {200, 200, 200, 200, 191}));
    EXPECT_EQ(opacities.last(), 9);
}

// A delivered pop-up is layered, fades in on Timer1 every 20 ms from 0 to 200 without ever going
// down, and ends at a window opacity of 200/255. Closing it by the icon fades it out while it
// stays visible, until the window is deleted.
TEST_F(NotificationsTest, ThePopupFadesInToItsOpacityAndOutOnClose)
{
    const int codigo = addMessage(QStringLiteral("fundido"));
    service.tick();
    frmMsg *popup = popupOf(codigo);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isLayered());
    EXPECT_TRUE(popup->fadeOutOnClose());
    EXPECT_EQ(popup->Timer1->interval(), 20);
    QList<int> seen {popup->opacity()};
    QObject::connect(popup->Timer1, &QTimer::timeout, popup, [&] { seen << popup->opacity(); });
    // Timer1 stops once the fade-in finishes, which ends the wait.
    ASSERT_TRUE(waitUntil([&] { return !popup->Timer1->isActive(); }));
    EXPECT_EQ(seen.first(), 0);
    EXPECT_EQ(seen.last(), 200);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The stored opacity is on a 0 to 255 scale and the window opacity on 0 to 1, so 200 becomes
    // 200/255.
    EXPECT_DOUBLE_EQ(popup->windowOpacity(), 200 / 255.0);

    QPointer<frmMsg> watched(popup);
    seen.clear();
    // The same Timer1 slot keeps recording, so seen now holds the fade-out levels.
    popup->closeByIcon();
    EXPECT_TRUE(popup->isVisible()); // fading, not gone
    EXPECT_EQ(popup->fadeMode(), FadeMode::Out);
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
    ASSERT_GT(seen.size(), 10);
    // Reverse iteration checks that the fade-out never rises, and it must end below 20 before
    // deletion.
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    EXPECT_LT(seen.last(), 20);
}

// DialogAction picks the effects by number. Method 1 only fades in. Method 2 starts fully opaque
// at 255 and only fades out on close. Method 3 does both. Methods 0 and 4 give a plain window at
// 255 with no fade.
TEST_F(NotificationsTest, DialogActionChoosesTheEffects)
{
    struct Case
    {
        int method;
        bool layered, fadeOutOnClose, fading;
        int opacity;
    };
    const Case cases[] = {
        {1, true, false, true, 0},     {2, true, true, false, 255},   {3, true, true, true, 0},
        {0, false, false, false, 255}, {4, false, false, false, 255},
    };
    for (const Case &c : cases) {
        frmMsg popup(board);
        popup.DialogAction(c.method);
        EXPECT_EQ(popup.isLayered(), c.layered) << c.method;
        EXPECT_EQ(popup.fadeOutOnClose(), c.fadeOutOnClose) << c.method;
        EXPECT_EQ(popup.Timer1->isActive(), c.fading) << c.method;
        EXPECT_EQ(popup.opacity(), c.opacity) << c.method;
    }
}

// A delivered pop-up must not take the focus from the user's work and must show its styled title
// line.
TEST_F(NotificationsTest, ThePopupNeverTakesTheFocusAndShowsItsTitleLine)
{
    const int codigo = addMessage(QStringLiteral("Texto del mensaje"));
    service.tick();
    frmMsg *popup = popupOf(codigo);
    ASSERT_NE(popup, nullptr);
    const Qt::WindowFlags flags = popup->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // WindowDoesNotAcceptFocus together with WA_ShowWithoutActivating keep the user's active
    // window active when a pop-up appears, which the activeWindow check confirms.
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(popup->windowType(), Qt::Tool); // no taskbar entry
    EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), popup);
    EXPECT_FALSE(popup->Frame1->isEnabled());
    EXPECT_TRUE(popup->Text->isReadOnly());
    EXPECT_EQ(popup->palette().color(QPalette::Window), QColor(192, 255, 192));
    EXPECT_EQ(popup->Frame1->palette().color(QPalette::Window), QColor(255, 255, 192));
    // The date in the language of the words around it, whatever the
    // workstation's locale (English in this run).
    EXPECT_EQ(popup->lbTit->text().replace(u'\n', u' '),
              QStringLiteral("Enviado el dom 03/ene/2027 09:05 por: Sistema"));
    // Title, icon and Close button are checked together, so a pop-up delivered by a tick is fully
    // styled, not only placed.
    EXPECT_TRUE(popup->lbTit->font().bold());
    EXPECT_FALSE(popup->Image->pixmap().isNull());
    EXPECT_FALSE(popup->Command1->icon().isNull());
}

// popupTitle takes the day and month names from the given locale and the surrounding words from
// the loaded language.
TEST(PopupTitle, DayAndMonthFollowTheLocaleAndTheWordsTheLanguage)
{
    const QDateTime sent({2027, 1, 3}, {9, 5});
    EXPECT_EQ(
        popupTitle(sent, QStringLiteral("Sistema"), QLocale(QLocale::Spanish, QLocale::Ecuador)),
        QStringLiteral("Enviado el dom 03/ene/2027 09:05 por: Sistema"));
    // With language EN and an English US locale, both the words and the names change.
    ASSERT_TRUE(LoadLanguage(QStringLiteral("EN")));
    EXPECT_EQ(popupTitle(sent, QStringLiteral("System"),
                         QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Sent on Sun 03/Jan/2027 09:05 by: System"));
    // Spanish is loaded again so later tests in the same run see Spanish titles.
    LoadLanguage(QStringLiteral("ES"));
}

// With two pop-ups open, leaving the program unloads the main form but ends the program only when
// the last pop-up is gone, and exactly once.
TEST_F(NotificationsTest, OpenPopupsKeepTheProgramAfterExitUntilTheLastCloses)
{
    MainFormHooks hooks;
    int programEnds = 0;
    // The hook only counts calls, so the test process itself never ends.
    hooks.endProgram = [&] {
        ++programEnds;
    };
    hooks.notificacionesTick = [this] {
        service.tick();
    };
    mainfrm form(hooks);
    form.load();
    const int first = addMessage(QStringLiteral("uno"));
    const int second = addMessage(QStringLiteral("dos"));
    // The form's tick timer is found by object name, and its one-millisecond interval delivers
    // both messages within the wait.
    QTimer *tick = form.findChild<QTimer *>(QStringLiteral("Notificaciones"));
    tick->setInterval(1); // hurry the timer up
    ASSERT_TRUE(waitUntil([&] { return popups().size() == 2; }));
    // Restored so no further tick runs while the exit is checked.
    tick->setInterval(12000);

    MessageBoxAnswer answer;
    answer.answerWith(QMessageBox::Yes);
    // The message box answer is preset to Yes, which confirms leaving without a dialogue waiting
    // on the user.
    form.exitProgram();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isLoaded());
    EXPECT_EQ(programEnds, 0);

    QPointer<frmMsg> closed(popupOf(first));
    // Closing one of two pop-ups must not end the program. The QPointer turns null once this one's
    // fade-out deletes it.
    closed->Command1->click();
    ASSERT_TRUE(waitUntil([&] { return closed.isNull(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(programEnds, 0);
    // The lifetime ends the last pop-up, and the program ends only after it goes.
    popupOf(second)->closeByLifetime();
    EXPECT_TRUE(waitUntil([&] { return programEnds > 0; }));
    EXPECT_EQ(programEnds, 1);
    EXPECT_TRUE(allGone());
}
