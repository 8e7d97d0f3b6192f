#include "services/soap/soapcall.h"

// Placeholder until the client lands: every call fails.
SoapResult SoapCall(const SoapEndpoint &endpoint, const SoapRequest &request)
{
    Q_UNUSED(endpoint)
    Q_UNUSED(request)
    return {};
}
