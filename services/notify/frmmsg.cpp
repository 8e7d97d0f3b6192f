/*
 * A notification pop-up and its share of the PopupBoard. The constructor builds the controls,
 * starts the lifetime and stands the window at the base position. showNotificationPopup then sets
 * the fade, title and message, takes a slot and shows it. The close button, a click on the icon
 * and the lifetime all pass through requestClose into closeEvent. closeEvent gives back the
 * board's count and slot once and, when a fade-out is set, keeps the window until Timer1's fade
 * ends and closes it for good.
 */
#include "services/notify/frmmsg.h"

#include "base/translate.h"
#include "core/forms/twips.h"
#include "services/notify/popupboard.h"
#include "services/notify/popuppictures.h"
#include "services/notify/popupplace.h"
#include "services/notify/sysmsgestado.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {

const QColor kLightGreen(192, 255, 192);
const QColor kLightYellow(255, 255, 192);

QRect twipsRect(int left, int top, int width, int height)
{
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

} // namespace

// Lays the title out at the box's width and keeps as many lines as whole line spacings fit in the
// box's height, at least one. A box 33 pixels high with a spacing of 14 holds 2, so the first line
// wraps normally and the second takes all the rest, elided.
QString titleLines(const QString &title, const QFont &font, const QSize &box)
{
    const QFontMetrics metrics(font);
    const int maxLines = std::max(1, box.height() / metrics.lineSpacing());
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        if (lines.size() == maxLines - 1) {
            // The last line that has room takes the rest, elided.
            lines << metrics.elidedText(title.mid(line.textStart()).simplified(), Qt::ElideRight,
                                        box.width());
            break;
        }
        // Trimming drops the space a word wrap leaves at the end of the line, so setTitle can
        // rejoin the lines with single spaces.
        lines << title.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(u'\n');
}

frmMsg::frmMsg(PopupBoard &board, std::chrono::milliseconds lifetime, QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowDoesNotAcceptFocus)
    , m_board(board)
{
    setObjectName(QStringLiteral("frmMsg"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // An accepted close deletes the pop-up, so the pointer that showNotificationPopup returns
    // dangles from then on.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(twipsToPixels(kPopupWidthTwips), twipsToPixels(kPopupHeightTwips));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kLightGreen);
    setPalette(palette);
    setAutoFillBackground(true);
    buildControls();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &frmMsg::fadeTick);
    Timer2 = new QTimer(Frame1);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setSingleShot(true);
    Timer2->setInterval(lifetime);
    connect(Timer2, &QTimer::timeout, this, &frmMsg::closeByLifetime);
    // The lifetime counts from construction, not from showing.
    Timer2->start();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(popupPosition(screen->geometry(), screen->availableGeometry(), 0));
}

frmMsg::~frmMsg()
{
    // Gone without a close (the program ending): the board must not keep it.
    lowerCountOnce();
    // Both calls are guarded by flags, so after closeEvent has run they change nothing.
    releaseSlot();
}

void frmMsg::buildControls()
{
    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setGeometry(twipsRect(60, 30, 480, 480));
    Image->setPixmap(messageIconPicture(Image->width()));
    Image->setCursor(Qt::PointingHandCursor);
    Image->installEventFilter(this);
    Image->setAccessibleName(Translate(QStringLiteral("Mensaje del Sistema")));

    lbTit = new QLabel(this);
    lbTit->setObjectName(QStringLiteral("lbTit"));
    // Down to the body, so that two lines keep their descenders.
    lbTit->setGeometry(twipsRect(600, 0, 3180, 492));
    QFont titleFont(QStringLiteral("Arial"));
    titleFont.setPointSizeF(8.25);
    titleFont.setBold(true);
    lbTit->setFont(titleFont);
    lbTit->setTextFormat(Qt::PlainText);
    lbTit->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Command1 = new QPushButton(this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twipsRect(3864, 48, 360, 336));
    Command1->setIcon(QIcon(closeButtonPicture(Command1->height())));
    Command1->setIconSize(Command1->size() - QSize(4, 4));
    Command1->setFlat(true);
    Command1->setFocusPolicy(Qt::NoFocus);
    Command1->setAccessibleName(Translate(QStringLiteral("Cerrar")));
    Command1->setToolTip(Command1->accessibleName());
    connect(Command1, &QPushButton::clicked, this, &frmMsg::closeByButton);

    // The body sits in a disabled frame: it takes no input, but reads as
    // plain black text on yellow.
    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(0, 492, 4356, 888));
    Frame1->setFrameShape(QFrame::NoFrame);
    QPalette body = Frame1->palette();
    // Frame1 is disabled, so the Disabled group is the one drawn; the other two give the same look
    // in any state.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        body.setColor(group, QPalette::Window, kLightYellow);
        body.setColor(group, QPalette::Base, kLightYellow);
        body.setColor(group, QPalette::Text, Qt::black);
    }
    Frame1->setPalette(body);
    Frame1->setAutoFillBackground(true);
    Frame1->setEnabled(false);

    Text = new QPlainTextEdit(Frame1);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setGeometry(twipsRect(0, 0, 4320, 732));
    Text->setReadOnly(true);
    Text->setFrameShape(QFrame::NoFrame);
    Text->setFocusPolicy(Qt::NoFocus);
    Text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text->setPalette(body);
    Text->setAccessibleName(Translate(QStringLiteral("Mensaje")));
}

