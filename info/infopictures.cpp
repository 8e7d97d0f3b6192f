/*
 * Draws the information forms' pictures with QPainter onto new pixmaps of the requested size, so
 * they need no image files and stay sharp at any scale. A local helper allocates and fills each
 * pixmap: the banner starts white and the others start transparent. Each function paints its own
 * shapes and text in fixed proportions of the size it is given.
 */
#include "info/infopictures.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The fill is needed because a newly constructed QPixmap holds uninitialised contents.
QPixmap blank(const QSize &size, const QColor &fill = Qt::transparent)
{
    QPixmap pixmap(size);
    pixmap.fill(fill);
    return pixmap;
}

} // namespace

QPixmap bannerPicture(const QSize &size)
{
    QPixmap pixmap = blank(size, Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QStringList words = {
        QStringLiteral("TALMENO"),
        QStringLiteral("Inventario y Facturación"),
        QStringLiteral("Cuentas por Pagar"),
        QStringLiteral("Cuentas por Cobrar"),
        QStringLiteral("Contabilidad General"),
        QStringLiteral("Caja y Bancos"),
        QStringLiteral("Roles y Nómina"),
        QStringLiteral("Activos Fijos"),
        QStringLiteral("Impuestos"),
        QStringLiteral("Importaciones"),
    };
    const QColor colours[] = {QColor(0x1f, 0x4e, 0x9c), QColor(0x2e, 0x8b, 0x57),
                              QColor(0xb3, 0x5c, 0x00), QColor(0x8b, 0x1a, 0x1a)};

    // A thin band at top and bottom, then the words with a dot between them.
    QLinearGradient band(0, 0, size.width(), 0);
    // The gradient runs horizontally across the whole width through the first three palette
    // colours and is reused for both bands.
    band.setColorAt(0, colours[0]);
    band.setColorAt(0.5, colours[1]);
    band.setColorAt(1, colours[2]);
    // A band is a twelfth of the height, but never less than 2 pixels: a banner 60 pixels high
    // gets two 5-pixel bands and a 50-pixel lane between them.
    const int bandHeight = qMax(2, size.height() / 12);
    p.fillRect(0, 0, size.width(), bandHeight, band);
    p.fillRect(0, size.height() - bandHeight, size.width(), bandHeight, band);

    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    // The text is two fifths of the height, at least 8 pixels, so 60 pixels high gives 24-pixel
    // text, and the gap between words equals that size.
    font.setPixelSize(qMax(8, size.height() * 2 / 5));
    p.setFont(font);
    const QRect lane(0, bandHeight, size.width(), size.height() - 2 * bandHeight);
    const int gap = font.pixelSize();
    int x = gap / 2;
    // The loop stops after the last word or once x passes the right edge, so a narrow banner cuts
    // the list short; a word that starts inside the width may still run past the edge and be
    // clipped.
    for (int i = 0; i < words.size() && x < size.width(); ++i) {
        QFont wordFont = font;
        wordFont.setItalic(i == 0);
        p.setFont(wordFont);
        // Text colours cycle through the four, so the fifth word takes the first colour again.
        p.setPen(colours[i % 4]);
        const int width = p.fontMetrics().horizontalAdvance(words.at(i));
        // The rectangle is two pixels wider than the measured advance, leaving a margin so the
        // last glyph is not cut.
        p.drawText(QRect(x, lane.top(), width + 2, lane.height()), Qt::AlignVCenter, words.at(i));
        x += width + gap;
        p.setBrush(colours[(i + 1) % 4]);
        p.setPen(Qt::NoPen);
        // The dot's diameter is a third of the gap, at least 3; the radius is half of that,
        // rounded down, so a 24-pixel gap gives 8 and a radius of 4.
        const int dot = qMax(3, gap / 3);
        // x is now a full gap past the word, so the dot is centred half a gap back, midway between
        // this word and the next, in the next word's colour; a dot follows the last word too.
        p.drawEllipse(QPoint(x - gap / 2, lane.center().y()), dot / 2, dot / 2);
    }
    return pixmap;
}

QPixmap vendorLogo(const QSize &size)
{
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A 2-pixel margin on every side keeps the antialiased rounded edge inside the pixmap.
    const QRectF box = QRectF(pixmap.rect()).adjusted(2, 2, -2, -2);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, QColor(0x1f, 0x4e, 0x9c));
    fill.setColorAt(1, QColor(0x0b, 0x25, 0x4f));
    p.setBrush(fill);
    p.setPen(Qt::NoPen);
    // The corner radius is a sixth of the box height in both directions.
    p.drawRoundedRect(box, box.height() / 6, box.height() / 6);
    QFont font(QStringLiteral("Times New Roman"));
    font.setBold(true);
    font.setItalic(true);
    // As large as fits, with a margin on either side.
    int pixels = int(box.height() * 0.45);
    font.setPixelSize(pixels);
    const QString name = QStringLiteral("TALMENO");
    // The size starts at 45% of the box height and drops one pixel at a time until the name fits
    // in 85% of the width; it stops at 6 pixels even if the name still overflows, so a
    // 56-pixel-high box starts at 25.
    while (pixels > 6 && QFontMetrics(font).horizontalAdvance(name) > box.width() * 0.85)
        font.setPixelSize(--pixels);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, name);
    return pixmap;
}

QPixmap databaseLogo(const QSize &size)
{
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Three stacked discs: the usual picture of a database.
    const qreal w = size.width() * 0.7;
    // The body is 70% of the width, centred horizontally.
    const qreal x = (size.width() - w) / 2;
    const qreal ellipse = size.height() * 0.2;
    const qreal top = size.height() * 0.1;
    // With the top at 10% and the caps 20% tall, the body is 60% of the height; for 100 pixels the
    // bottom cap's rectangle spans 70 to 90.
    const qreal body = size.height() * 0.8 - ellipse;
    QPainterPath cylinder;
    // The outline runs down the left side, along the lower half of the bottom cap, up the right
    // side and back over the upper half of the top cap; arcTo counts in degrees counter-clockwise
    // from three o'clock.
    cylinder.moveTo(x, top + ellipse / 2);
    cylinder.lineTo(x, top + ellipse / 2 + body);
    cylinder.arcTo(QRectF(x, top + body, w, ellipse), 180, 180);
    cylinder.lineTo(x + w, top + ellipse / 2);
    cylinder.arcTo(QRectF(x, top, w, ellipse), 0, -180);
    p.setPen(QPen(QColor(0x0b, 0x25, 0x4f), 1.5));
    p.setBrush(QColor(0x5b, 0x8d, 0xd6));
    p.drawPath(cylinder);
    p.setBrush(QColor(0x9c, 0xbd, 0xec));
    // The top cap is drawn whole and lighter over the body, so the lid shows its full ellipse.
    p.drawEllipse(QRectF(x, top, w, ellipse));
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 2; ++i)
        p.drawArc(QRectF(x, top + body * i / 3, w, ellipse), 180 * 16, 180 * 16);
    return pixmap;
}

QPixmap serviceBadge(const QString &text, const QColor &colour, const QSize &size)
{
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    // The ellipse is inset by one pixel so its antialiased edge stays inside the pixmap.
    p.drawEllipse(QRectF(pixmap.rect()).adjusted(1, 1, -1, -1));
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    // The text is two fifths of the height, at least 6 pixels, and is not shrunk to fit, so a long
    // text spills past the circle and is clipped by the pixmap.
    font.setPixelSize(qMax(6, size.height() * 2 / 5));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}
