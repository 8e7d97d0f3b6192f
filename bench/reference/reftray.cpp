// The memory and idle reference: the least a Qt program does to live in the
// tray with a 24-entry menu.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap picture(22, 22);
    picture.fill(Qt::darkBlue);
    QPainter(&picture).fillRect(6, 6, 10, 10, Qt::yellow);
    QMenu menu;
    for (int i = 1; i <= 23; ++i)
        menu.addAction(QStringLiteral("Módulo %1").arg(i));
    menu.addAction(QStringLiteral("Salida del Sistema"), &app, &QApplication::quit);
    QSystemTrayIcon tray {QIcon(picture)};
    tray.setToolTip(QStringLiteral("Talmeno"));
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
