#pragma once

#include "services/soap/soapcall.h"

// The web service named by the installation data.
SoapEndpoint serviceEndpoint();
