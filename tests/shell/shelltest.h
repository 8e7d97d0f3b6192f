#pragma once

#include "core/session.h"
#include "platform/settingsstore.h"
#include "tests/support/sessionfixture.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace shelltest {

// Runs xdotool against the test display; true when it succeeded.
inline bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}


// Points the per-user settings at a folder of this run, before the first
// QSettings object reads the path.
inline void useTemporarySettings()
{
    static QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
}

using testenv::useFixtureDisplay;

// A session signed in as user in company on db.
inline void signIn(const TestDatabase &db, const QString &user = QStringLiteral("ADMIN"),
                   const QString &company = QStringLiteral("01"))
{
    testsession::signIn(db, user, company);
    testsession::useWorkstation(QStringLiteral("marta"), QStringLiteral("caja1"),
                                QStringLiteral("127.0.0.1"));
    SysInfo.nomcia = QStringLiteral("Comercial Andina S.A.");
    AppParams.AppVer = QStringLiteral("7.6.5");
    AppParams.backgnd = QStringLiteral("fondo01");
}

inline void writeSystemSection()
{
    auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    settings->setValue(QStringLiteral("System/Marker"), QStringLiteral("1"));
    settings->sync();
}

inline bool systemSectionExists()
{
    auto settings = platform::userSettings(QStringLiteral("Talmeno"));
    return settings->childGroups().contains(QStringLiteral("System"));
}

// Answers the next message box that opens with button, and tells what it
// said. The box runs its own event loop, so the answer comes from a timer.
struct MessageBoxAnswer
{
    ~MessageBoxAnswer() { delete timer; }

    QPointer<QTimer> timer;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;

    void answerWith(QMessageBox::StandardButton button)
    {
        timer = new QTimer(qApp);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            timer->stop();
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->reject();
        });
        timer->start();
    }
};

using testenv::waitUntil;

} // namespace shelltest
