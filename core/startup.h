#pragma once

#include <QDate>
#include <QString>

#include <functional>

// What the start-up sequence hands to the forms and the other subsystems.
// An empty step is skipped.
struct StartupSteps
{
    std::function<void()> showWait;
    std::function<void(const QString &caption)> setWaitCaption; // and repaint
    std::function<void()> closeWait;
    std::function<void()> loadLogin;
    std::function<void()> selfUpdateFtp;
    std::function<void()> selfUpdateDir;
    // True once a user has signed in; false when the login ended the program.
    std::function<bool()> showLogin;
    // False when the patch step ends with an error pending, described in *description.
    std::function<bool(QString *description)> patchStep;
    std::function<void()> loadMainForm;
};

enum class StartupOutcome {
    Failed, // the installation data did not load; the program ends now
    Exit, // the program ends now
    Running, // the main form is loaded and the program lives in it
};

// The program's start-up sequence, from the wait form to the main form.
StartupOutcome Main(const StartupSteps &steps);

// What start-up leaves until the login form is up: the "Login" audit row
// and the two connections nothing in the program uses. Runs once; the login
// form calls it when first drawn, Main at the latest when the form is left.
void finishDeferredStartup();

// Adds work of the program's own to what finishDeferredStartup does, after
// what start-up itself left, in the order added. For what the windows before
// the login form can do without.
void deferUntilLoginDrawn(std::function<void()> work);

// The global parameters of gblpar into AppParams, as the start-up reads them.
void readGlobalParameters();

// "yyyy-mm-dd 00:00:00" of a day, the date mark of the news feed.
QString startOfDayMark(const QDate &day);
