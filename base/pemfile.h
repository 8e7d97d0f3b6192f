#pragma once

#include <QString>

// What a certificate or key file named in the installation file must hold.
enum class PemKind { Certificate, PrivateKey };

// Empty when path is a readable PEM file of that kind; else why not
// ("cannot be read (...)", "is not a PEM certificate", ...).
QString pemFileProblem(const QString &path, PemKind kind);
