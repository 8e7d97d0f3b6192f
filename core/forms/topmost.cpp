#include "core/forms/topmost.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

void SetTopmost(QWidget *window)
{
#ifdef Q_OS_WIN
    SetWindowPos(reinterpret_cast<HWND>(window->winId()), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
#else
    // Elsewhere the stays-on-top hint set when the window is made does the rest.
    window->raise();
#endif
}
