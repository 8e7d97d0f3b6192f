/*
 * Builds and runs the About dialog: a title panel, the version line, a framed banner that a timer
 * scrolls, and buttons for support and for closing. showAbout keeps at most one form open through
 * the guarded pointer g_open, which clears itself when the form on the stack is destroyed after
 * exec returns. Every size and position is given in twips and converted by twipsToPixels.
 * bannerTick advances m_scroll and placeBanner applies its offset. Every child widget passes its
 * keys through the dialog's filter, so Escape and Enter act across the whole form.
 */
#include "info/talinfo.h"

#include "base/translate.h"
#include "core/forms/formfont.h"
#include "core/forms/screenfit.h"
#include "core/forms/titlepanel.h"
#include "core/forms/topmost.h"
#include "core/forms/twips.h"
#include "info/infolog.h"
#include "info/infopictures.h"
#include "info/sopinfo.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

// QPointer turns null when its form is destroyed, so a closed form is never raised.
QPointer<TalInfo> g_open;

} // namespace

TalInfo::TalInfo(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TalInfo"));
    // buildControls creates lbmodinf, so it must run before the label is used.
    buildControls();

    // Load: the version line of this build.
    lbmodinf->clear();
    lbmodinf->setText(programVersionLine());
}

void TalInfo::buildControls()
{
    setWindowTitle(Translate(QStringLiteral("Acerca de Talmeno...")));
    // The fixed size is set first because Frame is centred below on width().
    setFixedSize(twipsToPixels(6285), twipsToPixels(5070));
    setFont(formFont(QStringLiteral("Tahoma"), 7.5));

    SSP1 = makeTitlePanel(this, 6048, 936);

    lbmodinf = new QLabel(QStringLiteral("System Version"), this);
    lbmodinf->setObjectName(QStringLiteral("lbmodinf"));
    lbmodinf->setFont(formFont(QStringLiteral("Arial"), 9, true));
    lbmodinf->setAlignment(Qt::AlignCenter);
    // Uses the title panel's left edge and width, so the centred text sits over the same span.
    lbmodinf->setGeometry(SSP1->x(), twipsToPixels(1230), SSP1->width(), twipsToPixels(300));

    Frame = new QFrame(this);
    Frame->setObjectName(QStringLiteral("Frame"));
    Frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // Centred across the form: the left edge is (form width − 3600 twips) / 2.
    Frame->setGeometry((width() - twipsToPixels(3600)) / 2, twipsToPixels(1980),
                       twipsToPixels(3600), twipsToPixels(915));

    frb = new QFrame(Frame);
    frb->setObjectName(QStringLiteral("frb"));
    frb->setFrameStyle(QFrame::NoFrame);
    frb->setAutoFillBackground(true);
    QPalette white = frb->palette();
    // Window takes the Base colour, so the banner strip is painted in the palette's text-field
    // background.
    white.setColor(QPalette::Window, white.color(QPalette::Base));
    frb->setPalette(white);
    // Centres 3540×750 twips inside 3600×915 twips, leaving about 30 twips at each side and about
    // 82 at the top and bottom.
    frb->setGeometry((Frame->width() - twipsToPixels(3540)) / 2,
                     (Frame->height() - twipsToPixels(750)) / 2, twipsToPixels(3540),
                     twipsToPixels(750));

    img = new QLabel(frb);
    img->setObjectName(QStringLiteral("img"));
    // The banner is 15600 twips wide against frb's 3540, so frb clips it and only the part inside
    // shows as it moves.
    const QSize bannerSize(twipsToPixels(15600), twipsToPixels(795));
    img->setFixedSize(bannerSize);
    img->setPixmap(bannerPicture(bannerSize));
    // The banner is placed once before the timer starts, so the first frame already sits where
    // m_scroll begins.
    placeBanner();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(BannerScroll::kIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TalInfo::bannerTick);
    Timer1->start();

    const QFont buttonFont = formFont(QStringLiteral("Arial"), 8.25, true);
    const int buttonTop = twipsToPixels(3960);
    cmdinfo = new QPushButton(Translate(QStringLiteral("Soporte")), this);
    cmdinfo->setObjectName(QStringLiteral("cmdinfo"));
    cmdinfo->setFont(buttonFont);
    // Enter goes to cmdinfo both as the default button and through previewKey. opc1 is kept from
    // becoming auto-default.
    cmdinfo->setDefault(true);
    cmdinfo->setGeometry(Frame->x(), buttonTop, twipsToPixels(1575), twipsToPixels(435));
    connect(cmdinfo, &QPushButton::clicked, this, &TalInfo::openSupport);

    opc1 = new QPushButton(Translate(QStringLiteral("Aceptar")), this);
    opc1->setObjectName(QStringLiteral("opc1"));
    opc1->setFont(buttonFont);
    opc1->setAutoDefault(false);
    // geometry().right() is the last pixel column, so adding 1 and taking away the width lines the
    // button's right edge up with Frame's.
    opc1->setGeometry(Frame->geometry().right() + 1 - twipsToPixels(1575), buttonTop,
                      twipsToPixels(1575), twipsToPixels(435));
    connect(opc1, &QPushButton::clicked, this, &QDialog::accept);

    // Key preview: the form sees every key before its controls do.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    // Only widgets created above this point get the key filter. A control added later must install
    // it itself.
    fitToScreen(this);
}

void TalInfo::showAbout()
{
    // While a form is open, a second call only raises and activates it.
    if (g_open) {
        g_open->raise();
        g_open->activateWindow();
        return;
    }
    // The form lives in this stack frame. exec runs a nested event loop, and when it returns the
    // form is destroyed and g_open clears.
    TalInfo form;
    g_open = &form;
    form.exec();
}

TalInfo *TalInfo::openForm()
{
    // Null when no form is open.
    return g_open.data();
}

void TalInfo::bannerTick()
{
    m_scroll.tick();
    placeBanner();
}

void TalInfo::placeBanner()
{
    // m_scroll.left() is in twips. The −15 twip top offset moves the banner slightly above frb's
    // top edge.
    img->move(twipsToPixels(m_scroll.left()), twipsToPixels(-15));
}

void TalInfo::openSupport()
{
    // Parented to this form, so it opens above it and exec blocks until it closes.
    sopinfo form(this);
    form.exec();
    // Back to this form, keys and all, also where no window manager hands the focus back.
    activateWindow();
}

bool TalInfo::event(QEvent *event)
{
    // Every activation reapplies the topmost state, including the one when the support form
    // closes.
    if (event->type() == QEvent::WindowActivate)
        SetTopmost(this);
    return QDialog::event(event);
}

bool TalInfo::previewKey(int key)
{
    switch (key) {
    case Qt::Key_Escape:
        // Escape closes as reject, and Enter or Return presses Soporte whatever control has focus.
        // Other keys go on to the control.
        reject();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        cmdinfo->click();
        return true;
    default:
        return false;
    }
}

bool TalInfo::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows the key, so the focused control never receives it.
    if (event->type() == QEvent::KeyPress && previewKey(static_cast<QKeyEvent *>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}
