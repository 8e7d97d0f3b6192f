#include "update/ftpget.h"

#include "base/pemfile.h"
#include "base/textcodec.h"
#include "update/curlloader.h"
#include "update/transferlimits.h"
#include "update/updatelog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// WinInet-like limits: give up on a server that does not answer or stalls,
// never on a slow but moving transfer.
constexpr long kFtpConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;

int g_fetching = 0; // FTP work (a fetch, the library loading) whose caller waits in its event loop

// Where a transfer writes, and how much it may.
struct Download
{
    std::function<bool(const char *data, qint64 bytes)> sink;
    qint64 maxBytes;
    qint64 written = 0;
    bool tooLarge = false;
};

size_t writeToFile(char *data, size_t size, size_t count, void *target)
{
    auto *download = static_cast<Download *>(target);
    const qint64 bytes = qint64(size * count);
    if (bytes > download->maxBytes - download->written) {
        download->tooLarge = true;
        return 0; // ends the transfer
    }
    download->written += bytes;
    return download->sink(data, bytes) ? size * count : 0;
}

// What an upload sends.
struct Upload
{
    const QByteArray &data;
    qsizetype at = 0;
};

size_t readFromBytes(char *buffer, size_t size, size_t count, void *source)
{
    auto *upload = static_cast<Upload *>(source);
    const size_t n = std::min(size * count, size_t(upload->data.size() - upload->at));
    memcpy(buffer, upload->data.constData() + upload->at, n);
    upload->at += qsizetype(n);
    return n;
}

// A listing names a few dozen files.
constexpr qint64 kListingBytes = 1024 * 1024;

// FTP commands for libcurl to send around a transfer. The list is built
// here (libcurl only reads it), so no more of libcurl has to be resolved.
class Commands
{
public:
    explicit Commands(const QStringList &commands)
    {
        for (const QString &command : commands)
            m_texts.push_back(command.toUtf8());
        m_nodes.resize(m_texts.size());
        for (size_t i = 0; i < m_texts.size(); ++i) {
            m_nodes[i].data = m_texts[i].data();
            m_nodes[i].next = i + 1 < m_texts.size() ? &m_nodes[i + 1] : nullptr;
        }
    }
    curl_slist *list() { return m_nodes.empty() ? nullptr : m_nodes.data(); }

private:
    std::vector<QByteArray> m_texts;
    std::vector<curl_slist> m_nodes;
};

// Called by libcurl during a transfer; a non-zero answer ends it.
int stopWhenAsked(void *stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(stop)->load() ? 1 : 0;
}

// Overwrites the bytes of a decoded secret before its memory is released.
void wipe(QByteArray &secret)
{
    secret.fill('\0');
    secret.clear();
}

} // namespace

