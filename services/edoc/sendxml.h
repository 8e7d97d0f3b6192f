#pragma once

#include <QString>

// Sends one electronic document of the current company to the web service
// (request rcvxml) and marks it as sent (docenv 1, fecenv now) when the
// service accepts it. Only a row locked for forwarding (bloqueo 1) is sent.
// True when the service accepted the document and the row was marked.
bool SendXML(const QString &sTipo, const QString &sCod);

// SendXML with what became of the document.
enum class SendOutcome {
    NotSent, // not found, not sent, or refused
    Sent, // accepted and marked
    AcceptedUnmarked, // accepted, but the mark could not be written
};
SendOutcome sendDocument(const QString &sTipo, const QString &sCod, QString *codacc = nullptr);

// Marks an accepted document as sent: docenv 1, fecenv now (on DbConn1).
bool markDocumentSent(const QString &gdb, const QString &codacc);

// The service's answer read as a truth value: a number (zero false, any other
// true) or the word true or false in any letter case; any other text, the
// empty text included, is false.
bool SoapTruthValue(const QString &text);
