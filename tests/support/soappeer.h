#pragma once

#include "soap/soapcall.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>

// The PHP SoapServer of the SoapPeer fixture (tests/harness/soap.sh).
//
// Each request it receives is recorded as a JSON object with the keys
// "channel", "endpoint", "httpMethod", "contentType", "soapAction", "method",
// "namespace", "params" (array of {"name","value"} in order), "values" (object
// name -> value) and "body" (the raw request text).
//
// A channel keeps tests that run at the same time apart: the service URL of a
// channel is http://127.0.0.1:PORT/CHANNEL and its records and answers are its
// own. Channel names: letters, digits, "_" and "-". An empty name is the
// channel "default" (service URL without a path).

// What the peer expects in the [Service] section.
inline constexpr char kSoapPeerNamespace[] = "http://ws.talmeno.test";
inline constexpr char kSoapPeerActionPrefix[] = "urn:talmeno:ws";

// The peer's port; 0 when the fixture is not running.
int soapPeerPort();

QString soapPeerUrl(const QString &channel = {});

// An endpoint at the peer, for calling SoapCall directly.
SoapEndpoint soapPeerEndpoint(const QString &channel = {}, int timeoutSeconds = 10);

// The [Service] entries of an installation file pointing at the peer, for
// TestDatabase::writeInstallFile (merge with other overrides as needed).
std::map<QString, QString> soapPeerOverrides(const QString &channel = {}, int timeoutSeconds = 10);

// Points the session's installation data (SysInfo) at the peer's channel.
void useSoapPeer(const QString &channel = {}, int timeoutSeconds = 10);

// The parameter names of a recorded request, in order, and the value of one.
QStringList soapParamNames(const QJsonObject &request);
QString soapParam(const QJsonObject &request, const QString &name);

// The requests recorded on a channel, oldest first; only those of method when
// it is not empty.
QList<QJsonObject> soapRequests(const QString &method = {}, const QString &channel = {});

// Forgets the channel's records.
void clearSoapRequests(const QString &channel = {});

// Runs the event loop (so that fire-and-forget requests leave) until at least
// count requests of method were recorded or msecs passed; returns them.
QList<QJsonObject> waitForSoapRequests(const QString &method, int count = 1, int msecs = 5000,
                                       const QString &channel = {});

// Makes the peer answer method with text on this channel instead of its
// default answer.
void setSoapAnswer(const QString &method, const QString &text, const QString &channel = {});

// Makes the peer answer method with text when its parameter name holds value,
// on this channel; added to the rules set before (the first match wins).
void setSoapAnswerWhen(const QString &method, const QString &name, const QString &value,
                       const QString &text, const QString &channel = {});

// Makes the peer wait msecs before it answers method (requests are recorded
// on arrival).
void setSoapDelay(const QString &method, int msecs, const QString &channel = {});

// Makes the peer answer method with a SOAP fault and this HTTP status.
void setSoapStatus(const QString &method, int status, const QString &channel = {});

// Back to the default answers on this channel.
void clearSoapAnswers(const QString &channel = {});
