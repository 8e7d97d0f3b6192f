#pragma once

#include "services/notify/popupfade.h"

#include <QWidget>

#include <chrono>

class QFont;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
struct PopupBoard;

// A title laid out in lines that fit box in font; when they are more than
// the box holds, the last one that fits ends in an ellipsis.
QString titleLines(const QString &title, const QFont &font, const QSize &box);

// The notification pop-up: a small light-green window above the taskbar that
// never takes the focus, with the message's title line, its text, an icon
// and a close button. It closes by its button (which acknowledges the
// message), a click on its icon, or after its lifetime (one minute); closing
// frees its place at once and fades it out.
class frmMsg : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLifetime {60000};

    // The form's load: builds it and places it at the base position on the
    // primary screen. board must outlive the pop-up.
    explicit frmMsg(PopupBoard &board, std::chrono::milliseconds lifetime = kLifetime,
                    QWidget *parent = nullptr);
    ~frmMsg() override;

    // 1: fade in; 2: fade out on close, fully opaque now; 3: both; other
    // values do nothing.
    void DialogAction(int dlgEffectsMethod);

    // The title in the header, elided when too long, with the whole text
    // as its tooltip and the pop-up's accessible name.
    void setTitle(const QString &title);
    void setMessage(int codigo, const QString &detmsg);
    int codigo() const { return m_codigo; }

    // Takes the first free slot and moves there; with none free it stays at
    // the base position with slot 0.
    void takeSlot();
    int slot() const { return m_txp; }

    // Shows the window without activating it, above other windows.
    void showWithoutActivating();

    // The opacity last applied, 0 to 255; 255 until the window is layered.
    int opacity() const { return m_opacity; }
    bool isLayered() const { return m_layered; }
    bool fadeOutOnClose() const { return m_fadeOutOnClose; }
    FadeMode fadeMode() const { return m_fadeMode; }
    int fadeLevel() const { return m_fadeLevel; }

    QLabel *Image = nullptr;
    QLabel *lbTit = nullptr;
    QPushButton *Command1 = nullptr;
    QFrame *Frame1 = nullptr;
    QPlainTextEdit *Text = nullptr;
    QTimer *Timer1 = nullptr; // the fade, every 20 ms
    QTimer *Timer2 = nullptr; // the lifetime

public slots:
    void closeByButton(); // acknowledges the message
    void closeByIcon();
    void closeByLifetime();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class CloseOrigin { Other, Button, Icon, Lifetime };

    void buildControls();
    void requestClose(CloseOrigin origin);
    void fadeTick();
    void applyOpacity(int alpha);
    void lowerCountOnce();
    void releaseSlot();

    PopupBoard &m_board;
    int m_codigo = 0;
    int m_txp = 0; // the slot number; 0 while it has none
    bool m_holdsSlot = false;
    bool m_counted = false; // OpenPopups already lowered for this pop-up
    bool m_acknowledged = false;
    bool m_finalUnload = false;
    CloseOrigin m_closeOrigin = CloseOrigin::Other;

    int m_fadeLevel = 0;
    FadeMode m_fadeMode = FadeMode::In;
    bool m_fadeOutOnClose = false;
    bool m_layered = false;
    int m_opacity = 255;
};
