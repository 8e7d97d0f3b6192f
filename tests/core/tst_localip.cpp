#include "core/localip.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>

using platform::Ipv4Address;

TEST(LocalIpAddress, LastNonLoopbackAddressOfTheSortedTable)
{
    struct Case
    {
        const char *name;
        QList<Ipv4Address> table;
        const char *expected;
    };
    const Case cases[] = {
        {"loopback only", {{127, 0, 0, 1}}, ""},
        {"loopback and one", {{127, 0, 0, 1}, {192, 168, 1, 20}}, "192.168.1.20"},
        {"two addresses, the later wins", {{10, 0, 0, 5}, {127, 0, 0, 1}, {192, 168, 1, 20}},
         "192.168.1.20"},
        {"loopback after the address", {{10, 1, 2, 3}, {127, 0, 0, 1}}, "10.1.2.3"},
        // "127.0" is a text prefix: 127.1.x.x counts as an address of its own.
        {"127.1 is not skipped", {{10, 1, 2, 3}, {127, 1, 0, 1}}, "127.1.0.1"},
        {"empty table", {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localIpFromTable(c.table), QString::fromLatin1(c.expected)) << c.name;
}

TEST(LocalIpAddress, ThisWorkstationHasATable)
{
    QString address = QStringLiteral("unchanged");
    qint32 error = 0;
    QString description;
    if (LocalIpAddress(&address, &error, &description)) {
        EXPECT_FALSE(address.startsWith(QLatin1String("127.0")));
    } else {
        EXPECT_EQ(error, kIpTableError);
        EXPECT_EQ(address, QStringLiteral("unchanged"));
    }
}
