#pragma once

#include <QByteArray>
#include <QString>

// What the SOAP client reads of an HTTP answer's head, a line at a time;
// lines come already cut to their bound.
struct SoapAnswerHead
{
    int status = 0;
    QByteArray reason;
    qint64 contentLength = -1; // none given
    QByteArray transferEncoding; // lower case, repeated fields joined by ","
    QByteArray contentEncoding; // likewise
    QByteArray location;
    QByteArray challenge; // the first WWW-Authenticate

    // "HTTP/1.1 200 OK", the reason phrase optional; false when the line
    // is not a status line.
    bool readStatusLine(const QByteArray &line);
    // One header line; false, with why, when it cannot be one.
    bool readHeader(const QByteArray &line, QString *why);
};

// The size of a chunk-size line ("1a2b", maybe with ";extension"); false
// when it is not at most 15 hex digits.
bool SoapReadChunkSize(const QByteArray &line, qint64 *size);