bool isFtpServer(const QString &server)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]{0,252})|\[[0-9A-Fa-f:.]{2,45}\])(?::([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch match = pattern.match(server);
    if (!match.hasMatch())
        return false;
    if (match.hasCaptured(1)) {
        const int port = match.captured(1).toInt();
        return port > 0 && port <= 65535;
    }
    return true;
}

namespace {

// Runs work on a thread of its own while the calling thread's event loop
// goes on: the tray, pop-ups and timers stay alive during a long fetch or
// while the FTP library loads. What work uses belongs to the worker until it
// ends; the caller only waits, so nothing is used by two threads at once.
// When the application quits first, onQuit asks the work to stop.
void runWhileEventsGo(const std::function<void()> &work, const std::function<void()> &onQuit)
{
    if (!QCoreApplication::instance()) {
        work(); // no event loop to keep going
        return;
    }
    std::atomic<bool> finished {false};
    QEventLoop loop;
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            finished = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error &error) {
        qCWarning(lcUpdate) << "no thread for the FTP work (" << error.what()
                            << "); it runs while the program waits";
        work();
        return;
    }
    // The quit is queued, so the loop runs at least once: events that were
    // waiting get their turn however quickly the work ends.
    ++g_fetching;
    loop.exec();
    --g_fetching;
    if (!finished && onQuit)
        onQuit();
    worker.join();
}

} // namespace

struct FtpConnection::Private
{
    // First, so that it ends after the handle below is cleaned up.
    CurlHold libraryHold;
    const CurlApi *api = nullptr;
    CURL *curl = nullptr;
    QString baseUrl; // ftp://host:port/
    InstallationData install; // the account and the transfer limits
    bool accountSet = false;
    bool tls = false; // [Update] FtpTls
    QByteArray caFile; // [Update] CaFile; empty: the system's CAs
    bool busy = false;
    std::atomic<bool> stop {false};
    QString error; // why the last operation failed
    bool missing = false; // it failed because the server has no such file
    bool tooLarge = false; // it failed because the file is larger than its kind may be

    void setUpOnce();
    // One request on the session to the path (relative to the account's
    // start folder); setup adds its options, which are undone after it.
    // Times out after limits.seconds. A download goes to download.
    // finish runs on the transfer's thread after it, given its result.
    CURLcode perform(const QString &path, const TransferLimits &limits, Download *download,
                     const std::function<void(CURL *)> &setup,
                     const std::function<void(CURLcode)> &finish = {});
    bool failed(const QString &what, CURLcode result, const Download *download,
                const TransferLimits &limits);
};

FtpConnection::FtpConnection(const QString &server, const InstallationData &install,
                             int defaultPort)
    : d(std::make_unique<Private>())
{
    if (server.isEmpty()) {
        qCDebug(lcUpdate) << "no FTP update server configured";
        return;
    }
    if (!isFtpServer(server)) {
        qCWarning(lcUpdate) << "the FTP update server is not a host name or host:port:" << server;
        return;
    }
    // The TLS library would open it in the transfer: a named pipe there
    // holds the worker past every deadline.
    if (install.ftpTls && !install.ftpCaFile.isEmpty()) {
        const QString why = pemFileProblem(install.ftpCaFile, PemKind::Certificate);
        if (!why.isEmpty()) {
            qCWarning(lcUpdate).noquote()
                << "[Update] CaFile" << install.ftpCaFile << why << "; no FTPS transfer is made";
            return;
        }
    }
    // The first connection of a process loads libcurl and its libraries,
    // which takes long enough to be seen in a waiting window.
    runWhileEventsGo(
        [this] {
            d->api = curlApi(); // logs why when it is missing
            if (d->api)
                d->curl = d->api->easy_init();
        },
        {});
    if (!d->api)
        return;
    if (!d->curl) {
        qCWarning(lcUpdate) << "the FTP client library did not start";
        return;
    }
    const bool hasPort =
        server.contains(QRegularExpression(QStringLiteral(":[0-9]+$"))) && !server.endsWith(u']');
    d->baseUrl = QStringLiteral("ftp://") + server
        + (hasPort ? QString()
                   : u':' + QString::number(defaultPort > 0 ? defaultPort : kFtpDefaultPort))
        + u'/';
    d->install = install;
    d->tls = install.ftpTls;
    d->caFile = QFile::encodeName(install.ftpCaFile);
}

FtpConnection::~FtpConnection()
{
    if (d->curl)
        d->api->easy_cleanup(d->curl);
}

bool FtpConnection::isOpen() const
{
    return d->curl != nullptr;
}

void FtpConnection::Private::setUpOnce()
{
    if (accountSet)
        return;
    const CurlApi &api_ = *api;
    bool userOk = false;
    bool passwordOk = false;
    QByteArray user = DecodeText(install.ftpUserEncoded, &userOk).toUtf8();
    QByteArray password = DecodeText(install.ftpPasswordEncoded, &passwordOk).toUtf8();
    if (!userOk || !passwordOk)
        qCWarning(lcUpdate) << "the FTP account in the installation data is not in the "
                               "encoded form; logging in without it";
    // libcurl keeps its own copies; ours are wiped at once.
    api_.easy_setopt(curl, CURLOPT_USERNAME, userOk ? user.constData() : "");
    api_.easy_setopt(curl, CURLOPT_PASSWORD, passwordOk ? password.constData() : "");
    wipe(user);
    wipe(password);
    api_.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    api_.easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
    api_.easy_setopt(curl, CURLOPT_FTPPORT, static_cast<char *>(nullptr)); // passive
    api_.easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L); // binary
    // Send the remote name as built, in one RETR, without changing folders.
    api_.easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    api_.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kFtpConnectTimeoutSeconds);
    api_.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api_.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    api_.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFile);
    api_.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenAsked);
    api_.easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
    api_.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // FTPS: AUTH TLS before the login, the data channel protected too, the
    // server's certificate and name checked; a server that will not do
    // TLS ends the transfer before USER.
    if (tls) {
        api_.easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        api_.easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        api_.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        api_.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile.isEmpty())
            api_.easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    }
    accountSet = true;
}

