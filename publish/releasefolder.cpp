#include "publish/releasefolder.h"

#include "update/regularfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

namespace {

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// Files of an update folder are a few MiB; a listing a few KiB.
constexpr qint64 kReadLimit = 512 * 1024 * 1024;
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kStallSeconds = 60;

class LocalFolder : public ReleaseFolder
{
public:
    explicit LocalFolder(const QString &dir)
        : m_dir(dir)
    {
    }

    bool list(QStringList *names, QString *why) override
    {
        QDir dir(m_dir);
        names->clear();
        if (!dir.exists())
            return true;
        // Links and special files too, so each is refused by its name: a
        // publish that skipped them would leave what workstations may read.
        const QFileInfoList all = dir.entryInfoList(
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        QStringList refused;
        for (const QFileInfo &entry : all) {
            if (isTemporaryName(entry.fileName()))
                continue;
            if (entry.isDir() && !entry.isSymLink())
                continue;
            QString notRegular;
            if (!regularfile::writable(entry.filePath(), &notRegular))
                refused << notRegular;
            else
                *names << entry.fileName();
        }
        if (!refused.isEmpty())
            return fail(why, refused.join(QStringLiteral("\n")));
        return true;
    }

    bool read(const QString &name, QByteArray *data, bool *exists, QString *why) override
    {
        regularfile::Result read = regularfile::read(path(name), kReadLimit);
        *exists = read.status != regularfile::Status::Missing;
        data->clear();
        if (!*exists)
            return true;
        if (read.status != regularfile::Status::Read)
            return fail(why, read.why);
        *data = std::move(read.data);
        return true;
    }

    bool write(const QString &name, const QByteArray &data, QString *why) override
    {
        if (!QDir().mkpath(m_dir))
            return fail(why, QStringLiteral("cannot create the folder %1").arg(m_dir));
        // QSaveFile would write through a link to its target.
        if (!regularfile::writable(path(name), why))
            return false;
        // QSaveFile writes beside the target and renames it into place.
        QSaveFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
            return fail(why,
                        QStringLiteral("cannot write %1: %2").arg(path(name), file.errorString()));
        QFile::setPermissions(path(name),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        return true;
    }

    QString where(const QString &name) const override { return path(name); }

private:
    QString path(const QString &name) const { return m_dir + u'/' + name; }
    QString m_dir;
};

size_t collect(char *data, size_t size, size_t count, void *target)
{
    auto *bytes = static_cast<QByteArray *>(target);
    const size_t total = size * count;
    if (bytes->size() + qint64(total) > kReadLimit)
        return 0;
    bytes->append(data, qsizetype(total));
    return total;
}

struct Upload
{
    const QByteArray *data;
    qsizetype at = 0;
};

size_t supply(char *buffer, size_t size, size_t count, void *source)
{
    auto *upload = static_cast<Upload *>(source);
    const size_t n = std::min(size * count, size_t(upload->data->size() - upload->at));
    memcpy(buffer, upload->data->constData() + upload->at, n);
    upload->at += qsizetype(n);
    return n;
}

class FtpFolder : public ReleaseFolder
{
public:
    FtpFolder(const QUrl &url, const QByteArray &password)
        : m_url(url)
        , m_password(password)
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    ~FtpFolder() override { curl_global_cleanup(); }

    bool list(QStringList *names, QString *why) override
    {
        QByteArray listing;
        CURL *curl = handle(QStringLiteral("v7/"), why);
        if (!curl)
            return false;
        curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        names->clear();
        if (result == CURLE_REMOTE_ACCESS_DENIED || result == CURLE_REMOTE_FILE_NOT_FOUND
            || result == CURLE_FTP_COULDNT_RETR_FILE)
            return true; // no v7/ yet
        if (result != CURLE_OK)
            return fail(why,
                        QStringLiteral("cannot list %1: %2")
                            .arg(where({}), QLatin1String(curl_easy_strerror(result))));
        for (const QByteArray &line : listing.split('\n')) {
            const QString name = QString::fromUtf8(line.trimmed()).section(u'/', -1);
            if (!name.isEmpty() && name != u"." && name != u".." && !isTemporaryName(name))
                *names << name;
        }
        names->sort();
        return true;
    }

    bool read(const QString &name, QByteArray *data, bool *exists, QString *why) override
    {
        data->clear();
        CURL *curl = handle(QStringLiteral("v7/") + name, why);
        if (!curl)
            return false;
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, data);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        *exists = result != CURLE_REMOTE_FILE_NOT_FOUND;
        if (result == CURLE_OK || result == CURLE_REMOTE_FILE_NOT_FOUND)
            return true;
        return fail(why,
                    QStringLiteral("cannot read %1: %2")
                        .arg(where(name), QLatin1String(curl_easy_strerror(result))));
    }

    bool write(const QString &name, const QByteArray &data, QString *why) override
    {
        // STOR under a name no reader asks for, then RNFR/RNTO into place.
        const QString temporary =
            QStringLiteral(".%1.publish-%2").arg(name).arg(QCoreApplication::applicationPid());
        CURL *curl = handle(QStringLiteral("v7/") + temporary, why);
        if (!curl)
            return false;
        Upload upload {&data};
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, supply);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
        curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
        const QByteArray from = "RNFR " + temporary.toUtf8();
        const QByteArray to = "RNTO " + name.toUtf8();
        curl_slist *after = curl_slist_append(nullptr, from.constData());
        after = curl_slist_append(after, to.constData());
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, after);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        curl_slist_free_all(after);
        if (result == CURLE_OK)
            return true;
        // A failed rename leaves the upload behind: remove it.
        if (CURL *cleanup = handle(QStringLiteral("v7/"), nullptr)) {
            const QByteArray remove = "DELE " + temporary.toUtf8();
            curl_slist *commands = curl_slist_append(nullptr, remove.constData());
            curl_easy_setopt(cleanup, CURLOPT_QUOTE, commands);
            curl_easy_setopt(cleanup, CURLOPT_NOBODY, 1L);
            curl_easy_perform(cleanup);
            curl_easy_cleanup(cleanup);
            curl_slist_free_all(commands);
        }
        return fail(why,
                    QStringLiteral("cannot write %1: %2")
                        .arg(where(name), QLatin1String(curl_easy_strerror(result))));
    }

