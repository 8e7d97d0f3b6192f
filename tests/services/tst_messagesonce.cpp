// One user signed in on three workstations of one server: each of the user's
// messages is shown once and mailed once.
#include "tests/support/onceonly.h"
#include "tests/support/smtppeer.h"

#include <gtest/gtest.h>

TEST(MessagesOnceTest, AUserOnThreeWorkstationsGetsEachMessageOnce)
{
    ASSERT_GT(smtpPort(), 0) << "the SmtpServer fixture is not running";
    TestDatabase db(QStringLiteral("messagesonce"));
    ASSERT_TRUE(db.isReady());
    const int port = TestDatabase::port();
    onceonly::messagesDeliveredOnce(db, {port, port, port}, 5, QStringLiteral("once-one-server"),
                                    QStringLiteral(NOTIFY_WORKER));
}
