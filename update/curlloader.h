#pragma once

#include <QString>

#include <curl/curl.h>

class QLibrary;

// The few libcurl functions the FTP transfer uses, resolved at run time.
// libcurl and its many dependencies (TLS, LDAP, SSH, IDN...) are then mapped
// only while the program fetches updates, not by every start nor for the
// rest of the session.
struct CurlApi
{
    CURLcode (*global_init)(long flags) = nullptr;
    void (*global_cleanup)() = nullptr;
    CURL *(*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL *curl, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL *curl) = nullptr;
    void (*easy_cleanup)(CURL *curl) = nullptr;
    const char *(*easy_strerror)(CURLcode code) = nullptr;
};

// The platform's name of the libcurl shared library.
QString curlLibraryName();

// Loads library (its file name set) and resolves every function of CurlApi.
// False, with the reason in *error and the library not loaded, when the
// library is missing or lacks one of them.
bool loadCurlApi(QLibrary &library, CurlApi *api, QString *error);

// libcurl loaded and initialised on first use; nullptr (logged) when it
// cannot be. Only while a CurlHold lives: the pointer and everything made
// with it go with the last hold.
const CurlApi *curlApi();

// Keeps libcurl, once loaded, loaded while it lives; it loads nothing
// itself. Every FTP connection holds one, and so does each update step
// around its many transfers, so that they share one load. When the last hold
// of the process ends, libcurl is cleaned up and unloaded with the libraries
// it brought, and the heap they used is given back. Holds may end on any
// thread.
class CurlHold
{
public:
    CurlHold();
    ~CurlHold();
    CurlHold(const CurlHold &) = delete;
    CurlHold &operator=(const CurlHold &) = delete;
};

// Whether curlApi() has libcurl loaded right now.
bool curlLoaded();
