#include "shell/menuwindow.h"

#include "shell/shelllog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

MenuWindow::MenuWindow(QMenu *menu, const QString &title)
{
    setObjectName(QStringLiteral("menuwindow"));
    setWindowTitle(title);
    // Only the menu's exit entry ends the program, never this window's close.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        QWidget *item = nullptr;
        if (action->isSeparator()) {
            auto *line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            item = line;
        } else {
            // The entry's text: "&&" shows a plain "&" on a button as in a menu.
            auto *button = new QPushButton(action->icon(), action->text(), this);
            button->setFlat(true);
            button->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
            button->setEnabled(action->isEnabled());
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
        connect(action, &QAction::visibleChanged, item,
                [item, action] { item->setVisible(action->isVisible()); });
        layout->addWidget(item);
    }
    layout->addStretch();
    adjustSize();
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
