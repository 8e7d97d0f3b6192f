/*
 * Builds a frameless, always-on-top tool box with a bold caption, a percentage bar and an
 * unpacking indicator, centred on the primary screen. The bar starts hidden; showProgress swaps it
 * in for the indicator.
 */
#include "update/forms/frmupdate.h"

#include "core/forms/twips.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

frmupdate::frmupdate(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_label1(new QLabel(QStringLiteral("Actualizando...."), this))
    , m_pbar(new QProgressBar(this))
    , m_zlibTool(new QWidget(this))
{
    setObjectName(QStringLiteral("frmupdate"));
    setWindowTitle(QString());
    setFixedSize(twipsToPixels(3840), twipsToPixels(660));
    setStyleSheet(QStringLiteral("#frmupdate { border: 1px solid palette(dark); }"));

    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10.5);
    font.setBold(true);
    m_label1->setFont(font);

    m_pbar->setObjectName(QStringLiteral("pbar"));
    m_pbar->setRange(0, 100);
    m_pbar->setTextVisible(true);
    m_pbar->hide();
    m_zlibTool->setObjectName(QStringLiteral("ZlibTool1"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->setSpacing(2);
    layout->addWidget(m_label1);
    layout->addWidget(m_pbar);
    layout->addWidget(m_zlibTool);

    // Centring uses rect(), so it must come after setFixedSize.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmupdate::showProgress(int percent)
{
    show();
    m_zlibTool->hide();
    m_pbar->show();
    setPercent(percent);
}

void frmupdate::setPercent(int percent)
{
    // Values outside the range are clamped, so 150 becomes 100 and -5 becomes 0. repaint paints at
    // once instead of waiting for the event loop.
    m_pbar->setValue(qBound(0, percent, 100));
    repaint();
}

int frmupdate::percent() const
{
    return m_pbar->value();
}
