#include "shell/menupictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

constexpr int kSize = 16;
constexpr int kModuleImages = 19;

// A size x size picture on transparent, drawn by paint with antialiasing.
// The picture returned is a copy: painting leaves a paint engine on the
// pixmap it drew on for as long as that lives, and these pictures live as
// long as the program.
QPixmap drawn(const std::function<void(QPainter &)> &paint, int size = kSize)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    return pixmap.copy();
}

QFont glyphFont(int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// A rounded tile in the module's own colour with its two digits.
QPixmap moduleTile(int module)
{
    return drawn([module](QPainter &p) {
        const QColor fill = QColor::fromHsv((module * 360 / kModuleImages + 200) % 360, 170, 190);
        p.setPen(fill.darker(140));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(0.5, 0.5, kSize - 1, kSize - 1), 3, 3);
        p.setPen(Qt::white);
        p.setFont(glyphFont(8));
        p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter,
                   QStringLiteral("%1").arg(module, 2, 10, QLatin1Char('0')));
    });
}

QPixmap roundGlyph(const QColor &fill, const QString &glyph)
{
    return drawn([&](QPainter &p) {
        p.setPen(fill.darker(140));
        p.setBrush(fill);
        p.drawEllipse(QRectF(0.5, 0.5, kSize - 1, kSize - 1));
        p.setPen(Qt::white);
        p.setFont(glyphFont(11));
        p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, glyph);
    });
}

QPixmap exitPicture()
{
    return drawn([](QPainter &p) {
        const QColor red(200, 40, 40);
        p.setPen(red.darker(140));
        p.setBrush(red);
        p.drawEllipse(QRectF(0.5, 0.5, kSize - 1, kSize - 1));
        QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 4, 8, 8), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 3), QPointF(8, 8));
    });
}

QPixmap appPicture(int size)
{
    return drawn(
        [size](QPainter &p) {
            const QColor blue(20, 70, 160);
            p.setPen(blue.darker(130));
            p.setBrush(blue);
            const qreal r = size / 5.0;
            p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), r, r);
            p.setPen(QColor(255, 200, 40));
            p.setFont(glyphFont(size * 3 / 4));
            p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("T"));
        },
        size);
}

} // namespace

QPixmap menuPicture(int index)
{
    if (index >= 0 && index < 18)
        return moduleTile(index + 1);
    switch (index) {
    case 18:
        return moduleTile(0);
    case 19:
        return roundGlyph(QColor(40, 110, 200), QStringLiteral("?"));
    case 20:
        return roundGlyph(QColor(40, 150, 90), QStringLiteral("i"));
    case 21:
        return exitPicture();
    default:
        return {};
    }
}

QIcon applicationIcon()
{
    // The program sets it for all its windows first thing; the main form and
    // the tray icon share that one rather than drawing pictures of their own.
    const QIcon shared = QGuiApplication::windowIcon();
    if (!shared.isNull())
        return shared;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(appPicture(size));
    return icon;
}
