/*
 * Tests choosing the workstation's IPv4 address from a table: the pure choice, the error path that
 * wraps a table read, and the real call on the machine running the tests. The choice takes the
 * last entry that is not loopback, with loopback matched by the text prefix "127.0". On failure,
 * error is set to kIpTableError and the caller's address stays as it was.
 */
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

TEST(LocalIpAddress, AnUnreadableOrEmptyTableFailsAndKeepsTheAddress)
{
    struct Case
    {
        const char *name;
        int readResult;
        QList<Ipv4Address> table;
        bool ok;
        const char *address; // after the call, which starts from "unchanged"
        const char *descriptionHas;
    };
    // A loopback-only table is a success with an empty address, while an empty table is a failure.
    // A read result of 122 fails and has to appear in the description; "" is contained in any
    // description.
    const Case cases[] = {
        {"read", 0, {{127, 0, 0, 1}, {192, 168, 1, 20}}, true, "192.168.1.20", ""},
        {"loopback only", 0, {{127, 0, 0, 1}}, true, "", ""},
        {"empty table", 0, {}, false, "unchanged", "empty"},
        {"read failed", 122, {{192, 168, 1, 20}}, false, "unchanged", "122"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString address = QStringLiteral("unchanged");
        qint32 error = 0;
        QString description;
        EXPECT_EQ(localIpFromTableRead(c.readResult, c.table, &address, &error, &description),
                  c.ok);
        EXPECT_EQ(address, QString::fromLatin1(c.address));
        EXPECT_EQ(error, c.ok ? 0 : kIpTableError);
        EXPECT_TRUE(description.contains(QLatin1String(c.descriptionHas)))
            << qPrintable(description);
    }
}

TEST(LocalIpAddress, ThisWorkstationHasATable)
{
    QString address = QStringLiteral("unchanged");
    qint32 error = 0;
    QString description;
    // The outcome depends on the machine, so both branches are accepted; on success the address is
    // not loopback, and on failure it stays untouched.
    if (LocalIpAddress(&address, &error, &description)) {
        EXPECT_FALSE(address.startsWith(QLatin1String("127.0")));
    } else {
        EXPECT_EQ(error, kIpTableError);
        EXPECT_EQ(address, QStringLiteral("unchanged"));
    }
}
