#pragma once

#include "soap/soapcall.h"

// The web service named by the installation data.
SoapEndpoint serviceEndpoint();
