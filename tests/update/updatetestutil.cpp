/*
 * Builds the inputs the update tests need and watches what the code under test does. File helpers,
 * zlib and gzip packing, and signature lines make payloads, while runTool drives objcopy and the
 * MinGW windres and ld. Those tools produce ELF copies that carry a version note and PE files that
 * carry resources. FtpLog reads the FTP harness's log from an offset taken when it is created, so
 * each instance sees only later downloads. MessageBoxWatcher polls for modal message boxes and
 * closes them, so code that shows them does not block a test.
 */
#include "tests/update/updatetestutil.h"

#include "base/signature.h"
#include "base/textcodec.h"
#include "tests/support/testenv.h"
#include "tests/update/patchtestutil.h"
#include "update/ftpget.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <zlib.h>

namespace updatetest {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker rather than an empty array, so a missing file never compares equal to expected
    // empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // Parent folders are made first so callers can write nested paths in one step; if mkpath
    // fails, the open fails too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

namespace {

// One-shot deflate at the best compression level. windowBits MAX_WBITS gives a zlib header and
// trailer, and MAX_WBITS + 16 gives a gzip wrapper; any result other than a finished stream yields
// an empty array.
QByteArray deflateWith(const QByteArray &data, int windowBits)
{
    z_stream z {};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound is the worst case for the whole input, so one Z_FINISH call can complete; the
    // extra 64 bytes are margin.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    // Trimmed to what was written, before deflateEnd frees the stream state.
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace

QByteArray zlibCompress(const QByteArray &data)
{
    return deflateWith(data, MAX_WBITS);
}

QByteArray gzipCompress(const QByteArray &data)
{
    return deflateWith(data, MAX_WBITS + 16);
}

bool runTool(const QString &program, const QStringList &arguments, QString *log,
             const QString &workingDir)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    // The tool gets up to 30 s to start and 120 s to run; a timeout leaves finished false.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(120000);
    // The log holds the command line, the merged stdout and stderr, and Qt's error text, whether
    // or not the run succeeded.
    if (log)
        *log = program + u' ' + arguments.join(u' ') + u'\n'
            + QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray elfNote(const QByteArray &owner, quint32 type, const QByteArray &descriptor)
{
    const auto padded = [](QByteArray bytes) {
        while (bytes.size() % 4)
            bytes += '\0';
        return bytes;
    };
    QByteArray note;
    // Three 32-bit words, least significant byte first: name size with its NUL, descriptor size,
    // then type. For owner "Talmeno", type 1 and descriptor "7.1\0", the words are 8, 4 and 1,
    // followed by 8 name bytes and 4 descriptor bytes, 24 bytes in all.
    for (const quint32 value : {quint32(owner.size() + 1), quint32(descriptor.size()), type}) {
        for (int shift = 0; shift < 32; shift += 8)
            note += char((value >> shift) & 0xff);
    }
    return note + padded(owner + '\0') + padded(descriptor);
}

bool addNoteSection(const QString &source, const QString &target, const QByteArray &notes,
                    QString *log)
{
    // The temporary folder, and the note file in it, lasts until runTool returns, because objcopy
    // reads the file.
    QTemporaryDir dir;
    const QString noteFile = dir.filePath(QStringLiteral("note.bin"));
    if (!writeFile(noteFile, notes))
        return false;
    // Removed first so that after a failed run no earlier file remains at target.
    QFile::remove(target);
    const QString section = QStringLiteral(".note.talmeno.version");
    // The alloc flag makes the section part of the loaded image, not only of the file.
    return runTool(QStringLiteral("objcopy"),
                   {QStringLiteral("--add-section"), section + u'=' + noteFile,
                    QStringLiteral("--set-section-flags"),
                    section + QStringLiteral("=alloc,readonly"), source, target},
                   log);
}

bool withVersion(const QString &source, const QString &target, const QString &version, QString *log)
{
    // An empty version gives an unchanged copy; the target is removed first because QFile::copy
    // does not overwrite an existing file.
    if (version.isEmpty()) {
        QFile::remove(target);
        return QFile::copy(source, target);
    }
    // The descriptor is the Latin-1 version with its NUL, under owner "Talmeno" and type 1.
    return addNoteSection(source, target, elfNote("Talmeno", 1, version.toLatin1() + '\0'), log);
}

bool makePe(const QString &rcText, const QString &target, QString *log)
{
    QTemporaryDir dir;
    const QString rc = dir.filePath(QStringLiteral("v.rc"));
    const QString object = dir.filePath(QStringLiteral("v.o"));
    if (!writeFile(rc, rcText.toUtf8()))
        return false;
    QString windresLog;
    // --preprocessor=cat passes the resource text through unchanged instead of running a C
    // preprocessor over it.
    if (!runTool(QStringLiteral("x86_64-w64-mingw32-windres"),
                 {QStringLiteral("--preprocessor=cat"), rc, QStringLiteral("-O"),
                  QStringLiteral("coff"), QStringLiteral("-o"), object},
                 &windresLog)) {
        // When compiling fails, only the windres output is reported; otherwise the log holds the
        // linker's output.
        if (log)
            *log = windresLog;
        return false;
    }
    // The image is linked from the resource object alone, with entry 0 and the windows subsystem.
    return runTool(QStringLiteral("x86_64-w64-mingw32-ld"),
                   {QStringLiteral("--entry=0"), QStringLiteral("--subsystem=windows"),
                    QStringLiteral("-o"), target, object},
                   log);
}

QString builtProgram(const QString &relative)
{
    // With TALMENO_BINARY_DIR unset, the result is rooted at "/".
    return qEnvironmentVariable("TALMENO_BINARY_DIR") + u'/' + relative;
}

QString systemProgram()
{
    return QStringLiteral("/bin/true");
}

QByteArray signatureLine(const QByteArray &data, const QByteArray &secretKey)
{
    // The detached signature in Base64 with a trailing newline, one line per .sig file.
    return updatesig::signDetached(data, secretKey).toBase64() + '\n';
}

namespace {

QString ftpLogPath()
{
    return testenv::stateDir() + QStringLiteral("/ftp/pyftpdlib.log");
}

} // namespace

// The log's current size becomes the starting offset; QFileInfo reports 0 for a file that does not
// exist yet, so in that case the whole log counts.
FtpLog::FtpLog()
    : m_mark(QFileInfo(ftpLogPath()).size())
{
}

QStringList FtpLog::sent() const
{
    // The server logs each transfer when it ends; one more transfer, once
    // logged, shows that all earlier ones are.
    const QString marker = QStringLiteral("v7/mark-") + QUuid::createUuid().toString(QUuid::Id128)
        + QStringLiteral(".txt");
    patchtest::putFtpFile(marker, "mark");
    InstallationData account;
    account.ftpUserEncoded = EncodeText(patchtest::ftpUser());
    account.ftpPasswordEncoded = EncodeText(patchtest::ftpPassword());
    QTemporaryDir dir;
    // Downloading the marker makes the server write a RETR line for it, after the lines of all
    // earlier transfers.
    FtpConnection(patchtest::ftpServer(), account).get(marker, dir.filePath(QStringLiteral("m")));
    const QString root = patchtest::ftpRoot() + u'/';
    QStringList sent;
    const QDeadlineTimer deadline(20000);
    // Polls every 20 ms for up to 20 s, rereading from m_mark each time and rebuilding the list.
    // The sleep is in the loop's increment, so it also runs after a failed open or seek. On
    // timeout, the last list is returned even though the marker was never seen.
    for (bool seen = false; !seen && !deadline.hasExpired(); QThread::msleep(20)) {
        QFile log(ftpLogPath());
        if (!log.open(QIODevice::ReadOnly) || !log.seek(m_mark))
            continue;
        sent.clear();
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype at = line.indexOf(" RETR ");
            if (at < 0)
                continue;
            // A line "... RETR <root>/v7/a.zip completed=1 ..." yields "v7/a.zip". The text after
            // " RETR " is cut at " completed=" and the root prefix dropped; without " completed=",
            // left(-1) keeps the whole rest.
            QString path = QString::fromUtf8(line.mid(at + 6));
            path = path.left(path.indexOf(QStringLiteral(" completed=")));
            if (path.startsWith(root))
                path = path.mid(root.size());
            if (path == marker)
                seen = true;
            else
                sent << path;
        }
    }
    // The marker is emptied on the server afterwards, not deleted.
    patchtest::putFtpFile(marker, QByteArray());
    return sent;
}

MessageBoxWatcher::MessageBoxWatcher()
    : m_timer(new QTimer(qApp))
{
    m_timer->setInterval(20);
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
        // Each 20 ms tick handles at most one box, the active modal one. It records that box's
        // title and text and answers it with OK.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        texts << box->text();
        box->done(QMessageBox::Ok);
    });
    m_timer->start();
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    // QPointer is null if qApp has already destroyed the timer, and deleting null does nothing.
    delete m_timer;
}

} // namespace updatetest
