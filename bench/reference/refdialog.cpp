// The start-up reference: the least a Qt program does to show a login
// dialog with three fields.
#include "bench/support/loginsize.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

// Builds a fixed-size dialog with two drop-downs and a password field in a form layout, wires OK
// and Cancel to accept and reject, and runs it modally; the process exits 0 when the dialog is
// accepted and 1 otherwise.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Talmeno"));
    dialog.setFixedSize(bench::kLoginWidth, bench::kLoginHeight);
    // The layout takes the dialog as parent, and each widget added by addRow is reparented to the
    // dialog, so all of them are freed with it.
    auto *form = new QFormLayout(&dialog);
    auto *company = new QComboBox;
    company->addItems({QStringLiteral("Comercial Andina S.A."), QStringLiteral("Segunda S.A.")});
    auto *user = new QComboBox;
    user->addItem(QStringLiteral("Administrador"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Empresa:"), company);
    form->addRow(QStringLiteral("Usuario:"), user);
    form->addRow(QStringLiteral("Contraseña:"), password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Focus starts in the password field, so typed text lands there.
    password->setFocus();
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
