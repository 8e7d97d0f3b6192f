#pragma once

#include <QDialog>
#include <QList>
#include <QUrl>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableWidget;

// The support information form: the vendor's contact data and links, the
// database server, the operating system, the workstation, and the suite's
// modules with their pictures. It only reads.
class sopinfo : public QDialog
{
    Q_OBJECT

public:
    explicit sopinfo(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // sopinfoform.cpp: the controls.
    void buildControls();
    void buildContactFrame();
    void buildDatabaseFrame();
    void buildEnvironmentFrame();
    void buildModuleFrame();

    // sopinfo.cpp: what they show (read through supportdata.h) and how they behave.
    void load();
    void fillContact();
    void fillEnvironment();
    void fillDatabase();
    void fillModules();
    void activate();
    void showModulePicture();

    QUrl linkTarget(QObject *control) const;
    void openLink(QObject *control);
    void panelMouseMove();
    void linkMouseMove(QLabel *link);

    QGroupBox *frmsup = nullptr;
    QLabel *lbdir = nullptr;
    QLabel *lbtelef = nullptr;
    QLabel *lbtelfax = nullptr;
    QLabel *lbmov = nullptr;
    QLabel *Label4 = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *lbwww = nullptr;
    QLabel *lbventas = nullptr;
    QLabel *lbsup = nullptr;
    QLabel *lbsup2 = nullptr;
    QLabel *yt = nullptr;
    QLabel *ins = nullptr;
    QLabel *tw = nullptr;
    QLabel *fb = nullptr;
    QLabel *logo = nullptr;

    QGroupBox *frmdb = nullptr;
    QFrame *frminf1 = nullptr;
    QFrame *frminf2 = nullptr;
    QLabel *lbdbver = nullptr;
    QLabel *lbdbos = nullptr;
    QLabel *lbdbtipo = nullptr;
    QLabel *lbdbssl = nullptr;
    QLabel *lbdbsis = nullptr;
    QLabel *lbdbemp = nullptr;
    QLabel *dblogo = nullptr;

    QFrame *frmenv = nullptr;
    QLineEdit *txsoplat = nullptr;
    QLineEdit *txsover = nullptr;
    QLineEdit *txsobl = nullptr;
    QLineEdit *txmach = nullptr;
    QLineEdit *txuser = nullptr;

    QGroupBox *frmmod = nullptr;
    QTableWidget *VSmod = nullptr;
    QLabel *modlogo = nullptr;

    QList<QLabel *> m_links; // lbwww, lbventas, lbsup, lbsup2
    QString m_tag; // "S" from the load until the first activation
    bool m_linksBlack = false;
};
