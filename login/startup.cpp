#include "login/startup.h"

#include "base/translate.h"
#include "core/auditlog.h"
#include "core/errorreport.h"
#include "core/forms/formfont.h"
#include "core/forms/screenfit.h"
#include "core/forms/storedpicture.h"
#include "core/forms/titlepanel.h"
#include "core/forms/topmost.h"
#include "core/forms/twips.h"
#include "core/session.h"
#include "core/startup.h"
#include "login/lastlogin.h"
#include "login/loginlog.h"
#include "talmeno_version.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <utility>

startup::startup(QWidget *parent)
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("startup"));
    buildControls();
    load();
}

void startup::buildControls()
{
    setFixedSize(twipsToPixels(7980), twipsToPixels(4905));
    setFont(formFont(QStringLiteral("Tahoma"), 8.25, true));

    SSP1 = makeTitlePanel(this, 7605, 930);

    Label1 = new QLabel(QStringLiteral("System Version"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(formFont(QStringLiteral("Arial"), 9, true));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(SSP1->x(), twipsToPixels(1140), twipsToPixels(7605), twipsToPixels(285));

    CiaLogo = new QLabel(this);
    CiaLogo->setObjectName(QStringLiteral("CiaLogo"));
    CiaLogo->setScaledContents(true);
    CiaLogo->setFrameShape(QFrame::Box);
    CiaLogo->setGeometry(SSP1->x(), twipsToPixels(2280), twipsToPixels(2532), twipsToPixels(1656));

    frlog = new QFrame(this);
    frlog->setObjectName(QStringLiteral("frlog"));
    frlog->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frlog->setGeometry(twipsToPixels(2880), twipsToPixels(1560), twipsToPixels(4900),
                       twipsToPixels(3120));

    const QFont labelFont = formFont(QStringLiteral("Arial"), 8.25, false);
    const auto makeLabel = [&](const char *name, const QString &text, int top) {
        auto *label = new QLabel(text, frlog);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(labelFont);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(twipsToPixels(120), top, twipsToPixels(1200), twipsToPixels(315));
        return label;
    };
    Label3 = makeLabel("Label3", QStringLiteral("Empresa:"), twipsToPixels(240));
    Label4 = makeLabel("Label4", QStringLiteral("Usuario:"), twipsToPixels(720));
    Label5 = makeLabel("Label5", QStringLiteral("Contraseña:"), twipsToPixels(1200));

    cbcia = new QComboBox(frlog);
    cbcia->setObjectName(QStringLiteral("cbcia"));
    cbcia->setGeometry(twipsToPixels(1440), twipsToPixels(225), twipsToPixels(3300),
                       twipsToPixels(345));

    cbusr = new QComboBox(frlog);
    cbusr->setObjectName(QStringLiteral("cbusr"));
    cbusr->setGeometry(twipsToPixels(1440), twipsToPixels(705), twipsToPixels(3300),
                       twipsToPixels(345));

    Userpwd = new QLineEdit(frlog);
    Userpwd->setObjectName(QStringLiteral("Userpwd"));
    Userpwd->setEchoMode(QLineEdit::Password);
    Userpwd->setMaxLength(15);
    Userpwd->setFont(formFont(QStringLiteral("Courier New"), 8.25, true));
    Userpwd->setGeometry(twipsToPixels(1440), twipsToPixels(1185), twipsToPixels(1980),
                         twipsToPixels(345));
    // "*" as the password character, as the suite's forms show it
    Userpwd->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    UsrLogo = new QLabel(frlog);
    UsrLogo->setObjectName(QStringLiteral("UsrLogo"));
    UsrLogo->setScaledContents(true);
    UsrLogo->setFrameShape(QFrame::Box);
    UsrLogo->setGeometry(twipsToPixels(3720), twipsToPixels(1185), twipsToPixels(1020),
                         twipsToPixels(1035));

    cmdopc = new QPushButton(QStringLiteral("Aceptar"), frlog);
    cmdopc->setObjectName(QStringLiteral("cmdopc"));
    cmdopc->setDefault(true);
    // Framed in the highlight colour as the button Enter presses; with the
    // focus the frame darkens and the face lightens, so the keyboard shows.
    cmdopc->setStyleSheet(QStringLiteral(
        "QPushButton { border: 2px solid palette(mid); border-radius: 3px;"
        " background-color: palette(button); padding: 2px 8px; }"
        "QPushButton:default { border-color: palette(highlight); }"
        "QPushButton:focus { border-color: palette(shadow); background-color: palette(light); }"
        "QPushButton:pressed { background-color: palette(mid); }"));
    cmdopc->setGeometry(twipsToPixels(1440), twipsToPixels(2400), twipsToPixels(1980),
                        twipsToPixels(435));

    setTabOrder(cbcia, cbusr);
    setTabOrder(cbusr, Userpwd);
    setTabOrder(Userpwd, cmdopc);

    // A screen reader names each control by the label beside it.
    Label3->setBuddy(cbcia);
    Label4->setBuddy(cbusr);
    Label5->setBuddy(Userpwd);
    CiaLogo->setAccessibleName(Translate(QStringLiteral("Logotipo de la empresa")));
    UsrLogo->setAccessibleName(Translate(QStringLiteral("Foto del usuario")));

    // Key preview: the form sees every key before its controls do.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);

    connect(cbcia, &QComboBox::currentIndexChanged, this, [this] { companySelected(); });
    connect(cbusr, &QComboBox::currentIndexChanged, this, [this] { userSelected(); });
    connect(cmdopc, &QPushButton::clicked, this, [this] { cmdopcClicked(); });
    fitToScreen(this);
}

void startup::load()
{
    const QString product = QString::fromLatin1(talmeno::version::productName);
    Label1->setText(versionLine(product, AppParams.AppVer));
    setWindowTitle(product + QStringLiteral(" - ")
                   + Translate(QStringLiteral("Ingreso al Sistema")));
    AppParams.SysVer = versionWithoutProduct(Label1->text(), product);

    m_filling = true;
    const QList<CompanyEntry> companies = loginCompanies();
    for (const CompanyEntry &company : companies) {
        // A long name is elided on screen; the whole one shows on hovering.
        cbcia->addItem(company.apocia, QStringList {company.codcia, company.nomcia});
        cbcia->setItemData(cbcia->count() - 1, company.apocia, Qt::ToolTipRole);
    }
    qCInfo(lcLogin) << companies.size() << "companies listed for the login";

    // No input until the first activation has filled the users of the
    // first company, which waits for the form to be drawn.
    frlog->setEnabled(false);

    Label3->setText(Translate(QStringLiteral("Empresa:")));
    Label4->setText(Translate(QStringLiteral("Usuario:")));
    Label5->setText(Translate(QStringLiteral("Contraseña:")));
    cmdopc->setText(Translate(QStringLiteral("Aceptar")));
}

bool startup::run()
{
    return exec() == QDialog::Accepted;
}

bool startup::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        activate();
    return QDialog::event(event);
}

void startup::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (std::exchange(m_drawn, true))
        return;
    // Once the form is on the screen, the user list and the pictures come
    // (their queries no longer hold its first drawing back), then what
    // start-up left for later, while the user reads it.
    QTimer::singleShot(0, this, [this] {
        if (m_filling)
            firstActivation();
        finishDeferredStartup();
    });
}

