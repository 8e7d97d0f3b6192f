#include "shell/programend.h"

#include "shell/shelllog.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

bool g_endAsked = false; // the program's own end came

// Watches windows going away and ends the program after the last one.
class ProgramEndWatcher : public QObject
{
public:
    explicit ProgramEndWatcher(std::function<void()> endProgram)
        : QObject(qApp)
        , m_endProgram(std::move(endProgram))
    {
        qApp->installEventFilter(this);
    }

    void check()
    {
        if (m_done || anyWindowRemains())
            return;
        m_done = true;
        qApp->removeEventFilter(this);
        qCInfo(lcShell) << "no window left; the program ends";
        const auto endProgram = m_endProgram;
        deleteLater();
        endProgram();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::Destroy:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
                QPointer<ProgramEndWatcher> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (self)
                        self->check();
                });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<void()> m_endProgram;
    bool m_done = false;
};

} // namespace

bool anyWindowRemains()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            continue;
        // The X11 tray icon is a small window of its own.
        if (window->inherits("QSystemTrayIconSys"))
            continue;
        return true;
    }
    return false;
}

void endWhenNoWindowRemains(std::function<void()> endProgram)
{
    if (!endProgram)
        endProgram = [] {
            // Before the main loop runs (the main form's load waits on the
            // web service) quit() does nothing: the loop must not start then.
            g_endAsked = true;
            QCoreApplication::quit();
        };
    auto *watcher = new ProgramEndWatcher(std::move(endProgram));
    watcher->check();
}

int runUntilProgramEnds()
{
    if (g_endAsked) {
        qCInfo(lcShell) << "the program was ended before its main loop ran";
        return 0;
    }
    return QApplication::exec();
}
