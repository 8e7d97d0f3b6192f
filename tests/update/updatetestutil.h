#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

// Helpers for the tests of the self-update and the module update.
namespace updatetest {

QByteArray readFile(const QString &path); // "<missing>" when it cannot be read
bool writeFile(const QString &path, const QByteArray &data);

QByteArray zlibCompress(const QByteArray &data);
QByteArray gzipCompress(const QByteArray &data);

// Runs a tool and waits for it; false (with its output in log) when it
// could not start or failed.
bool runTool(const QString &program, const QStringList &arguments, QString *log = nullptr,
             const QString &workingDir = {});

// An ELF note: name size, descriptor size, type, then name and descriptor,
// each padded to four bytes. descriptor is taken as it is (add the NUL).
QByteArray elfNote(const QByteArray &owner, quint32 type, const QByteArray &descriptor);

// A copy of the ELF file source at target with a section .note.talmeno.version
// holding notes (objcopy --add-section); false with the tool's output in log.
bool addNoteSection(const QString &source, const QString &target, const QByteArray &notes,
                    QString *log = nullptr);

// A copy of source at target carrying the version note of the build for
// version; a plain copy, without version data, when version is empty.
bool withVersion(const QString &source, const QString &target, const QString &version,
                 QString *log = nullptr);

// A PE executable at target with the resources of rcText (MinGW windres + ld).
bool makePe(const QString &rcText, const QString &target, QString *log = nullptr);

// The build's own executables and a system program without version note.
QString builtProgram(const QString &relative); // under the build folder
QString systemProgram(); // /bin/true

// The Base64 signature line of data by secretKey, as NAME.sig holds it.
QByteArray signatureLine(const QByteArray &data, const QByteArray &secretKey);

// The files the harness's FTP server sent ("v7/module07.zip"), counted
// from the object's creation.
class FtpLog
{
public:
    FtpLog();
    // Everything sent since creation, once all transfers before this call
    // are in the server's log.
    QStringList sent() const;

private:
    qint64 m_mark = 0;
};

// Answers every message box that opens with OK and keeps what each said.
class MessageBoxWatcher
{
public:
    MessageBoxWatcher();
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher &) = delete;
    MessageBoxWatcher &operator=(const MessageBoxWatcher &) = delete;

    QStringList titles;
    QStringList texts;

private:
    QPointer<QTimer> m_timer;
};

} // namespace updatetest
