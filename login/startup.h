#pragma once

#include "login/logindata.h"
#include "login/passwordcheck.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The login form: company, user and password. Constructing it runs its
// load (the company list); run() shows it modally.
class startup : public QDialog
{
    Q_OBJECT

public:
    explicit startup(QWidget *parent = nullptr);

    // Shows the form modally. True once a user has signed in; false when
    // the program must end (Esc, Cancel, the attempt limit).
    bool run();

    const PasswordCheck &passwordCheck() const { return m_check; }

    // True once the first activation has filled the user list and the form
    // takes input; until the form is first drawn it does not.
    bool ready() const { return !m_filling; }

public slots:
    void reject() override; // Esc and any other way of leaving: the program ends

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void load();
    void activate();
    void firstActivation();
    void companySelected();
    void userSelected();
    void cmdopcClicked();
    void showPicture(QLabel *target, const std::optional<QByteArray> &bytes);
    void leave();

    QLabel *Label1 = nullptr;
    QFrame *SSP1 = nullptr;
    QLabel *CiaLogo = nullptr;
    QFrame *frlog = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QComboBox *cbcia = nullptr;
    QComboBox *cbusr = nullptr;
    QLineEdit *Userpwd = nullptr;
    QLabel *UsrLogo = nullptr;
    QPushButton *cmdopc = nullptr;

    QString m_codcia;
    QString m_userid;
    PasswordCheck m_check;
    bool m_filling = false; // the form's tag "S": selection events do nothing
    bool m_usersFilling = false; // the same for cbusr alone
    bool m_checking = false; // a password check is under way
    bool m_drawn = false;
};
