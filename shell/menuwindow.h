#pragma once

#include <QWidget>

class QMenu;

// The tray menu as a small window, for a desktop that shows no tray: a
// button for each entry of the menu, in its order, shown and enabled as the
// entry is, and choosing it as choosing the entry. Its close button only
// minimizes it; the program ends through the menu's exit entry.
class MenuWindow : public QWidget
{
    Q_OBJECT
public:
    MenuWindow(QMenu *menu, const QString &title);

    // Lets the window close for good and closes it (the program is ending).
    void release();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_released = false;
};
