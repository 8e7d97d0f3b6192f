#include "update/curlloader.h"

#include "update/updatelog.h"

#include <QLibrary>

namespace {

template<typename Function>
bool resolve(QLibrary &library, const char *name, Function *target, QString *error)
{
    *target = reinterpret_cast<Function>(library.resolve(name));
    if (!*target && error)
        *error = QStringLiteral("%1 has no %2").arg(library.fileName(), QLatin1String(name));
    return *target != nullptr;
}

} // namespace

QString curlLibraryName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("libcurl");
#else
    return QStringLiteral("libcurl.so.4");
#endif
}

bool loadCurlApi(const QString &fileName, CurlApi *api, QString *error)
{
    // Never unloaded: handles and global state live until the process ends.
    QLibrary library(fileName);
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return false;
    }
    CurlApi loaded;
    if (!resolve(library, "curl_global_init", &loaded.global_init, error)
        || !resolve(library, "curl_easy_init", &loaded.easy_init, error)
        || !resolve(library, "curl_easy_setopt", &loaded.easy_setopt, error)
        || !resolve(library, "curl_easy_perform", &loaded.easy_perform, error)
        || !resolve(library, "curl_easy_cleanup", &loaded.easy_cleanup, error)
        || !resolve(library, "curl_easy_strerror", &loaded.easy_strerror, error)) {
        library.unload();
        return false;
    }
    *api = loaded;
    return true;
}

const CurlApi *curlApi()
{
    static const CurlApi *const api = []() -> const CurlApi * {
        static CurlApi loaded;
        QString error;
        if (!loadCurlApi(curlLibraryName(), &loaded, &error)) {
            qCWarning(lcUpdate).noquote()
                << "the FTP client library (libcurl) cannot be loaded:" << error;
            return nullptr;
        }
        if (loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            qCWarning(lcUpdate) << "the FTP client library (libcurl) did not start";
            return nullptr;
        }
        return &loaded;
    }();
    return api;
}
