#pragma once

#include <QString>

#include <curl/curl.h>

// The few libcurl functions the FTP transfer uses, resolved at run time.
// libcurl and its many dependencies (TLS, LDAP, SSH, IDN...) are then mapped
// only by a program that actually fetches an update, not by every start.
struct CurlApi
{
    CURLcode (*global_init)(long flags) = nullptr;
    CURL *(*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL *curl, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL *curl) = nullptr;
    void (*easy_cleanup)(CURL *curl) = nullptr;
    const char *(*easy_strerror)(CURLcode code) = nullptr;
};

// The platform's name of the libcurl shared library.
QString curlLibraryName();

// Loads fileName and resolves every function of CurlApi. False, with the
// reason in *error, when the library is missing or lacks one of them.
bool loadCurlApi(const QString &fileName, CurlApi *api, QString *error);

// libcurl loaded and initialised once per process; nullptr (logged once)
// when it cannot be.
const CurlApi *curlApi();