    QString where(const QString &name) const override
    {
        QUrl shown = m_url;
        shown.setPath(QStringLiteral("/v7/") + name);
        return shown.toString(QUrl::RemovePassword);
    }

private:
    CURL *handle(const QString &path, QString *why)
    {
        CURL *curl = curl_easy_init();
        if (!curl) {
            fail(why, QStringLiteral("libcurl did not start"));
            return nullptr;
        }
        // The path is relative to the account's start folder, as the workstations ask.
        const QByteArray url = QStringLiteral("ftp://%1:%2/%3")
                                   .arg(m_url.host())
                                   .arg(m_url.port(21))
                                   .arg(path)
                                   .toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_url.userName().toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.constData());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        return curl;
    }

    QUrl m_url;
    QByteArray m_password;
};

} // namespace

bool isTemporaryName(const QString &name)
{
    return name.startsWith(u'.') && name.contains(QStringLiteral(".publish-"));
}

std::unique_ptr<ReleaseFolder> openReleaseFolder(const QString &root, QString *why)
{
    if (root.startsWith(QStringLiteral("ftp://"), Qt::CaseInsensitive)) {
        const QUrl url(root, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()
            || !url.password().isEmpty() || (url.path() != u"/" && !url.path().isEmpty())) {
            fail(why,
                 QStringLiteral("%1 is not ftp://user@host:port/ (the password goes in "
                                "TALBASE_FTP_PASSWORD)")
                     .arg(url.toString(QUrl::RemovePassword)));
            return nullptr;
        }
        const QByteArray password = qgetenv("TALBASE_FTP_PASSWORD");
        if (password.isEmpty()) {
            fail(why, QStringLiteral("TALBASE_FTP_PASSWORD holds no password for %1").arg(root));
            return nullptr;
        }
        return std::make_unique<FtpFolder>(url, password);
    }
    if (!QFileInfo(root).isDir()) {
        fail(why, QStringLiteral("%1 is not a folder").arg(root));
        return nullptr;
    }
    return std::make_unique<LocalFolder>(QDir(root).filePath(QStringLiteral("v7")));
}

std::unique_ptr<ReleaseFolder> openSharedFolder(const QString &root, QString *why)
{
    if (!QFileInfo(root).isDir()) {
        fail(why,
             QStringLiteral("%1 is not a folder (a shared update folder is a local or mounted "
                            "path)")
                 .arg(root));
        return nullptr;
    }
    return std::make_unique<LocalFolder>(QDir(root).absolutePath());
}
