#include "shell/menuwindow.h"

#include "core/forms/screenfit.h"
#include "shell/shelllog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// A flat look, with the entry that has the keyboard focus plainly marked.
const char kEntryStyle[] = "QPushButton { text-align: left; padding: 3px 8px;"
                           " border: 2px solid transparent; }"
                           "QPushButton:focus { border-color: palette(highlight);"
                           " background-color: palette(midlight); }"
                           "QPushButton:hover { background-color: palette(midlight); }";

} // namespace

MenuWindow::MenuWindow(QMenu *menu, const QString &title)
{
    setObjectName(QStringLiteral("menuwindow"));
    setWindowTitle(title);
    // Only the menu's exit entry ends the program, never this window's close.
    setAttribute(Qt::WA_QuitOnClose, false);
    setStyleSheet(QString::fromLatin1(kEntryStyle));

    auto *entries = new QWidget;
    entries->setObjectName(QStringLiteral("entries"));
    auto *listLayout = new QVBoxLayout(entries);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("menulist"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::NoFocus); // Tab goes from entry to entry

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->addWidget(m_list, 1);

    const QList<QAction *> actions = menu->actions();
    qsizetype lastSeparator = -1;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions.at(i)->isSeparator())
            lastSeparator = i;
    }
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const bool listed = i < lastSeparator;
        QWidget *item = makeItem(actions.at(i), listed ? entries : this);
        if (listed)
            listLayout->addWidget(item);
        else
            layout->addWidget(item);
    }
    listLayout->addStretch();
    m_list->setWidget(entries);
    fitToScreen();
}

QWidget *MenuWindow::makeItem(QAction *action, QWidget *parent)
{
    QWidget *item = nullptr;
    if (action->isSeparator()) {
        auto *line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        item = line;
    } else {
        // The entry's text: "&&" shows a plain "&" on a button as in a menu.
        auto *button = new QPushButton(action->icon(), action->text(), parent);
        button->setEnabled(action->isEnabled());
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
        });
        item = button;
    }
    item->setObjectName(action->objectName());
    // A hidden entry (a module without rights) has no place here either.
    item->setVisible(action->isVisible());
    connect(action, &QAction::visibleChanged, this, [this, item, action] {
        item->setVisible(action->isVisible());
        fitToScreen();
    });
    return item;
}

void MenuWindow::fitToScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    // The whole list if the screen has room for it, else as much as it has.
    QWidget *entries = m_list->widget();
    const QSize listed = entries ? entries->sizeHint() : QSize();
    m_list->setMinimumSize(listed.width() + m_list->verticalScrollBar()->sizeHint().width(),
                           listed.height());
    const QSize whole = sizeHint();
    m_list->setMinimumHeight(0);
    // The window manager's frame, once the window has one, takes room too.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect area = screen->availableGeometry().marginsRemoved(frame);
    const QSize size(std::min(whole.width(), area.width()),
                     std::min(whole.height(), area.height()));
    resize(size);
    if (!isVisible() || !screen->availableGeometry().contains(frameGeometry()))
        move(placeWithin(area, size) - QPoint(frame.left(), frame.top()));
}

void MenuWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitToScreen();
}

bool MenuWindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn && m_list->widget()
        && m_list->widget()->isAncestorOf(button)) {
        // The list follows the keyboard however the focus came.
        m_list->ensureWidgetVisible(button, 0, 0);
    } else if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // As Space does: the entry is chosen once the key's press is shown.
            button->animateClick();
            return true;
        case Qt::Key_Down:
            focusNextChild(); // as in a menu
            return true;
        case Qt::Key_Up:
            focusPreviousChild();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MenuWindow::release()
{
    m_released = true;
    close();
}

void MenuWindow::closeEvent(QCloseEvent *event)
{
    if (m_released) {
        event->accept();
        return;
    }
    // The window is the program's only way to its menu: keep it, out of the way.
    event->ignore();
    qCInfo(lcShell) << "the menu window is minimized; \"Salida del Sistema\" ends the program";
    showMinimized();
}
