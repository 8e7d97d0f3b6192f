/*
 * Paints the pop-up's two pictures on transparent square pixmaps, antialiased. Every coordinate
 * and pen width is a fraction of the size, so the pictures scale with the widget they fill.
 */
#include "services/notify/popuppictures.h"

#include <QPainter>
#include <QPainterPath>

QPixmap messageIconPicture(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The envelope starts 6% in from the left and 22% down, and is 88% wide and 60% high; for size
    // 32 that is about 28 by 19 pixels.
    const QRectF envelope(size * 0.06, size * 0.22, size * 0.88, size * 0.6);
    p.setPen(QPen(QColor(40, 90, 160), size / 16.0));
    p.setBrush(QColor(250, 250, 240));
    p.drawRoundedRect(envelope, size * 0.05, size * 0.05);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft());
    flap.lineTo(envelope.center().x(), envelope.top() + envelope.height() * 0.6);
    flap.lineTo(envelope.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    // A red dot: something new.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 40, 40));
    p.drawEllipse(QPointF(size * 0.8, size * 0.24), size * 0.16, size * 0.16);
    return pixmap;
}

QPixmap closeButtonPicture(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), size / 7.0, Qt::SolidLine, Qt::RoundCap));
    // The strokes cross the middle half of the picture; for size 24 they run from 6 to 18.
    const double a = size * 0.25;
    const double b = size * 0.75;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(a, b), QPointF(b, a));
    return pixmap;
}
