/*
 * Builds an rcvxml SOAP request for one document, sends it, and marks the document as sent when
 * the service accepts it. sendDocument finds the company's two databases, reads the locked irsedoc
 * row and the docgen text on DbConn2, then calls the service. It reads the answer through
 * SoapTruthValue and finally writes the mark through markDocumentSent on DbConn1. The accepted
 * code is handed back before the mark, so a caller still learns it when the mark fails
 * (AcceptedUnmarked); SendXML reduces the outcome to a bool.
 */
#include "services/edoc/sendxml.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "core/webservice.h"
#include "base64/base64.h"
#include "services/edoc/edoclog.h"
#include "soap/soapcall.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// SqlDate kind 3 of a date column; nothing for a NULL or a zero date.
std::optional<QString> dateText(const QSqlQuery &row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    const QDateTime when = row.value(column).toDateTime();
    // A date that does not convert, such as a zero date, is treated like NULL, and the caller then
    // sends no parameter of that name at all.
    if (!when.isValid())
        return std::nullopt;
    return SqlDate(when, 3);
}

// A text column as sent: NULL gives an empty text.
QString columnText(const QSqlQuery &row, int column)
{
    return row.isNull(column) ? QString() : row.value(column).toString();
}

// The document as the service wants it: UTF-8, then Base64. The text is kept
// in the single-byte code page; a character beyond it (only possible in a
// Unicode column) goes as its own UTF-8 rather than as a question mark.
QString documentField(const QString &detdoc)
{
    // When every code unit is below 256, toLatin1 loses nothing; any surrogate pair or other wide
    // character takes the toUtf8 path instead.
    const bool singleByte =
        std::all_of(detdoc.cbegin(), detdoc.cend(), [](QChar c) { return c.unicode() < 256; });
    const QByteArray utf8 = singleByte ? Latin1ToUtf8(detdoc.toLatin1()) : detdoc.toUtf8();
    // Base64 output is ASCII, so reading it as Latin-1 leaves it unchanged.
    return QString::fromLatin1(Base64Encode(utf8));
}

} // namespace

bool SoapTruthValue(const QString &text)
{
    const QString value = text.trimmed();
    if (value.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // The C locale makes "1.5" parse whatever the workstation's locale is: "0" and "0.0" give
    // false, "2" gives true, and a parse yielding infinity or NaN gives false.
    const double number = QLocale::c().toDouble(value, &ok);
    return ok && std::isfinite(number) && number != 0.0;
}

bool SendXML(const QString &sTipo, const QString &sCod)
{
    // AcceptedUnmarked also gives false here, exactly as NotSent does.
    return sendDocument(sTipo, sCod) == SendOutcome::Sent;
}

bool markDocumentSent(const QString &gdb, const QString &codacc)
{
    // The database name is put into the statement text, while the date and the code are bound as
    // parameters; the result is sqlExec's success.
    return sqlExec(QString::fromLatin1(DbConn1),
                   QStringLiteral("update %1.irsedoc set docenv = 1, fecenv = ? where codacc = ?")
                       .arg(gdb),
                   {SqlDate(QDateTime::currentDateTime(), 3), codacc});
}

SendOutcome sendDocument(const QString &sTipo, const QString &sCod, QString *acceptedCode)
{
    const QString gdb = companyDatabase(QStringLiteral("gdb"), SysInfo.codcia);
    const QString gim = companyDatabase(QStringLiteral("gim"), SysInfo.codcia);
    // Without both database names no query is run at all.
    if (gdb.isEmpty() || gim.isEmpty())
        return SendOutcome::NotSent;
    const QString conn2 = QString::fromLatin1(DbConn2);

    QString codacc;
    SoapRequest request = SoapRequestFor(QStringLiteral("rcvxml"));
    {
        // Only a row with bloqueo = 1 matches, so a document that is not locked ends as NotSent
        // with a debug line.
        QSqlQuery row = sqlSelect(
            conn2,
            QStringLiteral("select codacc,ciaruc,doctip,doccod,fecgen,fecemi,fecven,docleg,tipamb,"
                           "valdoc,tipoid,userid,uemail from %1.irsedoc where doctip = ? and "
                           "doccod = ? and bloqueo = 1")
                .arg(gdb),
            {sTipo, sCod});
        // Only the first matching row is used.
        if (!row.isActive() || !row.next()) {
            qCDebug(lcEdoc).noquote() << "no locked document" << sTipo << sCod << "in" << gdb;
            return SendOutcome::NotSent;
        }
        codacc = row.value(0).toString();
        auto &params = request.parameters;
        params.append({QStringLiteral("GUID"), SysInfo.GUID});
        // The numbers are positions in the select list above: fecgen 4, fecemi 5, fecven 6.
        const std::pair<const char *, int> dates[] = {{"fecgen", 4}, {"fecemi", 5}, {"fecven", 6}};
        for (const auto &[name, column] : dates) {
            if (const auto text = dateText(row, column))
                params.append({QString::fromLatin1(name), *text});
        }
        // Unlike the dates, these four parameters are always present; a NULL column is sent as an
        // empty value.
        const std::pair<const char *, int> texts[] = {
            {"doctip", 2}, {"doccod", 3}, {"docleg", 7}, {"valdoc", 9}};
        for (const auto &[name, column] : texts)
            params.append({QString::fromLatin1(name), columnText(row, column)});
    }
    {
        // The text lives in the gim database and is keyed by the codacc read from the gdb row.
        QSqlQuery doc = sqlSelect(
            conn2, QStringLiteral("select detdoc from %1.docgen where codacc = ?").arg(gim),
            {codacc});
        if (!doc.isActive() || !doc.next()) {
            qCInfo(lcEdoc).noquote()
                << "document" << codacc << "has no text in" << gim << "and is not sent";
            return SendOutcome::NotSent;
        }
        request.parameters.append({QStringLiteral("filxml"), documentField(columnText(doc, 0))});
    }

    const SoapResult result = SoapCall(serviceEndpoint(), request);
    // A failed call returns NotSent without a log line here.
    if (!result.ok)
        return SendOutcome::NotSent;
    // Any answer that does not read as true, an empty one included, counts as a refusal.
    if (!SoapTruthValue(result.text)) {
        qCInfo(lcEdoc).noquote() << "the service refused document" << codacc << "with the answer"
                                 << result.text;
        return SendOutcome::NotSent;
    }
    // This is set before the mark, so the code is also there when the outcome is AcceptedUnmarked.
    if (acceptedCode)
        *acceptedCode = codacc;
    // At this point the service already holds the document; only the local mark is missing.
    if (!markDocumentSent(gdb, codacc)) {
        qCWarning(lcEdoc).noquote()
            << "document" << codacc << "was accepted but cannot be marked as sent yet";
        return SendOutcome::AcceptedUnmarked;
    }
    return SendOutcome::Sent;
}