// Modes 1 and 3 start from full transparency at level 0, and the fade-in ends on the twentieth 20
// ms tick, about 400 ms, at kPopupOpacity. Mode 2 shows the window at 255, so its first fade-out
// step drops straight to 200.
void frmMsg::DialogAction(int dlgEffectsMethod)
{
    switch (dlgEffectsMethod) {
    case 1:
    case 3:
        m_layered = true;
        applyOpacity(0); // a layered window shows nothing until the fade gives it opacity
        m_fadeMode = FadeMode::In;
        Timer1->start(kFadeStepMs);
        if (dlgEffectsMethod == 3)
            m_fadeOutOnClose = true;
        break;
    case 2:
        m_fadeOutOnClose = true;
        m_layered = true;
        applyOpacity(255);
        break;
    default:
        break;
    }
}

// The title was shown whole when its lines, rejoined with single spaces, equal it. An elided last
// line or a run of spaces at a wrap makes them differ, and the tooltip then carries the title in
// full.
void frmMsg::setTitle(const QString &title)
{
    const QString shown = titleLines(title, lbTit->font(), lbTit->size());
    lbTit->setText(shown);
    const bool whole = QString(shown).replace(u'\n', u' ') == title;
    lbTit->setToolTip(whole ? QString() : title);
    lbTit->setAccessibleName(title);
    setAccessibleName(title);
}

void frmMsg::setMessage(int codigo, const QString &detmsg)
{
    m_codigo = codigo;
    Text->setPlainText(detmsg);
    setAccessibleDescription(detmsg);
}

// With no free slot, m_txp is 0 and m_holdsSlot is false, so releaseSlot later frees nothing.
// popupPosition then puts the pop-up at the base position, over slot 1's pop-up.
void frmMsg::takeSlot()
{
    m_txp = m_board.takeFreeSlot();
    m_holdsSlot = m_txp != 0;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(popupPosition(screen->geometry(), screen->availableGeometry(), m_txp));
}

void frmMsg::showWithoutActivating()
{
    show();
    raise();
    // On a screen too low for five the slots overlap: the pop-ups below this
    // one come back over it, lowest last, so that every header stays whole.
    QList<frmMsg *> below;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *popup = qobject_cast<frmMsg *>(window);
        if (popup && popup != this && popup->isVisible() && popup->m_holdsSlot
            && popup->m_txp < m_txp)
            below << popup;
    }
    // Highest slot first, so the lowest ends on top. With this pop-up in slot 4 and others in
    // slots 1 and 3, slot 3 is raised, then slot 1.
    std::sort(below.begin(), below.end(),
              [](const frmMsg *a, const frmMsg *b) { return a->m_txp > b->m_txp; });
    for (frmMsg *popup : std::as_const(below))
        popup->raise();
    // A screen reader announces it as it would a message box.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void frmMsg::closeByButton()
{
    requestClose(CloseOrigin::Button);
}

void frmMsg::closeByIcon()
{
    requestClose(CloseOrigin::Icon);
}

void frmMsg::closeByLifetime()
{
    requestClose(CloseOrigin::Lifetime);
}

// The origin is stored before close() for closeEvent's acknowledgement test. A close from anywhere
// else keeps the last origin set, which is Other by default.
void frmMsg::requestClose(CloseOrigin origin)
{
    m_closeOrigin = origin;
    close();
}

// A fade-out ignores this close, so the window stays while Timer1 fades it. fadeTick then sets
// m_finalUnload and closes again, and that close is accepted at the top, which deletes the window.
void frmMsg::closeEvent(QCloseEvent *event)
{
    if (m_finalUnload) {
        event->accept();
        return;
    }
    // Every way of closing lowers the count once and frees the place at once,
    // so the next message can take it while this one fades.
    lowerCountOnce();
    releaseSlot();
    Timer2->stop();
    if (m_closeOrigin == CloseOrigin::Button && !m_acknowledged) {
        m_acknowledged = true;
        raiseEstado(m_codigo, EstadoStep::Acknowledged);
    }
    if (!m_fadeOutOnClose) {
        event->accept();
        return;
    }
    event->ignore();
    m_fadeMode = FadeMode::Out;
    Timer1->start(kFadeStepMs);
}

void frmMsg::fadeTick()
{
    // After the first fade-out tick, another close is accepted at once instead of restarting the
    // fade.
    if (m_fadeMode == FadeMode::Out)
        m_fadeOutOnClose = false;
    const FadeStep step = nextFadeStep(m_fadeLevel, m_fadeMode);
    m_fadeLevel = step.level;
    if (!step.finished) {
        applyOpacity(step.opacity);
        return;
    }
    Timer1->stop();
    if (m_fadeMode == FadeMode::In) {
        applyOpacity(step.opacity);
    } else {
        m_finalUnload = true;
        close();
    }
}

void frmMsg::applyOpacity(int alpha)
{
    m_opacity = alpha;
    setWindowOpacity(alpha / 255.0);
}

void frmMsg::lowerCountOnce()
{
    if (m_counted)
        return;
    m_counted = true;
    m_board.OpenPopups = qMax(0, m_board.OpenPopups - 1);
}

void frmMsg::releaseSlot()
{
    if (!m_holdsSlot)
        return;
    m_holdsSlot = false;
    m_board.freeSlot(m_txp);
}

void frmMsg::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The fixed single border.
    QPainter p(this);
    p.setPen(QColor(64, 64, 64));
    // A one-pixel pen draws a rectangle one pixel wider and taller than the one given, so
    // shrinking it keeps the right and bottom edges inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool frmMsg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image && event->type() == QEvent::MouseButtonRelease) {
        closeByIcon();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
