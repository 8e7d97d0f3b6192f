/*
 * Shows the form only under a widget application and gives expandFile a progress call that
 * repaints it at most every 100 ms.
 */
#include "update/forms/unpacking.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {
constexpr qint64 kRepaintMs = 100;
} // namespace

std::unique_ptr<frmupdate> showUnpackingForm()
{
    // Without a QApplication there can be no widgets, so the result is null.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return nullptr;
    auto form = std::make_unique<frmupdate>();
    form->show();
    form->repaint();
    return form;
}

std::function<void()> repaintNowAndThen(frmupdate *form)
{
    if (!form)
        return {};
    // Copies of the returned function share this clock. Calls at 30, 60 and 110 ms repaint only at
    // 110.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // form is held as a raw pointer, so it must outlive every copy of the function.
    return [form, clock] {
        if (clock->elapsed() >= kRepaintMs) {
            form->repaint();
            clock->restart();
        }
    };
}
