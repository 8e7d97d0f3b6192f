/*
 * Builds the frameless wait box that stays on top: a hand-drawn hourglass beside a bold caption,
 * sized from twips and centred on the primary screen. setInfo changes the caption and repaints the
 * label and the box at once, so the new text shows while the caller keeps the thread busy. info
 * reads the caption back.
 */
#include "core/forms/frmwait.h"

#include "core/forms/twips.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace {

// Drawn here rather than taken from the icon theme: looking a theme icon up
// reads the theme's files and loads the image plugins, the slowest part of
// bringing this first window up.
QPixmap hourglassPicture(int size)
{
    // The pixmap is made at device pixels and tagged with the ratio, so the picture stays sharp on
    // a scaled screen: at ratio 2 a size of 16 holds 32x32 pixels but lays out as 16x16.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette palette = QApplication::palette();
    const qreal s = size;
    const qreal m = s * 0.2; // side margin of the glass
    p.setPen(QPen(palette.color(QPalette::WindowText), 1.2));
    p.drawLine(QPointF(m - 1, 1.5), QPointF(s - m + 1, 1.5));
    p.drawLine(QPointF(m - 1, s - 1.5), QPointF(s - m + 1, s - 1.5));
    p.setBrush(palette.color(QPalette::Base));
    // The outline runs from the top corners in to a waist at mid-height and out to the bottom
    // corners; the 0.8 offsets leave the waist 1.6 units wide.
    const QPointF glass[] = {{m, 2}, {s - m, 2}, {s / 2 + 0.8, s / 2}, {s - m, s - 2},
                             {m, s - 2}, {s / 2 - 0.8, s / 2}};
    p.drawPolygon(glass, 6);
    // Sand: a little left above, a heap below.
    p.setPen(Qt::NoPen);
    p.setBrush(palette.color(QPalette::Highlight));
    const QPointF top[] = {{m + s * 0.15, s * 0.3}, {s - m - s * 0.15, s * 0.3}, {s / 2, s / 2}};
    const QPointF heap[] = {{m + 1, s - 2.5}, {s - m - 1, s - 2.5}, {s / 2, s * 0.68}};
    p.drawPolygon(top, 3);
    p.drawPolygon(heap, 3);
    return pixmap;
}

} // namespace

frmwait::frmwait(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_lbinfo(new QLabel(QStringLiteral("Cargando...."), this))
{
    setObjectName(QStringLiteral("frmwait"));
    setWindowTitle(QString());
    // Worked: (2220 + 7) / 15 = 148 and (495 + 7) / 15 = 33, so the box is 148 by 33 pixels.
    setFixedSize(twipsToPixels(2220), twipsToPixels(495));
    setCursor(Qt::WaitCursor);
    setStyleSheet(QStringLiteral("#frmwait { border: 1px solid palette(dark); }"));

    auto *picture = new QLabel(this);
    picture->setPixmap(hourglassPicture(16));

    m_lbinfo->setObjectName(QStringLiteral("lbinfo"));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10.5);
    font.setBold(true);
    m_lbinfo->setFont(font);
    QPalette palette = m_lbinfo->palette();
    // The caption takes the palette's highlight colour, the same colour as the hourglass sand.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    m_lbinfo->setPalette(palette);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(picture);
    layout->addWidget(m_lbinfo, 1);

    // rect() is already final because the size was fixed above. Without a primary screen the box
    // is not moved.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmwait::setInfo(const QString &caption)
{
    m_lbinfo->setText(caption);
    // repaint paints synchronously; update would wait for the event loop, which the caller does
    // not reach before its next step.
    m_lbinfo->repaint();
    repaint();
}

QString frmwait::info() const
{
    return m_lbinfo->text();
}
