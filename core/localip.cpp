/*
 * Finds the workstation's IPv4 address from the platform's address table. LocalIpAddress reads the
 * table and passes the result code and rows to localIpFromTableRead. That function reports a
 * failed or empty read through the optional error outputs and the startup log; otherwise
 * localIpFromTable picks the address.
 */
#include "core/localip.h"

#include "core/corelog.h"

QString localIpFromTable(const QList<platform::Ipv4Address> &rows)
{
    QString result;
    for (const platform::Ipv4Address &row : rows) {
        const QString text = QStringLiteral("%1.%2.%3.%4").arg(row[0]).arg(row[1]).arg(row[2]).arg(row[3]);
        if (!text.startsWith(u"127.0", Qt::CaseInsensitive))
            result = text;
    }
    return result;
}

bool LocalIpAddress(QString *address, qint32 *error, QString *description)
{
    QList<platform::Ipv4Address> rows;
    const int rc = platform::ipv4AddressTable(&rows);
    return localIpFromTableRead(rc, rows, address, error, description);
}

bool localIpFromTableRead(int readResult, const QList<platform::Ipv4Address> &rows,
                          QString *address, qint32 *error, QString *description)
{
    if (readResult != 0) {
        if (error)
            *error = kIpTableError;
        if (description)
            *description =
                QStringLiteral("GetIpAddrTable failed with return value %1").arg(readResult);
        qCWarning(lcStartup) << "cannot read the IPv4 address table, error" << readResult;
        return false;
    }
    if (rows.isEmpty()) {
        if (error)
            *error = kIpTableError;
        if (description)
            *description = QStringLiteral("the IPv4 address table is empty");
        qCWarning(lcStartup) << "the workstation has no IPv4 address";
        return false;
    }
    *address = localIpFromTable(rows);
    return true;
}
