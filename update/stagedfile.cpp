/*
 * Copies a file over another through a QSaveFile. The constructor picks the permissions the result
 * will carry, open starts the temporary file beside target, the caller writes through device(),
 * and commit applies the permissions and renames. A StagedFile dropped before commit leaves target
 * untouched, because QSaveFile discards a write that was never committed.
 */
#include "update/stagedfile.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Copies read at most 256 KiB at a time, so memory use stays flat however large the source is.
constexpr qint64 kChunk = 256 * 1024;

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

StagedFile::StagedFile(const QString &target, bool program)
    : m_file(target)
{
    const QFileInfo old(target);
    // An existing target keeps its own mode whether or not it is a program; a new one gets owner
    // read and write, plus read for group and others.
    m_permissions = old.exists() ? old.permissions()
                                 : QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (program && !old.exists())
        m_permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
}

bool StagedFile::open(QString *why)
{
    if (!m_file.open(QIODevice::WriteOnly))
        return fail(why,
                    QStringLiteral("cannot write beside %1: %2")
                        .arg(m_file.fileName(), m_file.errorString()));
    return true;
}

bool StagedFile::commit(QString *why)
{
    m_file.setPermissions(m_permissions);
    if (!m_file.commit())
        return fail(
            why,
            QStringLiteral("cannot replace %1: %2").arg(m_file.fileName(), m_file.errorString()));
    return true;
}

bool copyStaged(const QString &source, const QString &target, bool program, QString *why)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(why, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    StagedFile out(target, program);
    if (!out.open(why))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        // An empty read counts as a failure only when the file reports an error; otherwise atEnd
        // ends the loop.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return fail(why, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        // A short write returns here without commit, so the half-written temporary file goes with
        // out and target stays as it was.
        if (out.device().write(chunk) != chunk.size())
            return fail(why, QStringLiteral("cannot write beside %1").arg(target));
    }
    return out.commit(why);
}
