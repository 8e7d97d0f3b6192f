#pragma once

#include <QList>
#include <QString>

#include <utility>

// Where the vendor's web service is and how its requests are named.
struct SoapEndpoint
{
    QString serviceUrl; // scheme, host and port
    QString serviceNamespace;
    QString actionPrefix;
    int timeoutSeconds = 30;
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

// The one SOAP 1.1 exchange with the web service. Never shows anything and
// never retries.
SoapResult SoapCall(const SoapEndpoint &endpoint, const SoapRequest &request);
