#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QWidget;

// The small progress box of the update routines: a caption, a progress bar
// (pbar) and, in the same place, the unpacking indicator (ZlibTool1); only
// one of the two is shown at a time.
class frmupdate : public QDialog
{
    Q_OBJECT
public:
    explicit frmupdate(QWidget *parent = nullptr);

    // Shows the form without blocking, with pbar in place of ZlibTool1.
    void showProgress(int percent);
    // Sets the bar and paints at once: the caller keeps the event loop waiting.
    void setPercent(int percent);
    int percent() const;

    QProgressBar *pbar() const { return m_pbar; }
    QWidget *zlibTool() const { return m_zlibTool; }

private:
    QLabel *m_label1;
    QProgressBar *m_pbar;
    QWidget *m_zlibTool;
};
