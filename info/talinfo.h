#pragma once

#include "info/aboutinfo.h"

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The About form: the program's name and version, a scrolling banner, and
// the way to the support information form.
class TalInfo : public QDialog
{
    Q_OBJECT

public:
    explicit TalInfo(QWidget *parent = nullptr);

    // Shows the About form modally and returns when it closes. While one is
    // open, a second call brings that one to the front instead.
    static void showAbout();
    // The About form that showAbout() has open, if any.
    static TalInfo *openForm();

    // Where the banner stands, in twips from the left of its frame.
    int bannerLeft() const { return m_scroll.left(); }

public slots:
    // One step of the banner; Timer1 calls it every 25 ms.
    void bannerTick();
    // "Soporte": the support information form, modally, above this one.
    void openSupport();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    bool previewKey(int key);
    void placeBanner();

    QFrame *SSP1 = nullptr;
    QLabel *lbmodinf = nullptr;
    QFrame *Frame = nullptr;
    QFrame *frb = nullptr;
    QLabel *img = nullptr;
    QTimer *Timer1 = nullptr;
    QPushButton *cmdinfo = nullptr;
    QPushButton *opc1 = nullptr;
    BannerScroll m_scroll;
};
