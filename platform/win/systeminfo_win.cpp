/*
 * Windows versions of the user, computer name and IPv4 address queries, built on GetUserNameW,
 * GetComputerNameW and the IP Helper address table.
 */
#include "platform/systeminfo.h"

#include <algorithm>
#include <vector>
#include <windows.h>
#include <iphlpapi.h>

namespace platform {

bool userName(QString *name)
{
    wchar_t buffer[257] = {};
    // The size passed is one character short of the buffer, so the name always ends in a NUL.
    DWORD size = 256;
    if (!GetUserNameW(buffer, &size))
        return false;
    *name = QString::fromWCharArray(buffer);
    return true;
}

bool computerName(QString *name)
{
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size))
        return false;
    *name = QString::fromWCharArray(buffer, int(size));
    return true;
}

int ipv4AddressTable(QList<Ipv4Address> *rows)
{
    ULONG size = 0;
    GetIpAddrTable(nullptr, &size, TRUE);
    // The first call only learns the size. When it reports none, one bare table is allocated so
    // the second call still gets a valid buffer; on failure its own error code is returned and
    // rows is left as it was.
    std::vector<unsigned char> buffer(size ? size : sizeof(MIB_IPADDRTABLE));
    auto *table = reinterpret_cast<MIB_IPADDRTABLE *>(buffer.data());
    if (const DWORD rc = GetIpAddrTable(table, &size, TRUE); rc != NO_ERROR)
        return int(rc);
    rows->clear();
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto *b = reinterpret_cast<const quint8 *>(&table->table[i].dwAddr);
        rows->append(Ipv4Address{b[0], b[1], b[2], b[3]});
    }
    std::sort(rows->begin(), rows->end());
    return 0;
}

} // namespace platform
