// The notification pop-up on a real X display (fixture Display): what the X
// server holds for it, not only what Qt was asked.
#include "services/notify/frmmsg.h"
#include "services/notify/notificationservice.h"
#include "services/notify/popupboard.h"
#include "services/notify/popupplace.h"
#include "tests/shell/shelltest.h"

#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

namespace {

using namespace shelltest;

// Runs before main() builds the QApplication: the display comes from the fixture.
const bool displayChosen = useFixtureDisplay();

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString xprop(const QWidget *window, const QString &property)
{
    return run(QStringLiteral("xprop"),
               {QStringLiteral("-id"), QString::number(window->winId()), property});
}

PendingMessage message(int codigo)
{
    return {codigo, QStringLiteral("Sistema"), QStringLiteral("Mensaje %1").arg(codigo),
            QDateTime({2027, 1, 3}, {9, 5})};
}

} // namespace

TEST(PopupDisplay, ShownWithoutFocusAboveOthersAtItsPlaceAndHalfTransparent)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // A window the user is typing into keeps the focus.
    QLineEdit typing;
    typing.show();
    typing.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return typing.hasFocus(); }));

    PopupBoard board;
    QPointer<frmMsg> first = showNotificationPopup(board, message(1));
    QPointer<frmMsg> second = showNotificationPopup(board, message(2));
    ASSERT_TRUE(waitUntil([&] { return first->isVisible() && second->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return !second->Timer1->isActive(); }));
    // Qt's requests reach the X server when its event loop next sleeps; the
    // test reads the server at once.
    QGuiApplication::sync();

    EXPECT_TRUE(typing.hasFocus());
    EXPECT_EQ(QApplication::activeWindow(), &typing);
    EXPECT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(),
              QString::number(typing.winId()));

    // The window manager's hints: no input, kept above, a utility window
    // (no taskbar entry).
    EXPECT_TRUE(xprop(first, QStringLiteral("WM_HINTS"))
                    .contains(QStringLiteral("Client accepts input or input focus: False")))
        << xprop(first, QStringLiteral("WM_HINTS")).toStdString();
    EXPECT_TRUE(xprop(first, QStringLiteral("_NET_WM_WINDOW_TYPE"))
                    .contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")));
    EXPECT_TRUE(xprop(first, QStringLiteral("_NET_WM_STATE"))
                    .contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

    // Opacity 200 of 255 once faded in.
    const QRegularExpressionMatch opacity =
        QRegularExpression(QStringLiteral("= (\\d+)"))
            .match(xprop(second, QStringLiteral("_NET_WM_WINDOW_OPACITY")));
    ASSERT_TRUE(opacity.hasMatch());
    EXPECT_NEAR(opacity.captured(1).toDouble() / 0xffffffffu * 255, 200, 0.5);

    // Where the X server put them.
    const QScreen *screen = QGuiApplication::primaryScreen();
    for (const frmMsg *popup : {first.data(), second.data()}) {
        const QString geometry =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("getwindowgeometry"), QString::number(popup->winId())});
        const QPoint place =
            popupPosition(screen->geometry(), screen->availableGeometry(), popup->slot());
        EXPECT_TRUE(
            geometry.contains(QStringLiteral("Position: %1,%2").arg(place.x()).arg(place.y())))
            << geometry.toStdString();
        EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 289x83")))
            << geometry.toStdString();
    }

    first->closeByIcon();
    second->closeByIcon();
    EXPECT_TRUE(waitUntil([&] { return first.isNull() && second.isNull(); }));
    EXPECT_EQ(board.OpenPopups, 0);
}
