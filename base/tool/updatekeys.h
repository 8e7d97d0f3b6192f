#pragma once

#include <QString>
#include <QTextStream>

// For whoever publishes updates: a signing key pair and the .sig files.

// Writes DIR/update.pub (Base64 public key, the installation's [Update]
// PublicKey) and DIR/update.key (Base64 secret key, readable by its owner
// only). Refuses to overwrite an existing secret key. 0 on success.
int keygenCommand(const QString &dir, QTextStream &out, QTextStream &err);

// Signs FILE with the secret key in the file SECRETKEY and writes FILE.sig.
int signCommand(const QString &secretKeyPath, const QString &file, QTextStream &out,
                QTextStream &err);
