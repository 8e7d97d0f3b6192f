#pragma once

#include "soap/soapcall.h"

// The tallog request that tells the web service who has just signed in.
SoapRequest usageReportRequest();

// Sends the usage report after a successful login. Its answer is not read
// and its failure changes nothing.
void SendUsageReport();
