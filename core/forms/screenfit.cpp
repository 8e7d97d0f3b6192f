/*
 * Places forms on their screen and gives an oversized form a scroll area. When the designed size
 * overflows the available area, fitToScreen moves each child widget that is not a window into a
 * new content widget, keeping its geometry and hidden state. It fixes that content at the designed
 * size, shrinks the form to the area and fills it with the scroll area. placeWithin then gives the
 * form's position, and a focus hook keeps the focused control scrolled into view.
 */
#include "core/forms/screenfit.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

QPoint placeWithin(const QRect &area, const QSize &size)
{
    // Half the spare room centres the window, and negative spare room is clamped to 0. Example: a
    // 1200-wide window in an 800-wide area at x=0 goes to x=0, not -200.
    const int x = area.left() + std::max(0, (area.width() - size.width()) / 2);
    const int y = area.top() + std::max(0, (area.height() - size.height()) / 2);
    return {x, y};
}

QScrollArea *fitToScreen(QWidget *form)
{
    const QScreen *screen = form->screen();
    if (!screen)
        return nullptr;
    const QRect area = screen->availableGeometry();
    const QSize designed = form->size();
    QScrollArea *scroll = nullptr;
    if (designed.width() > area.width() || designed.height() > area.height()) {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("formContent"));
        // The list is copied first because reparenting removes each control from the form's
        // children while the loop runs.
        const QObjectList children = form->children();
        for (QObject *child : children) {
            auto *control = qobject_cast<QWidget *>(child);
            if (!control || control->isWindow())
                continue;
            const QRect geometry = control->geometry();
            // The hidden state is read before setParent because a reparented widget becomes
            // hidden. Afterwards only controls that were explicitly hidden stay hidden.
            const bool hidden = control->isHidden();
            control->setParent(content);
            control->setGeometry(geometry);
            control->setVisible(!hidden);
        }
        content->setFixedSize(designed);

        scroll = new QScrollArea(form);
        scroll->setObjectName(QStringLiteral("formScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        // Tab moves between the controls, never onto the scroll area itself;
        // the area scrolls to whichever control takes the focus.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidget(content);
        // Each side shrinks only where it overflows: a 1000x600 design in a 1280x500 area gives a
        // 1000x500 window.
        form->setFixedSize(std::min(designed.width(), area.width()),
                           std::min(designed.height(), area.height()));
        scroll->setGeometry(form->rect());
        // scroll is the connection's context, so the hook ends when the scroll area is destroyed.
        // Focus moving to a widget outside this content is ignored.
        QObject::connect(qApp, &QApplication::focusChanged, scroll,
                         [scroll](QWidget *, QWidget *now) {
                             if (now && scroll->widget() && scroll->widget()->isAncestorOf(now))
                                 scroll->ensureWidgetVisible(now, 0, 0);
                         });
    }
    // This runs whether or not the form overflowed, so a form that fits is still centred.
    form->move(placeWithin(area, form->size()));
    return scroll;
}
