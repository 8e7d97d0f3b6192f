#pragma once

// A panel's side of the StatusNotifier tray for the tests: tests/shell/snihost.py
// run as the panel runs it, on the test's own session bus.
#include "tests/shell/shelltest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace snitest {

using shelltest::waitUntil;

inline const QString kPython = QStringLiteral("/usr/bin/python3");

inline QString hostScript()
{
    return testenv::sourceDir() + QStringLiteral("/tests/shell/snihost.py");
}

// Runs the host side once; its standard output. The event loop runs
// meanwhile, so the program answers the host's calls.
inline QByteArray host(const QStringList &arguments, int waitMs = 20000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(kPython, QStringList {hostScript()} + arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, waitMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "snihost.py " << arguments.join(u' ').toStdString() << " did not end";
        return {};
    }
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString();
    return process.readAllStandardOutput();
}

// The item as the host reads it, once the watcher knows it.
inline QJsonObject registeredItem()
{
    QJsonObject item;
    waitUntil(
        [&] {
            item = QJsonDocument::fromJson(host({QStringLiteral("item")})).object();
            return !item.isEmpty();
        },
        20000);
    return item;
}

// The labels of the exported menu's entries the host shows, in order, with
// "-" for a separator.
inline QStringList shownEntries(const QJsonObject &item)
{
    QStringList labels;
    const QJsonArray entries = item.value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(QStringLiteral("visible")).toBool())
            continue;
        labels << (entry.value(QStringLiteral("type")).toString() == QStringLiteral("separator")
                       ? QStringLiteral("-")
                       : entry.value(QStringLiteral("label")).toString());
    }
    return labels;
}

// A StatusNotifier watcher ("watcher": with a host registered, or
// "hung-watcher": one that never answers) while it lives or until stopped.
class Watcher
{
public:
    explicit Watcher(const QString &mode = QStringLiteral("watcher"))
        : m_mode(mode)
    {
    }
    ~Watcher() { stop(); }

    // True once it owns the watcher's name.
    bool start()
    {
        stop();
        m_process = new QProcess;
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(kPython, {hostScript(), m_mode});
        return waitUntil([this] { return m_process->readAllStandardOutput().contains("ready"); },
                         20000);
    }
    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    // Ends it as a panel that crashes: the name leaves the bus with it.
    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished();
        delete m_process;
        m_process = nullptr;
    }

private:
    QString m_mode;
    QProcess *m_process = nullptr;
};

} // namespace snitest