void startup::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Not every window system activates a new window; the lists fill once
    // the form is drawn anyway.
    activate();
}

void startup::activate()
{
    SetTopmost(this);
    if (m_filling && m_drawn)
        firstActivation();
}

void startup::firstActivation()
{
    if (cbcia->count() == 1)
        cbcia->setEnabled(false);
    if (cbcia->count() == 0) {
        qCWarning(lcLogin) << "no company to sign in to";
        ErrInfo.ErrNum = 8855;
        ErrInfo.ErrPrc = objectName();
        ErrInfo.ErrMod = QStringLiteral("validacia");
        ReportError();
    }
    cbcia->setCurrentIndex(cbcia->count() > 0 ? 0 : -1);
    Userpwd->clear();
    m_filling = false;
    frlog->setEnabled(true); // a list disabled above for its single entry stays so
    Userpwd->setFocus();
    companySelected();
}

void startup::companySelected()
{
    if (m_filling)
        return;
    const QStringList keys = cbcia->currentData().toStringList();
    m_codcia = keys.value(0);

    showPicture(CiaLogo, companyPicture(m_codcia));

    m_usersFilling = true;
    cbusr->clear();
    // A user of the previous company must not sign in to this one.
    m_userid.clear();
    UsrLogo->hide();
    const QString lastUser = readLastUser();
    const QList<UserEntry> users = companyUsers(m_codcia);
    for (const UserEntry &user : users) {
        cbusr->addItem(user.usrnom, user.userid);
        cbusr->setItemData(cbusr->count() - 1, user.usrnom, Qt::ToolTipRole);
    }
    cbusr->setEnabled(users.size() != 1);

    if (users.isEmpty()) {
        m_usersFilling = false;
        qCWarning(lcLogin) << "company" << m_codcia << "has no users";
        if (cbcia->count() == 1) {
            ErrInfo.ErrNum = 8856;
            ErrInfo.ErrPrc = objectName();
            ErrInfo.ErrMod = QStringLiteral("usercia");
            ReportError();
        }
        return;
    }
    cbusr->setCurrentIndex(preselectedUser(users, lastUser));
    m_usersFilling = false;
    userSelected();
}