CURLcode FtpConnection::Private::perform(const QString &path, const TransferLimits &limits,
                                         Download *download,
                                         const std::function<void(CURL *)> &setup,
                                         const std::function<void(CURLcode)> &finish)
{
    setUpOnce();
    const CurlApi &api_ = *api;
    const QByteArray url =
        (baseUrl + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"))).toUtf8();
    api_.easy_setopt(curl, CURLOPT_URL, url.constData());
    api_.easy_setopt(curl, CURLOPT_WRITEDATA, download);
    api_.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(download ? download->maxBytes : 0));
    api_.easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits.seconds) * 1000L);
    if (setup)
        setup(curl);
    CURLcode result = CURLE_OK;
    stop = false;
    runWhileEventsGo(
        [&] {
            result = api_.easy_perform(curl);
            if (finish)
                finish(result);
        },
        [this] {
            // Only the application's quit ends the wait early: the program
            // is going, the rest of the file is not waited for.
            qCInfo(lcUpdate) << "the program is ending; the FTP transfer is stopped";
            stop = true;
        });
    // What a request set for itself does not reach the next one.
    api_.easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    api_.easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    api_.easy_setopt(curl, CURLOPT_READDATA, static_cast<void *>(nullptr));
    api_.easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
    api_.easy_setopt(curl, CURLOPT_QUOTE, static_cast<curl_slist *>(nullptr));
    api_.easy_setopt(curl, CURLOPT_POSTQUOTE, static_cast<curl_slist *>(nullptr));
    api_.easy_setopt(curl, CURLOPT_NOBODY, 0L);
    api_.easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    return result;
}

bool FtpConnection::Private::failed(const QString &what, CURLcode result, const Download *download,
                                    const TransferLimits &limits)
{
    missing = false;
    tooLarge = false;
    if ((download && download->tooLarge) || result == CURLE_FILESIZE_EXCEEDED) {
        tooLarge = true;
        error = QStringLiteral("larger than %1 bytes, the most such a file may hold")
                    .arg(download ? download->maxBytes : 0);
        qCWarning(lcUpdate).noquote() << "FTP" << what << "failed:" << error;
        return true;
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        error = QStringLiteral("not done within %1 s, or no byte came for %2 s")
                    .arg(limits.seconds)
                    .arg(kStallSeconds);
        qCWarning(lcUpdate).noquote() << "FTP" << what << "failed:" << error;
        return true;
    }
    if (result != CURLE_OK) {
        missing = result == CURLE_REMOTE_FILE_NOT_FOUND;
        error = QStringLiteral("%1 (%2)")
                    .arg(QString::fromUtf8(api->easy_strerror(result)))
                    .arg(int(result));
        // The URL holds no account, so it may be logged.
        qCInfo(lcUpdate).noquote() << "FTP" << what << "failed:" << error;
        return true;
    }
    error.clear();
    return false;
}

namespace {

// Marks a connection busy for one operation; a second one started from an
// event while the first waits is refused.
class BusyMark
{
public:
    BusyMark(bool &busy, const QString &what)
        : m_busy(busy)
        , m_was(busy)
    {
        if (m_was)
            qCWarning(lcUpdate).noquote()
                << "FTP" << what << "refused: this connection is still at work";
        m_busy = true;
    }
    ~BusyMark()
    {
        if (!m_was)
            m_busy = false;
    }
    bool refused() const { return m_was; }

private:
    bool &m_busy;
    bool m_was;
};

} // namespace

bool FtpConnection::get(const QString &remote, const QString &local)
{
    d->tooLarge = false;
    if (!d->curl)
        return false;
    // While a fetch waits, events run: one of them may reach this connection.
    const BusyMark mark(d->busy, QStringLiteral("fetch of ") + remote);
    if (mark.refused())
        return false;
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcUpdate).noquote() << "cannot write" << local << ":" << file.errorString();
        d->error = file.errorString();
        return false;
    }
    // Each kind of file has a size that fits it and a deadline that fits
    // that size; the stall rule still ends a transfer that stops sooner.
    const TransferLimits limits = transferLimits(remote, d->install);
    Download download {
        [&file](const char *data, qint64 bytes) { return file.write(data, bytes) == bytes; },
        limits.maxBytes};
    bool committed = false;
    // The file is finished on the worker too: its commit flushes it to disk.
    const CURLcode result = d->perform(remote, limits, &download, {}, [&](CURLcode done) {
        if (done == CURLE_OK)
            committed = file.commit();
        else
            file.cancelWriting();
    });
    if (d->failed(QStringLiteral("fetch of ") + remote, result, &download, limits))
        return false;
    if (!committed) {
        qCWarning(lcUpdate).noquote() << "cannot replace" << local << ":" << file.errorString();
        d->error = file.errorString();
        return false;
    }
    return true;
}

