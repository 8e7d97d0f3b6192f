/*
 * Builds the SOAP endpoint from SysInfo's installation data, with the answer limit converted from
 * megabytes to bytes (8 MB gives 8 × 1024 × 1024 = 8388608).
 */
#include "core/webservice.h"

#include "core/session.h"

SoapEndpoint serviceEndpoint()
{
    const InstallationData &install = SysInfo.install;
    return {install.serviceUrl,
            install.serviceNamespace,
            install.actionPrefix,
            install.timeoutSeconds,
            qint64(install.serviceMaxAnswerMB) * 1024 * 1024,
            install.serviceCaFile};
}
