#pragma once

#include <QWidget>

class QMenu;
class QScrollArea;

// The tray menu as a small window, for a desktop that shows no tray: a
// button for each entry of the menu, in its order, shown and enabled as the
// entry is, and choosing it as choosing the entry. Enter and Space both
// choose the entry that has the focus, which is marked. The entries up to
// the menu's last separator scroll when the screen is too small for them;
// those after it (the exit) stay in view below them. The window fits the
// available area of its screen. Its close button only minimizes it; the
// program ends through the menu's exit entry.
class MenuWindow : public QWidget
{
    Q_OBJECT
public:
    MenuWindow(QMenu *menu, const QString &title);

    // Lets the window close for good and closes it (the program is ending).
    void release();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeItem(QAction *action, QWidget *parent);
    void fitToScreen();

    QScrollArea *m_list = nullptr;
    bool m_released = false;
};
