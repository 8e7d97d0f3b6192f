#include "update/curlloader.h"

#include "base/libraryfunction.h"
#include "platform/heaptrim.h"
#include "update/updatelog.h"

#include <QLibrary>

#include <mutex>

namespace {

// The process's libcurl: loaded by the first curlApi() under a hold,
// unloaded by the end of the last hold.
struct Loaded
{
    std::mutex mutex;
    int holds = 0;
    QLibrary library;
    CurlApi api;
    bool ready = false;
};

Loaded &loaded()
{
    // Never destroyed: a hold may end while the program's statics go.
    static Loaded *const state = new Loaded;
    return *state;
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

bool loadCurlApi(QLibrary &library, CurlApi *api, QString *error)
{
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return false;
    }
    CurlApi found;
    if (!resolveFunction(library, "curl_global_init", &found.global_init, error)
        || !resolveFunction(library, "curl_global_cleanup", &found.global_cleanup, error)
        || !resolveFunction(library, "curl_easy_init", &found.easy_init, error)
        || !resolveFunction(library, "curl_easy_setopt", &found.easy_setopt, error)
        || !resolveFunction(library, "curl_easy_perform", &found.easy_perform, error)
        || !resolveFunction(library, "curl_easy_cleanup", &found.easy_cleanup, error)
        || !resolveFunction(library, "curl_easy_strerror", &found.easy_strerror, error)) {
        library.unload();
        return false;
    }
    *api = found;
    return true;
}

const CurlApi *curlApi()
{
    Loaded &state = loaded();
    const std::lock_guard lock(state.mutex);
    if (state.ready)
        return &state.api;
    // Tried again by the next connection: a library installed meanwhile is found.
    QString error;
    state.library.setFileName(curlLibraryName());
    if (!loadCurlApi(state.library, &state.api, &error)) {
        qCWarning(lcUpdate).noquote()
            << "the FTP client library (libcurl) cannot be loaded:" << error;
        return nullptr;
    }
    if (state.api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        qCWarning(lcUpdate) << "the FTP client library (libcurl) did not start";
        state.library.unload();
        state.api = {};
        return nullptr;
    }
    state.ready = true;
    return &state.api;
}

bool curlLoaded()
{
    Loaded &state = loaded();
    const std::lock_guard lock(state.mutex);
    return state.ready;
}

CurlHold::CurlHold()
{
    Loaded &state = loaded();
    const std::lock_guard lock(state.mutex);
    ++state.holds;
}

CurlHold::~CurlHold()
{
    Loaded &state = loaded();
    {
        const std::lock_guard lock(state.mutex);
        if (--state.holds > 0 || !state.ready)
            return;
        // No handle is left (each lives inside a hold): libcurl's own state
        // goes first, then the code, so no pointer into it survives.
        state.api.global_cleanup();
        state.api = {};
        state.ready = false;
        if (!state.library.unload())
            qCDebug(lcUpdate).noquote()
                << "the FTP client library stays mapped:" << state.library.errorString();
        else
            qCDebug(lcUpdate) << "the FTP client library is unloaded until the next transfer";
    }
    platform::returnFreeHeap();
}
