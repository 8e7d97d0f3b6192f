// The installation file a workstation starts from, as any editor may have
// left it: read from a file, as the program reads it.
#include "fuzzsupport.h"

#include "base/installfile.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Both are static, so one temporary folder and one path serve every input, and each input
    // overwrites the same file.
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("talmeno.ini"));
    {
        // The inner scope destroys the QFile, closing it before the read, so the reader sees every
        // byte written.
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    InstallFile install;
    QString error;
    // A file that is refused must come with a reason.
    if (!install.read(path, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    // Every commented value must name a key the file holds, with a line number counting from 1.
    for (const InstallFile::CommentedValue &commented : install.commentedValues()) {
        FUZZ_CHECK(install.contains(commented.section, commented.key));
        FUZZ_CHECK(commented.line >= 1);
    }
    const auto timeout =
        install.seconds(QStringLiteral("System"), QStringLiteral("Timeout"), 30, &error);
    // Whatever the file says, a timeout that comes back must lie between 1 and kMaxTimeoutSeconds,
    // and a port between 1 and 65535.
    FUZZ_CHECK(!timeout || (*timeout >= 1 && *timeout <= kMaxTimeoutSeconds));
    const auto port = install.number(QStringLiteral("Update"), QStringLiteral("Port"), 21, 1, 65535,
                                     QStringLiteral("port"), &error);
    FUZZ_CHECK(!port || (*port >= 1 && *port <= 65535));
    return 0;
}
