/*
 * Drives the SOAP peer fixture entirely through files under the state folder. The peer appends
 * each request it receives as one JSON line to soap/records/CHANNEL.jsonl and reads per-method
 * answer files from soap/answers/CHANNEL/. The readers here parse those record lines, and the
 * setters write the METHOD.txt, .when, .delay and .status files that the peer consults. The
 * endpoint helpers give the same channel URL in three forms: as a SoapEndpoint, as
 * installation-file overrides, or written straight into SysInfo.
 */
#include "tests/support/soappeer.h"

#include "core/session.h"
#include "tests/support/testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace {

// An empty channel maps to "default", so the records and answers of the path-less URL still get a
// file name.
QString channelName(const QString &channel)
{
    return channel.isEmpty() ? QStringLiteral("default") : channel;
}

QString peerDir()
{
    return testenv::stateDir() + QStringLiteral("/soap");
}

// For example, channel "orders" gives STATE/soap/records/orders.jsonl.
QString recordFile(const QString &channel)
{
    return peerDir() + QStringLiteral("/records/") + channelName(channel)
        + QStringLiteral(".jsonl");
}

QString answerDir(const QString &channel)
{
    return peerDir() + QStringLiteral("/answers/") + channelName(channel);
}

// Creates the channel folder on demand and replaces any earlier file with the same method and
// suffix; if the file cannot be opened, nothing is written and nothing is reported.
void writeAnswerFile(const QString &method, const QString &suffix, const QByteArray &content,
                     const QString &channel)
{
    QDir().mkpath(answerDir(channel));
    QFile file(answerDir(channel) + u'/' + method + suffix);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

} // namespace

int soapPeerPort()
{
    return testenv::servicePort(QStringLiteral("soap"));
}

QString soapPeerUrl(const QString &channel)
{
    // When the fixture is not running, the port is 0 and the URL names port 0.
    QString url = QStringLiteral("http://127.0.0.1:%1").arg(soapPeerPort());
    if (!channel.isEmpty())
        url += u'/' + channel;
    return url;
}

SoapEndpoint soapPeerEndpoint(const QString &channel, int timeoutSeconds)
{
    SoapEndpoint endpoint;
    endpoint.serviceUrl = soapPeerUrl(channel);
    endpoint.serviceNamespace = QString::fromLatin1(kSoapPeerNamespace);
    endpoint.actionPrefix = QString::fromLatin1(kSoapPeerActionPrefix);
    endpoint.timeoutSeconds = timeoutSeconds;
    return endpoint;
}

std::map<QString, QString> soapPeerOverrides(const QString &channel, int timeoutSeconds)
{
    return {
        {QStringLiteral("Service/Url"), soapPeerUrl(channel)},
        {QStringLiteral("Service/Namespace"), QString::fromLatin1(kSoapPeerNamespace)},
        {QStringLiteral("Service/ActionPrefix"), QString::fromLatin1(kSoapPeerActionPrefix)},
        {QStringLiteral("Service/TimeoutSeconds"), QString::number(timeoutSeconds)},
    };
}

void useSoapPeer(const QString &channel, int timeoutSeconds)
{
    const SoapEndpoint endpoint = soapPeerEndpoint(channel, timeoutSeconds);
    SysInfo.install.serviceUrl = endpoint.serviceUrl;
    SysInfo.install.serviceNamespace = endpoint.serviceNamespace;
    SysInfo.install.actionPrefix = endpoint.actionPrefix;
    SysInfo.install.timeoutSeconds = endpoint.timeoutSeconds;
}

QStringList soapParamNames(const QJsonObject &request)
{
    QStringList names;
    // A request without "params" gives an empty list, and an entry without a name contributes an
    // empty string.
    for (const QJsonValue &p : request.value(u"params").toArray())
        names << p[u"name"].toString();
    return names;
}

QString soapParam(const QJsonObject &request, const QString &name)
{
    // A missing parameter or a non-string value yields an empty string.
    return request.value(u"values").toObject().value(name).toString();
}

QList<QJsonObject> soapRequests(const QString &method, const QString &channel)
{
    QList<QJsonObject> requests;
    QFile file(recordFile(channel));
    // No record file yet (nothing received, or cleared) means no requests.
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // A line that does not parse as a JSON object becomes an empty object, which is kept only
        // when method is empty.
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        if (method.isEmpty() || request.value(u"method").toString() == method)
            requests << request;
    }
    return requests;
}

void clearSoapRequests(const QString &channel)
{
    QFile::remove(recordFile(channel));
}

QList<QJsonObject> waitForSoapRequests(const QString &method, int count, int msecs,
                                       const QString &channel)
{
    // When the deadline passes, returns whatever was recorded, which may be fewer than count.
    const QDeadlineTimer deadline(msecs);
    for (;;) {
        QList<QJsonObject> requests = soapRequests(method, channel);
        if (requests.size() >= count || deadline.hasExpired())
            return requests;
        // A short nested event loop instead of a sleep lets the pending network writes of the code
        // under test go out; the record file is re-read every 20 ms.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void setSoapAnswer(const QString &method, const QString &text, const QString &channel)
{
    writeAnswerFile(method, QStringLiteral(".txt"), text.toUtf8(), channel);
}

void setSoapAnswerWhen(const QString &method, const QString &name, const QString &value,
                       const QString &text, const QString &channel)
{
    QJsonArray rules;
    QFile file(answerDir(channel) + u'/' + method + QStringLiteral(".when"));
    // Existing rules are kept and the new one is appended after them, so earlier rules are checked
    // first; a missing file starts an empty list.
    if (file.open(QIODevice::ReadOnly))
        rules = QJsonDocument::fromJson(file.readAll()).array();
    rules.append(QJsonObject {{QStringLiteral("name"), name},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("answer"), text}});
    writeAnswerFile(method, QStringLiteral(".when"), QJsonDocument(rules).toJson(), channel);
}

void setSoapDelay(const QString &method, int msecs, const QString &channel)
{
    writeAnswerFile(method, QStringLiteral(".delay"), QByteArray::number(msecs), channel);
}

void setSoapStatus(const QString &method, int status, const QString &channel)
{
    writeAnswerFile(method, QStringLiteral(".status"), QByteArray::number(status), channel);
}

void clearSoapAnswers(const QString &channel)
{
    // Removes every answer file of the channel at once, including the .when rule lists.
    QDir(answerDir(channel)).removeRecursively();
}
