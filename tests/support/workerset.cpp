/*
 * Starts and collects worker processes. Each worker gets its own temporary folder, which holds its
 * installation file and its settings. The folder and the process are owned together in one Worker
 * entry for as long as the set exists.
 */
#include "tests/support/workerset.h"

#include <QDeadlineTimer>

QProcess &WorkerSet::start(const TestDatabase &db, int port, const QString &program,
                           const QStringList &args, std::map<QString, QString> overrides)
{
    Worker worker;
    worker.folder = std::make_unique<QTemporaryDir>();
    // The port is set after the caller's overrides are copied in, so it always replaces any
    // Database/Port given in overrides.
    overrides[QStringLiteral("Database/Port")] = QString::number(port);
    const QString install = db.writeInstallFile(worker.folder->path(), overrides);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALMENO_INSTALL"), install);
    // Settings of its own: what one workstation keeps is not another's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), worker.folder->path());
    worker.process = std::make_unique<QProcess>();
    worker.process->setProcessEnvironment(env);
    worker.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.process->start(program, args);
    m_workers.push_back(std::move(worker));
    return *m_workers.back().process;
}

bool WorkerSet::finishAll(int msecs)
{
    // One deadline covers all workers, so later workers get only the time that remains.
    const QDeadlineTimer deadline(msecs);
    bool all = true;
    for (Worker &worker : m_workers) {
        QProcess &p = *worker.process;
        if (p.state() != QProcess::NotRunning
            && !p.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            // A worker that has not finished is killed and counts as a failure.
            p.kill();
            p.waitForFinished(5000);
            all = false;
        }
        // Output is appended, so repeated finishAll calls keep what was read earlier.
        worker.output += p.readAllStandardOutput();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            all = false;
    }
    return all;
}

QStringList WorkerSet::outputLines(size_t index) const
{
    // Empty lines are dropped, so a trailing newline adds no line.
    return QString::fromUtf8(m_workers[index].output).split(u'\n', Qt::SkipEmptyParts);
}
