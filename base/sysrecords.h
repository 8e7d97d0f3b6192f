#pragma once

#include <QString>

// Installation data that only the base library reads: where the database,
// the vendor's web service and the update server are, and the mail settings.
struct InstallationData
{
    QString filePath; // the installation file that was read

    QString dbHost;
    int dbPort = 3306;
    int dbTimeoutSeconds = 30;
    QString dbName;
    QString dbUser;
    QString dbPasswordEncoded;
    // Database over TLS: with dbTlsCa every connection requires TLS and a
    // server certificate for dbHost signed by that CA. Absolute paths.
    QString dbTlsCa;
    QString dbTlsCert; // client certificate, for servers that ask for one
    QString dbTlsKey;

    QString serviceUrl; // scheme, host and port, e.g. http://127.0.0.1:8088
    QString serviceNamespace;
    QString actionPrefix;
    int timeoutSeconds = 30;
    // The web service's answers and its TLS: the largest answer read, and a
    // PEM file of CAs trusted for an https Url besides the system's.
    int serviceMaxAnswerMB = 16;
    QString serviceCaFile;

    QString ftpUserEncoded;
    QString ftpPasswordEncoded;
    // Base64 of the update-signing public key: [Update] PublicKey, else the
    // one built in (publicKeyBuiltIn); empty: no update is installed.
    QString publicKey;
    bool publicKeyBuiltIn = false;
    // FTPS: every transfer over explicit TLS, the server checked against
    // the system's CAs or ftpCaFile (absolute path).
    bool ftpTls = false;
    QString ftpCaFile;
    // Downloads of update files: the largest patch file, module archive and
    // system file taken (MiB), and the time each download is given: at least
    // transferSeconds, or as long as its cap takes at slowRateKiB (KiB/s).
    int maxPatchFileMiB = 64;
    int maxModuleMiB = 256;
    int maxSystemFileMiB = 256;
    int transferSeconds = 60;
    int slowRateKiB = 64;

    QString mailSender;
    QString heloDomain;
    QString signature;

    // Notification mail over TLS, with a login.
    QString mailSecurity; // as written: none, starttls or tls (empty: none)
    QString mailUser;
    QString mailPasswordEncoded;
    QString mailCaFile; // PEM, trusted besides the system's store
};

// Installation data, workstation identity, and the company and user of the session.
struct SysInfoRecord
{
    QString RegCia;
    QString RegUsr;
    QString GUID;
    qint16 InstallMode = 0;
    QString LangCode;
    QString AppPath; // always ends with a separator
    QString DbTip1, DbTip2, DbTip3, DbTip4;
    QString codcia;
    QString nomcia;
    QString userid;
    QString usrnom;
    QString usrhst;
    bool bitaco = false;
    QString WinUser;
    QString Computer;
    QString IPOrig;
    bool admrol = false;
    bool admin = false;
    bool notif = false;
    bool nivel1 = false;
    bool nivel2 = false;
    bool consol = false;
    bool tolbar = false;
    bool stabar = false;
    bool probar = false;
    QString SysVerExt;

    InstallationData install;
};

// Context of the last error, sent by the error report.
struct ErrInfoRecord
{
    qint32 ErrNum = 0;
    qint32 SysErr = 0;
    QString ErrTxt;
    QString ErrDesc;
    QString ErrPrc;
    QString ErrMod;
    QString ErrPar;
};
