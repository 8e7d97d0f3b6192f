#pragma once

#include <QString>

#include <mysql.h>

// The client library functions the program calls itself, resolved at run
// time. Qt's driver plugin needs the library anyway and loads it on the
// driver's thread (preloadDatabaseDriver); linking it would map it and
// OpenSSL, and run their relocations, before the first window.
struct MariadbApi
{
    MYSQL *(STDCALL *real_connect)(MYSQL *, const char *, const char *, const char *, const char *,
                                   unsigned int, const char *, unsigned long) = nullptr;
    int (*get_optionv)(MYSQL *, enum mysql_option, void *, ...) = nullptr;
    int (*optionsv)(MYSQL *, enum mysql_option, ...) = nullptr;
    const char *(STDCALL *get_ssl_cipher)(MYSQL *) = nullptr;
    my_bool (*get_infov)(MYSQL *, enum mariadb_value, void *, ...) = nullptr;
    MYSQL_STMT *(STDCALL *stmt_init)(MYSQL *) = nullptr;
    int(STDCALL *stmt_prepare)(MYSQL_STMT *, const char *, unsigned long) = nullptr;
    my_bool(STDCALL *stmt_bind_param)(MYSQL_STMT *, MYSQL_BIND *) = nullptr;
    int(STDCALL *stmt_execute)(MYSQL_STMT *) = nullptr;
    my_ulonglong(STDCALL *stmt_affected_rows)(MYSQL_STMT *) = nullptr;
    my_bool(STDCALL *stmt_free_result)(MYSQL_STMT *) = nullptr;
    MYSQL_RES *(STDCALL *stmt_result_metadata)(MYSQL_STMT *) = nullptr;
    my_bool(STDCALL *stmt_bind_result)(MYSQL_STMT *, MYSQL_BIND *) = nullptr;
    int(STDCALL *stmt_fetch)(MYSQL_STMT *) = nullptr;
    int(STDCALL *stmt_fetch_column)(MYSQL_STMT *, MYSQL_BIND *, unsigned int, unsigned long) = nullptr;
    void(STDCALL *free_result)(MYSQL_RES *) = nullptr;
    my_bool(STDCALL *stmt_close)(MYSQL_STMT *) = nullptr;
    unsigned int(STDCALL *stmt_errno)(MYSQL_STMT *) = nullptr;
    const char *(STDCALL *stmt_error)(MYSQL_STMT *) = nullptr;
};

// The platform's name of the client library Qt's driver is built against.
QString mariadbLibraryName();

// Loads fileName (or finds it loaded) and resolves every function of
// MariadbApi from it. False, with the reason in *error, when the library is
// missing or lacks one of them.
bool loadMariadbApi(const QString &fileName, MariadbApi *api, QString *error);

// The client library loaded once per process, from any thread; nullptr
// (logged once) when it cannot be.
const MariadbApi *mariadbApi();