bool FtpConnection::read(const QString &remote, QByteArray *data, bool *exists)
{
    data->clear();
    *exists = false;
    if (!d->curl) {
        d->error = QStringLiteral("no FTP connection");
        return false;
    }
    const BusyMark mark(d->busy, QStringLiteral("fetch of ") + remote);
    if (mark.refused())
        return false;
    const TransferLimits limits = transferLimits(remote, d->install);
    Download download {[data](const char *bytes, qint64 size) {
                           data->append(bytes, qsizetype(size));
                           return true;
                       },
                       limits.maxBytes};
    const CURLcode result = d->perform(remote, limits, &download, {});
    if (d->failed(QStringLiteral("fetch of ") + remote, result, &download, limits)) {
        data->clear();
        if (!d->missing)
            return false;
        return true; // no such file
    }
    *exists = true;
    return true;
}

bool FtpConnection::list(const QString &folder, QStringList *names, bool *exists)
{
    names->clear();
    *exists = false;
    if (!d->curl) {
        d->error = QStringLiteral("no FTP connection");
        return false;
    }
    const BusyMark mark(d->busy, QStringLiteral("listing of ") + folder);
    if (mark.refused())
        return false;
    QByteArray listing;
    TransferLimits limits = transferLimits(folder, d->install);
    Download download {[&listing](const char *bytes, qint64 size) {
                           listing.append(bytes, qsizetype(size));
                           return true;
                       },
                       kListingBytes};
    const CURLcode result = d->perform(folder, limits, &download, [this](CURL *curl) {
        d->api->easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    });
    if (result == CURLE_REMOTE_ACCESS_DENIED || result == CURLE_REMOTE_FILE_NOT_FOUND
        || result == CURLE_FTP_COULDNT_RETR_FILE)
        return true; // no such folder
    if (d->failed(QStringLiteral("listing of ") + folder, result, &download, limits))
        return false;
    *exists = true;
    for (const QByteArray &line : listing.split('\n')) {
        const QString name = QString::fromUtf8(line.trimmed()).section(u'/', -1);
        if (!name.isEmpty() && name != u"." && name != u"..")
            *names << name;
    }
    names->sort();
    return true;
}

bool FtpConnection::put(const QString &remote, const QByteArray &data, const QStringList &after)
{
    if (!d->curl) {
        d->error = QStringLiteral("no FTP connection");
        return false;
    }
    const BusyMark mark(d->busy, QStringLiteral("upload of ") + remote);
    if (mark.refused())
        return false;
    // As long as a download of its size would be given.
    TransferLimits limits;
    const qint64 rate = std::max(1, d->install.slowRateKiB) * qint64(1024);
    limits.seconds = int(std::min<qint64>(
        std::max<qint64>(d->install.transferSeconds, (data.size() + rate - 1) / rate), 24 * 3600));
    Upload upload {data};
    Commands commands(after);
    const CURLcode result = d->perform(remote, limits, nullptr, [&](CURL *curl) {
        const CurlApi &api = *d->api;
        api.easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        api.easy_setopt(curl, CURLOPT_READFUNCTION, &readFromBytes);
        api.easy_setopt(curl, CURLOPT_READDATA, &upload);
        api.easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
        api.easy_setopt(curl, CURLOPT_POSTQUOTE, commands.list());
    });
    return !d->failed(QStringLiteral("upload of ") + remote, result, nullptr, limits);
}

bool FtpConnection::command(const QStringList &commands)
{
    if (!d->curl) {
        d->error = QStringLiteral("no FTP connection");
        return false;
    }
    const BusyMark mark(d->busy, commands.value(0));
    if (mark.refused())
        return false;
    TransferLimits limits;
    limits.seconds = std::max(1, d->install.transferSeconds);
    Commands list(commands);
    const CURLcode result = d->perform(QString(), limits, nullptr, [&](CURL *curl) {
        d->api->easy_setopt(curl, CURLOPT_NOBODY, 1L);
        d->api->easy_setopt(curl, CURLOPT_QUOTE, list.list());
    });
    return !d->failed(commands.value(0).section(u' ', 0, 0), result, nullptr, limits);
}

bool FtpConnection::lastTooLarge() const
{
    return d->tooLarge;
}

QString FtpConnection::lastError() const
{
    return d->error;
}

int FtpFetchesWaiting()
{
    return g_fetching;
}
