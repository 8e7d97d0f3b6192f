#pragma once

#include <QList>
#include <QString>

#include <utility>

// The largest answer read by default: the background picture, the largest
// answer the service gives, fits it many times over.
inline constexpr qint64 kSoapDefaultMaxAnswerBytes = 16 * 1024 * 1024;

// Where the vendor's web service is and how its requests are named.
struct SoapEndpoint
{
    QString serviceUrl; // scheme, host and port; http or https
    QString serviceNamespace;
    QString actionPrefix;
    int timeoutSeconds = 30;
    // An answer longer than this fails the call; reading stops there.
    qint64 maxAnswerBytes = kSoapDefaultMaxAnswerBytes;
    // A PEM file of CA certificates trusted for https besides the system's.
    QString caFile;
};

// One request to the vendor's web service.
struct SoapRequest
{
    enum class NamespaceForm { Plain, Slashed };
    enum class ActionForm { Short, Full };
    enum class Mode { Synchronous, FireAndForget };
    enum class StatusRule { None, S, L };

    QString endpointPath; // "/ws/rezaridav.php" or "/ws/wsedoc.php"
    QString method;
    NamespaceForm namespaceForm = NamespaceForm::Plain;
    ActionForm actionForm = ActionForm::Short;
    QList<std::pair<QString, QString>> parameters; // element name, value, in order
    Mode mode = Mode::Synchronous;
    StatusRule statusRule = StatusRule::S;
};

struct SoapResult
{
    bool ok = false;
    QString text; // empty on failure
};

// A request of one of the service's six methods (talerror, tallog, getclima,
// getrss, getbck, rcvxml) with that method's endpoint, namespace and action
// forms, mode and status rule; the caller adds the parameters.
SoapRequest SoapRequestFor(const QString &method);

// The one SOAP 1.1 exchange with the web service. Never shows anything and
// never retries.
//
// A synchronous call waits in a local event loop, so windows keep painting
// and timers keep firing meanwhile; it gives up after the endpoint's
// timeoutSeconds. The answer is read as it arrives, up to maxAnswerBytes and
// kSoapMaxAnswerDepth levels of nesting: one past either fails the call at
// once. A fire-and-forget call returns at once; its answer is not read.
//
// Over https the service's certificate is always checked (the system's CAs
// and the endpoint's caFile, and the host name); a certificate that fails
// fails the call as an unreachable service would.
SoapResult SoapCall(const SoapEndpoint &endpoint, const SoapRequest &request);

// The request text exactly as SoapCall sends it.
QByteArray SoapRequestText(const SoapEndpoint &endpoint, const SoapRequest &request);

// The SOAPAction header value of a request.
QString SoapActionText(const SoapEndpoint &endpoint, const SoapRequest &request);

// Status codes that stand in for an HTTP status when the exchange itself
// failed, numbered as the Windows HTTP stack numbers them.
namespace SoapStatus {
constexpr int Timeout = 12002;
constexpr int NameNotResolved = 12007;
constexpr int CannotConnect = 12029;
constexpr int ConnectionAborted = 12030;
constexpr int InvalidServerResponse = 12152;
constexpr int SecureFailure = 12175;
} // namespace SoapStatus

// Whether a status passes the status test of a rule; a status that passes
// may still fail on its answer.
bool SoapStatusPasses(SoapRequest::StatusRule rule, int status);

// The Body's first grandchild's text of a whole answer; false when the
// answer does not parse, nests too deep or lacks the path.
bool SoapAnswerText(const QByteArray &answer, QString *text);

// How many synchronous calls are waiting for their answer right now. Code
// that a timer or a click can start while one of its own calls waits uses
// this (or a busy mark of its own) to skip the second run.
int SoapCallsWaiting();

// Fire-and-forget requests not yet answered or given up.
int SoapRequestsInFlight();

// Runs the event loop until no fire-and-forget request is in flight or msecs
// have passed; true when none is left. For the last moments of the program.
bool SoapWaitForRequestsInFlight(int msecs);
