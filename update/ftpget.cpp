#include "update/ftpget.h"

#include "base/pemfile.h"
#include "base/textcodec.h"
#include "core/session.h"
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

namespace {

// WinInet-like limits: give up on a server that does not answer or stalls,
// never on a slow but moving transfer.
constexpr long kFtpConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;

int g_fetching = 0; // FTP work (a fetch, the library loading) whose caller waits in its event loop

// Where a transfer writes, and how much it may.
struct Download
{
    QSaveFile &file;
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
    return download->file.write(data, bytes) == bytes ? size * count : 0;
}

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

bool FtpConnection::get(const QString &remote, const QString &local)
{
    if (!d->curl)
        return false;
    // While a fetch waits, events run: one of them may reach this connection.
    if (d->busy) {
        qCWarning(lcUpdate).noquote()
            << "FTP fetch of" << remote << "refused: this connection is still fetching";
        return false;
    }
    d->busy = true;
    const struct Idle
    {
        bool &busy;
        ~Idle() { busy = false; }
    } idle {d->busy};
    CURL *curl = d->curl;
    const CurlApi &api = *d->api;
    if (!d->accountSet) {
        bool userOk = false;
        bool passwordOk = false;
        QByteArray user = DecodeText(d->install.ftpUserEncoded, &userOk).toUtf8();
        QByteArray password = DecodeText(d->install.ftpPasswordEncoded, &passwordOk).toUtf8();
        if (!userOk || !passwordOk)
            qCWarning(lcUpdate) << "the FTP account in the installation data is not in the "
                                   "encoded form; logging in without it";
        // libcurl keeps its own copies; ours are wiped at once.
        api.easy_setopt(curl, CURLOPT_USERNAME, userOk ? user.constData() : "");
        api.easy_setopt(curl, CURLOPT_PASSWORD, passwordOk ? password.constData() : "");
        wipe(user);
        wipe(password);
        api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        api.easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
        api.easy_setopt(curl, CURLOPT_FTPPORT, static_cast<char *>(nullptr)); // passive
        api.easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L); // binary
        // Send the remote name as built, in one RETR, without changing folders.
        api.easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kFtpConnectTimeoutSeconds);
        api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFile);
        api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenAsked);
        api.easy_setopt(curl, CURLOPT_XFERINFODATA, &d->stop);
        api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // FTPS: AUTH TLS before the login, the data channel protected too, the
        // server's certificate and name checked; a server that will not do
        // TLS ends the transfer before USER.
        if (d->tls) {
            api.easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            api.easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
            api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!d->caFile.isEmpty())
                api.easy_setopt(curl, CURLOPT_CAINFO, d->caFile.constData());
        }
        d->accountSet = true;
    }

    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcUpdate).noquote() << "cannot write" << local << ":" << file.errorString();
        return false;
    }
    const QByteArray url =
        (d->baseUrl + QString::fromLatin1(QUrl::toPercentEncoding(remote, "/"))).toUtf8();
    api.easy_setopt(curl, CURLOPT_URL, url.constData());
    // Each kind of file has a size that fits it and a deadline that fits
    // that size; the stall rule still ends a transfer that stops sooner.
    const TransferLimits limits = transferLimits(remote, d->install);
    Download download {file, limits.maxBytes};
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits.seconds) * 1000L);
    CURLcode result = CURLE_OK;
    bool committed = false;
    // The file is finished on the worker too: its commit flushes it to disk.
    d->stop = false;
    runWhileEventsGo(
        [&] {
            result = api.easy_perform(curl);
            if (result == CURLE_OK)
                committed = file.commit();
            else
                file.cancelWriting();
        },
        [this] {
            // Only the application's quit ends the wait early: the program
            // is going, the rest of the file is not waited for.
            qCInfo(lcUpdate) << "the program is ending; the FTP transfer is stopped";
            d->stop = true;
        });
    api.easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    if (download.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        qCWarning(lcUpdate).noquote() << "FTP fetch of" << remote << "failed: larger than"
                                      << limits.maxBytes << "bytes, the most such a file may hold";
        return false;
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        qCWarning(lcUpdate).noquote()
            << "FTP fetch of" << remote << "failed: not done within" << limits.seconds
            << "s, or no byte came for" << kStallSeconds << "s";
        return false;
    }
    if (result != CURLE_OK) {
        // The URL holds no account, so it may be logged.
        qCInfo(lcUpdate).noquote()
            << "FTP fetch of" << remote << "failed:" << api.easy_strerror(result) << "("
            << int(result) << ")";
        return false;
    }
    if (!committed) {
        qCWarning(lcUpdate).noquote() << "cannot replace" << local << ":" << file.errorString();
        return false;
    }
    return true;
}

int FtpFetchesWaiting()
{
    return g_fetching;
}

bool ftpget(const QString &server, const QString &remote, const QString &local)
{
    FtpConnection connection(server, SysInfo.install);
    return connection.get(remote, local);
}
