/*
 * Reads a SOAP answer piece by piece and extracts one value: the content of the first child of the
 * first element inside SOAP-ENV:Body. addData feeds each piece to the stream reader, and
 * readTokens walks the tokens through the stages Envelope, Body, Response, Value and Rest,
 * gathering adjacent character tokens into one run that is judged when another token arrives.
 * finish flushes the last run, checks that the root closed and a value was found, and only then
 * hands the value out. The first failure reason sticks and stops all further reading.
 */
#include "soap/soapanswer.h"

SoapAnswerReader::SoapAnswerReader(int maxDepth)
    : m_maxDepth(maxDepth)
{
    // Qualified names on purpose: the service's envelope carries the prefix
    // "SOAP-ENV", and an answer with any other prefix is not ours.
    m_xml.setNamespaceProcessing(false);
}

void SoapAnswerReader::addData(const QByteArray &piece)
{
    if (failed() || piece.isEmpty())
        return;
    m_xml.addData(piece);
    readTokens();
}

bool SoapAnswerReader::finish(QString *text)
{
    if (!failed())
        flushText();
    // Depth 0 still at the Envelope stage means no element arrived at all.
    if (!failed() && !m_rootClosed)
        fail(m_depth == 0 && m_stage == Stage::Envelope ? QStringLiteral("the answer is empty")
                                                        : QStringLiteral("the answer ends early"));
    if (!failed() && !m_found)
        fail(QStringLiteral("the answer lacks SOAP-ENV:Envelope/SOAP-ENV:Body/*/*"));
    if (failed())
        return false;
    *text = m_value;
    return true;
}

void SoapAnswerReader::fail(const QString &why)
{
    if (m_why.isEmpty())
        m_why = why;
}

void SoapAnswerReader::readTokens()
{
    while (!failed()) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
            // The end of what arrived so far; the next piece goes on from here.
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return;
            fail(QStringLiteral("the answer does not parse: line %1, column %2: %3")
                     .arg(m_xml.lineNumber())
                     .arg(m_xml.columnNumber())
                     .arg(m_xml.errorString()));
            return;
        }
        // Any other token ends a text run, so text the reader splits into several tokens is judged
        // as one.
        if (token != QXmlStreamReader::Characters)
            flushText();
        switch (token) {
        case QXmlStreamReader::StartElement:
            onStart();
            break;
        case QXmlStreamReader::EndElement:
            onEnd();
            break;
        case QXmlStreamReader::Characters:
            onText();
            break;
        case QXmlStreamReader::Comment:
            onNode(m_xml.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            onNode(m_xml.processingInstructionData().toString());
            break;
        case QXmlStreamReader::DTD:
            // A SOAP message never has one, and its entities could multiply the text.
            fail(QStringLiteral("the answer carries a document type declaration"));
            break;
        case QXmlStreamReader::EntityReference:
            fail(QStringLiteral("the answer refers to an entity it does not declare"));
            break;
        case QXmlStreamReader::EndDocument:
            return;
        default:
            break;
        }
    }
}

void SoapAnswerReader::onStart()
{
    // The root counts as depth 1: with a maximum of 4, Envelope, Body, response and value fit, but
    // nothing nested inside the value does.
    if (++m_depth > m_maxDepth) {
        fail(QStringLiteral("the answer nests elements deeper than %1").arg(m_maxDepth));
        return;
    }
    switch (m_stage) {
    case Stage::Envelope:
        if (m_xml.qualifiedName() != u"SOAP-ENV:Envelope")
            fail(QStringLiteral("the answer's root is %1, not SOAP-ENV:Envelope")
                     .arg(m_xml.qualifiedName().left(80)));
        else
            m_stage = Stage::Body;
        break;
    case Stage::Body:
        // The first child named so; others (a header) are passed over.
        if (m_depth == 2 && m_xml.qualifiedName() == u"SOAP-ENV:Body")
            m_stage = Stage::Response;
        break;
    // The first element inside the Body is the response element; its own first child becomes the
    // value.
    case Stage::Response:
        m_stage = Stage::Value;
        break;
    case Stage::Value:
        // Only the first child sets m_valueDepth; elements nested in it leave it alone, so their
        // text joins the value. Envelope/Body/R/ret holding "abc": ret opens at depth 4, "abc" is
        // flushed when ret closes, and the value is "abc".
        if (m_valueDepth == 0)
            m_valueDepth = m_depth;
        break;
    case Stage::Rest:
        break;
    }
}

void SoapAnswerReader::onEnd()
{
    const int depth = m_depth--;
    if (m_depth == 0)
        m_rootClosed = true;
    switch (m_stage) {
    case Stage::Body:
        // Depth 1 closing here is the Envelope ending before a Body opened at depth 2.
        if (depth == 1)
            fail(QStringLiteral("the envelope has no SOAP-ENV:Body"));
        break;
    // The Body closed while still waiting for its first element.
    case Stage::Response:
        fail(QStringLiteral("the SOAP-ENV:Body is empty"));
        break;
    case Stage::Value:
        if (m_valueDepth == depth) {
            m_found = true;
            m_stage = Stage::Rest;
        } else if (m_valueDepth == 0) {
            fail(QStringLiteral("the response element in the SOAP-ENV:Body is empty"));
        }
        break;
    case Stage::Envelope:
    case Stage::Rest:
        break;
    }
}

void SoapAnswerReader::onText()
{
    const bool cdata = m_xml.isCDATA();
    // CDATA and plain text form separate runs, so a blank plain run beside CDATA is still dropped.
    if (m_textPending && cdata != m_textCdata)
        flushText();
    m_text += m_xml.text();
    m_textPending = true;
    m_textCdata = cdata;
    // A run is blank only if every piece of it was whitespace.
    m_textBlank = m_textBlank && m_xml.isWhitespace();
}

void SoapAnswerReader::flushText()
{
    if (!m_textPending)
        return;
    // CDATA counts even when blank; plain whitespace, such as indentation between elements, is
    // dropped.
    const bool counts = m_textCdata || !m_textBlank;
    QString text;
    // State is reset before onNode, which may move the stage on.
    text.swap(m_text);
    m_textPending = false;
    m_textBlank = true;
    m_textCdata = false;
    if (!counts)
        return;
    // Inside the value element, text at any depth is appended.
    if (m_stage == Stage::Value && m_valueDepth > 0)
        m_value += text;
    else
        onNode(text);
}

// A node other than an element: the result when it is the response's first
// child, fatal when it stands where the response element should be.
void SoapAnswerReader::onNode(const QString &value)
{
    if (m_stage == Stage::Response) {
        fail(QStringLiteral("the SOAP-ENV:Body's first node is not an element"));
    } else if (m_stage == Stage::Value && m_valueDepth == 0) {
        m_value = value;
        m_found = true;
        m_stage = Stage::Rest;
    }
}
