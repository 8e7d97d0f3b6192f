#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

// Deepest element nesting an answer may have. The service's answers go four
// levels down (envelope, body, response, return); a deeper one is refused
// before it can cost time.
inline constexpr int kSoapMaxAnswerDepth = 64;

// Reads a SOAP answer piece by piece as it arrives and keeps only the result:
// the text of the Body's first grandchild node, as the service has always
// been read (qualified names "SOAP-ENV:Envelope" and "SOAP-ENV:Body", and
// spacing between elements ignored). The whole answer must still be
// well-formed XML. No tree of the answer is built: the work grows with its
// size, not with its nesting.
class SoapAnswerReader
{
public:
    explicit SoapAnswerReader(int maxDepth = kSoapMaxAnswerDepth);

    // Reads what piece adds; does nothing once the answer was found unusable.
    void addData(const QByteArray &piece);

    // The answer cannot give a result whatever follows (not XML, nested too
    // deep, a document type declaration, or the path is missing): reading
    // more of it is of no use.
    bool failed() const { return !m_why.isEmpty(); }

    // After the last piece: the result, or false with why() saying why not.
    bool finish(QString *text);

    QString why() const { return m_why; }

private:
    enum class Stage { Envelope, Body, Response, Value, Rest };

    void readTokens();
    void onStart();
    void onEnd();
    void onText();
    void flushText();
    void onNode(const QString &value);
    void fail(const QString &why);

    QXmlStreamReader m_xml;
    int m_maxDepth;
    int m_depth = 0;
    Stage m_stage = Stage::Envelope;
    bool m_rootClosed = false;
    int m_skipDepth = 0; // > 0 while inside an element the path passes over
    int m_valueDepth = 0; // depth of the value element while its text is gathered

    // Consecutive text pieces form one node; only a node that is not all
    // blank counts (a CDATA section always counts).
    QString m_text;
    bool m_textPending = false;
    bool m_textBlank = true;
    bool m_textCdata = false;

    bool m_found = false;
    QString m_value;
    QString m_why;
};
