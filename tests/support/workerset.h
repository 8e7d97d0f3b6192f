#pragma once

#include "tests/support/testdb.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

// Workstation processes (the *_worker programs of the tests) run beside a
// test, each with an installation file of its own that points at the test's
// database on a given server port: one node of a cluster, say.
class WorkerSet
{
public:
    // Starts program with args; overrides go into its installation file.
    QProcess &start(const TestDatabase &db, int port, const QString &program,
                    const QStringList &args, std::map<QString, QString> overrides = {});
    // Waits for every worker to end; true when each ended by itself with
    // exit code 0. Their output (stdout) is kept.
    bool finishAll(int msecs);
    // What a worker printed, line by line.
    QStringList outputLines(size_t index) const;
    size_t size() const { return m_workers.size(); }
    QProcess &operator[](size_t index) { return *m_workers[index].process; }

private:
    struct Worker
    {
        std::unique_ptr<QTemporaryDir> folder;
        std::unique_ptr<QProcess> process;
        QByteArray output;
    };
    std::vector<Worker> m_workers;
};
