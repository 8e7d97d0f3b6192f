#pragma once

#include <QDialog>

class QLabel;

// The small "please wait" box shown during start-up and while a module starts.
class frmwait : public QDialog
{
    Q_OBJECT
public:
    explicit frmwait(QWidget *parent = nullptr);

    // Sets the caption of lbinfo and repaints at once: the caller does not
    // return to the event loop before its next step.
    void setInfo(const QString &caption);
    QString info() const;

private:
    QLabel *m_lbinfo;
};