void startup::userSelected()
{
    if (m_usersFilling || cbusr->currentIndex() < 0)
        return;
    m_userid = cbusr->currentData().toString();
    showPicture(UsrLogo, userPicture(m_userid));
}

void startup::showPicture(QLabel *target, const std::optional<QByteArray> &bytes)
{
    const QPixmap pixmap = bytes ? storedPicture(*bytes) : QPixmap();
    if (pixmap.isNull()) {
        if (bytes)
            qCInfo(lcLogin) << "unreadable picture for" << target->objectName();
        target->clear();
        target->hide();
        return;
    }
    target->setPixmap(pixmap);
    target->show();
}

void startup::cmdopcClicked()
{
    // The check waits on the web service in a local event loop: a second
    // click or Esc meanwhile must not start another check or leave, and the
    // lists and the password take no input until it is over.
    if (m_checking)
        return;
    m_checking = true;
    const auto clearChecking = qScopeGuard([this] { m_checking = false; });
    const QPointer<QWidget> focused = focusWidget();
    frlog->setEnabled(false);
    // The choices as they stand at the press, whatever happens during the wait.
    const QString userid = m_userid;
    const QString codcia = m_codcia;
    const QString nomcia = cbcia->currentData().toStringList().value(1);
    const QString typed = Userpwd->text();
    const PasswordCheck::Result result = m_check.submit(userid, codcia, nomcia, typed);
    frlog->setEnabled(true); // a list disabled for its single entry stays so
    if (focused)
        focused->setFocus();
    switch (result) {
    case PasswordCheck::Result::Admitted:
        accept();
        return;
    case PasswordCheck::Result::Failed:
        return;
    case PasswordCheck::Result::Wrong:
        break;
    }
    Userpwd->clear();
    Userpwd->setFocus();
    QMessageBox box(QMessageBox::Critical, Translate(QStringLiteral("Mensaje del Sistema")),
                    Translate(QStringLiteral("Contraseña incorrecta")),
                    QMessageBox::Retry | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("wrongPassword"));
    box.setDefaultButton(QMessageBox::Retry);
    box.setEscapeButton(QMessageBox::Cancel);
    const bool retry = box.exec() == QMessageBox::Retry;
    if (m_check.answerWrong(retry) == PasswordCheck::Decision::Exit)
        done(QDialog::Rejected);
}

void startup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool startup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        leave();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void startup::reject()
{
    // Closing the form without signing in must not let start-up go on.
    leave();
}

void startup::leave()
{
    if (!isVisible() || m_checking)
        return;
    qCInfo(lcLogin) << "the login was left";
    writeAudit(QStringLiteral("Main Exit"));
    done(QDialog::Rejected);
}
