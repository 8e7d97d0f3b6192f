// Five pop-ups on a small desktop with a panel on the right: 1024 x 768 at a
// scale factor of 2 (fixture ScaledDisplay, a logical screen of 512 x 384),
// the work area the window manager would publish set on the root window.
#include "services/notify/frmmsg.h"
#include "services/notify/notificationservice.h"
#include "services/notify/popupboard.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

namespace {

bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

// A 200-pixel panel on the right of the 1024 x 768 screen, in device pixels.
const QRect kWorkArea(0, 0, 824, 768);

const bool displayChosen = testenv::useFixtureDisplay(QStringLiteral("xvfb-scaled"));

// Publishes the work area as a window manager does, on the root window; Qt
// follows the property as it changes. (Set while Qt is connected: Xvfb
// resets the root window once its last client leaves.)
bool setWorkArea(const QRect &area)
{
    return run(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"),
                QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                QStringLiteral("%1, %2, %3, %4")
                    .arg(area.x())
                    .arg(area.y())
                    .arg(area.width())
                    .arg(area.height())});
}

PendingMessage message(int codigo, const QString &sender)
{
    return {codigo, sender, QStringLiteral("Mensaje %1").arg(codigo),
            QDateTime({2027, 1, 3}, {9, 5})};
}

// Where the X server put a window, in device pixels.
QRect serverGeometry(const QWidget *window)
{
    QString out;
    if (!run(QStringLiteral("xdotool"),
             {QStringLiteral("getwindowgeometry"), QString::number(window->winId())}, &out))
        return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(out);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
            m.captured(4).toInt()};
}

// The top-level windows of the display, lowest first.
QStringList stackingOrder()
{
    QString out;
    run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}, &out);
    QStringList ids;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("^\\s+(0x[0-9a-f]+) "),
                                                            QRegularExpression::MultilineOption)
                                             .globalMatch(out);
    // xwininfo lists the topmost first.
    while (it.hasNext())
        ids.prepend(it.next().captured(1));
    return ids;
}

QString windowId(const QWidget *window)
{
    return QStringLiteral("0x") + QString::number(window->winId(), 16);
}

class PopupScreens : public ::testing::Test
{
protected:
    void TearDown() override
    {
        run(QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_NET_WORKAREA")});
    }
};

} // namespace

TEST_F(PopupScreens, AllFiveStandWithinTheWorkAreaWithTheirHeadersWhole)
{
    ASSERT_TRUE(displayChosen);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 512, 384)) << "not at scale 2";
    ASSERT_TRUE(setWorkArea(kWorkArea));
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return screen->availableGeometry() == QRect(0, 0, 412, 384); }, 5000));

    PopupBoard board;
    QList<QPointer<frmMsg>> popups;
    const QString senders[] = {QStringLiteral("Sistema"), QStringLiteral("Pérez Quispe"),
                               QStringLiteral("Departamento de Contabilidad y Finanzas"),
                               QStringLiteral("Jorge"), QStringLiteral("Administración")};
    for (int i = 0; i < 5; ++i) {
        popups << showNotificationPopup(board, message(i + 1, senders[i]));
        ++board.OpenPopups;
    }
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (const auto &p : std::as_const(popups)) {
            if (!p || !p->isVisible())
                return false;
        }
        return true;
    }));
    QGuiApplication::sync();

    for (const auto &popup : std::as_const(popups)) {
        SCOPED_TRACE(popup->slot());
        const QRect device = serverGeometry(popup);
        ASSERT_FALSE(device.isNull());
        EXPECT_TRUE(kWorkArea.contains(device))
            << device.x() << "," << device.y() << " " << device.width() << "x" << device.height();
    }

    // Five do not fit one above the other in 384 pixels: where a pop-up
    // reaches over the header of the one below it, that one is on top.
    const QStringList stacking = stackingOrder();
    int overlaps = 0;
    for (const auto &lower : std::as_const(popups)) {
        const QRect header(lower->pos(), QSize(lower->width(), lower->lbTit->height()));
        for (const auto &upper : std::as_const(popups)) {
            if (upper->slot() <= lower->slot() || !upper->geometry().intersects(header))
                continue;
            ++overlaps;
            EXPECT_GT(stacking.indexOf(windowId(lower)), stacking.indexOf(windowId(upper)))
                << "slot " << upper->slot() << " covers the header of slot " << lower->slot();
        }
    }
    EXPECT_GT(overlaps, 0);
    for (const auto &popup : std::as_const(popups))
        delete popup.data();
}
