// Stand-in for the suite's module programs in the demo environment: shows
// which module was started, for whom and in which company. With
// TALMENO_DEMO_MODULE_LOG set it appends its start parameter (as given and
// decoded) to that file and ends without a window, for scripted runs.
#include "base/textcodec.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString name = QFileInfo(QApplication::applicationFilePath()).completeBaseName();
    const QString code = QRegularExpression(QStringLiteral("(\\d\\d)$")).match(name).captured(1);

    bool ok = false;
    const QString start = argc > 1 ? DecodeText(QString::fromLocal8Bit(argv[1]), &ok) : QString();
    const QString log = qEnvironmentVariable("TALMENO_DEMO_MODULE_LOG");
    if (!log.isEmpty()) {
        QFile file(log);
        if (!file.open(QIODevice::Append | QIODevice::Text))
            return 2;
        const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
        file.write(QStringLiteral("Module%1 %2 %3\n").arg(code, given, start).toUtf8());
        return 0;
    }
    QString text;
    if (!ok || start.size() < 3) {
        text = QStringLiteral("Parámetro de inicio no válido.");
    } else {
        // The start parameter is the user id followed by the two-character company code.
        text = QStringLiteral("Módulo %1\n\nUsuario: %2\nEmpresa: %3")
                   .arg(code, start.left(start.size() - 2), start.right(2));
    }
    QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Warning,
                    QStringLiteral("Talmeno - Módulo %1 (demo)").arg(code), text, QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? 0 : 1;
}
