/*
 * Reports on the TLS side of [Service] Url and CaFile. It writes FAIL lines for an https URL
 * without a TLS backend and for an unreadable CA file, an ok line with the certificate count, and
 * a WARN for a CA file beside a non-https URL. It returns the count of FAIL lines.
 */
#include "base/tool/checkservice.h"

#include "soap/soaptls.h"

#include <QSslSocket>
#include <QUrl>

int checkServiceSettings(const InstallationData &install, QTextStream &out)
{
    const bool https =
        QUrl(install.serviceUrl.trimmed()).scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    int problems = 0;
    if (https && !QSslSocket::supportsSsl()) {
        out << "FAIL  [Service] Url is https, but this system offers no TLS library: every call "
               "to the web service would fail"
            << Qt::endl;
        ++problems;
    }
    // With no CaFile nothing more is checked, not even the non-https warning.
    if (install.serviceCaFile.isEmpty())
        return problems;
    QList<QSslCertificate> certificates;
    QString error;
    if (!SoapReadCaFile(install.serviceCaFile, &certificates, &error)) {
        out << "FAIL  [Service] CaFile: " << error
            << (https ? ": every call to the web service would fail" : "") << Qt::endl;
        ++problems;
    } else {
        out << "ok    [Service] CaFile holds " << certificates.size() << " certificate"
            << (certificates.size() == 1 ? "" : "s") << Qt::endl;
    }
    // This WARN comes whether or not the file could be read.
    if (!https)
        out << "WARN  [Service] CaFile is set, but [Service] Url is not https: the CA is not used"
            << Qt::endl;
    return problems;
}
