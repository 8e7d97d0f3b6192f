/*
 * Helpers the update tests use against the harness: they add dbpatch rows and handle the files and
 * settings of its FTP servers. Everything about those servers is read from files in the harness's
 * state directory, so ftpRoot() is empty when no server was started.
 */
#include "tests/update/patchtestutil.h"

#include "base/textcodec.h"
#include "tests/support/testenv.h"
#include "update/curlloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dlfcn.h>

namespace patchtest {

namespace {
// Gives the trimmed text of a state file, or empty when the file cannot be opened, which callers
// take as no server.
QString stateText(const QString &name)
{
    QFile file(testenv::stateDir() + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}
} // namespace

void addPatchRow(const TestDatabase &db, const QString &codigo, const QString &posupd,
                 const QString &record, const QString &estado)
{
    // fecact and usract are fixed, so rows differ only in the four given columns; record is stored
    // through EncodeText.
    db.exec(QStringLiteral("insert into dbpatch (codigo,posupd,db_cmd,estado,fecact,usract) "
                           "values (?,?,?,?,'2024-01-15 00:00:00','ADMIN')"),
            {codigo, posupd, EncodeText(record), estado});
}

QStringList rowStates(const TestDatabase &db, const QString &codigo, const QString &posupd)
{
    QStringList states;
    QSqlQuery q = db.exec(QStringLiteral("select estado from dbpatch where codigo = ? and "
                                         "posupd = ?"),
                          {codigo, posupd});
    while (q.next())
        states << q.value(0).toString();
    return states;
}

QString ftpServer()
{
    return QStringLiteral("127.0.0.1:%1").arg(testenv::servicePort(QStringLiteral("ftp")));
}

QString slowFtpServer()
{
    return QStringLiteral("127.0.0.1:%1").arg(testenv::servicePort(QStringLiteral("ftp-slow")));
}

QString hostileFtpServer()
{
    return QStringLiteral("127.0.0.1:%1").arg(testenv::servicePort(QStringLiteral("ftp-hostile")));
}

bool setHostileRules(const QStringList &rules)
{
    QFile file(testenv::stateDir() + QStringLiteral("/ftp-hostile.rules"));
    // One rule per line with a trailing newline; an empty list writes a lone newline, which leaves
    // no rules.
    const QByteArray text = (rules.join(u'\n') + u'\n').toUtf8();
    // True only when the whole text was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString ftpRoot()
{
    return stateText(QStringLiteral("ftp.root"));
}

QString ftpUser()
{
    return stateText(QStringLiteral("ftp.user"));
}

QString ftpPassword()
{
    return stateText(QStringLiteral("ftp.password"));
}

bool putFtpFile(const QString &relative, const QByteArray &data)
{
    const QString path = ftpRoot() + u'/' + relative;
    // A null array removes the file, while an empty non-null one writes an empty file; removing an
    // absent file counts as success.
    if (data.isNull())
        return !QFile::exists(path) || QFile::remove(path);
    // Creates missing folders, so relative may name a sub-folder such as v7/sub.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

void clearFtpFolder()
{
    // Recreated after removal so the next test finds v7 present and empty.
    QDir(ftpRoot() + QStringLiteral("/v7")).removeRecursively();
    QDir().mkpath(ftpRoot() + QStringLiteral("/v7"));
    QFile::remove(testenv::stateDir() + QStringLiteral("/ftp-hostile.rules"));
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

bool curlMapped()
{
    // RTLD_NOLOAD yields a handle only for a library already in the process and never loads one.
    void *handle = dlopen(qPrintable(curlLibraryName()), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // the look-up counted as one more user
    return handle != nullptr;
}

} // namespace patchtest
