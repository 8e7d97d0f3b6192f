#include "core/forms/frmwait.h"

#include "core/forms/twips.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>

frmwait::frmwait(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_lbinfo(new QLabel(QStringLiteral("Cargando...."), this))
{
    setObjectName(QStringLiteral("frmwait"));
    setWindowTitle(QString());
    setFixedSize(twipsToPixels(2220), twipsToPixels(495));
    setCursor(Qt::WaitCursor);
    setStyleSheet(QStringLiteral("#frmwait { border: 1px solid palette(dark); }"));

    auto *picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));

    m_lbinfo->setObjectName(QStringLiteral("lbinfo"));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10.5);
    font.setBold(true);
    m_lbinfo->setFont(font);
    QPalette palette = m_lbinfo->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    m_lbinfo->setPalette(palette);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(picture);
    layout->addWidget(m_lbinfo, 1);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmwait::setInfo(const QString &caption)
{
    m_lbinfo->setText(caption);
    m_lbinfo->repaint();
    repaint();
}

QString frmwait::info() const
{
    return m_lbinfo->text();
}
