#pragma once

#include <QString>

// The test certificates of tests/harness/certs.sh (no key lives in the
// repository): ca.pem, server.pem, client.pem, other-ca.pem, other.pem,
// expired.pem, wronghost.pem and their keys.

// Makes them in dir; false (certs.sh's error on stderr) when it failed.
bool makeTestCertificates(const QString &dir);

// Made once per test process in a folder of its own; empty when they could
// not be made.
QString testCertificates();
