/*
 * Runs the delivered-once scenario against one server or several: it seeds a company, a user who
 * wants pop-ups and mail, and count waiting messages, starts one notify worker per port, and then
 * checks three sources for each message. Those sources are the codes the workers print, the mails
 * the SMTP peer stored for the channel, and the message row in the database. Each message must
 * appear exactly once in the first two and end with estado 7.
 */
#include "tests/support/onceonly.h"

#include "tests/support/smtppeer.h"
#include "tests/support/workerset.h"

#include <gtest/gtest.h>

#include <QMap>

namespace onceonly {

void messagesDeliveredOnce(const TestDatabase &db, const QList<int> &ports, int count,
                           const QString &channel, const QString &worker,
                           const std::function<void()> &beforeWorkers)
{
    // Clearing the channel first means the mail count at the end covers only this run; a message
    // left from an earlier run would break the final size check.
    clearSmtpChannel(channel);
    const QString userid = QStringLiteral("DUPL");
    db.exec(QStringLiteral("insert into empresa (codcia, nomcia) values ('01', 'Comercial')"));
    db.exec(QStringLiteral("insert into usuarios (userid, usrnom, notif, nivel1, nivel2, correo) "
                           "values (?, 'Dora Uribe', 1, 1, 1, ?)"),
            {userid, channel + QStringLiteral("@empresa.test")});
    // A replace overwrites any mailserver row already present, so the workers use the test peer's
    // address rather than an older value.
    db.exec(QStringLiteral("replace into gblpar (nompar, valpar) values ('mailserver', ?)"),
            {smtpServerName()});
    QList<int> codes;
    for (int i = 1; i <= count; ++i) {
        db.exec(QStringLiteral("insert into sysmsg (tipmsg, usrini, usrfin, detmsg, fecmsg, codcia) "
                               "values (1, 'Sistema', ?, ?, now(), '01')"),
                {userid, QStringLiteral("Aviso %1").arg(i)});
        // The code is read right after each insert, so codes[i - 1] belongs to the text "Aviso i";
        // for example the third row gets "Aviso 3" and its code lands in codes[2].
        codes << db.scalar(QStringLiteral("select max(codigo) from sysmsg")).toInt();
    }

    if (beforeWorkers)
        beforeWorkers();
    WorkerSet workers;
    for (int port : ports)
        workers.start(db, port, worker,
                      {userid, QStringLiteral("01"), QStringLiteral("100")},
                      {{QStringLiteral("Mail/Sender"), QStringLiteral("talmeno@empresa.test")},
                       {QStringLiteral("Mail/HeloDomain"), QStringLiteral("caja.empresa.test")}});
    // Every worker gets up to 120 seconds to finish; a worker still running then fails this check,
    // but the counts below are still taken.
    EXPECT_TRUE(workers.finishAll(120 * 1000));

    // Each output line is read as a message code. A code printed by two workers, or twice by one,
    // counts 2 and fails the check below.
    QMap<int, int> shown;
    for (size_t i = 0; i < workers.size(); ++i) {
        for (const QString &line : workers.outputLines(i))
            ++shown[line.toInt()];
    }
    QMap<QString, int> mailed;
    for (const StoredMail &mail : smtpMessages(channel)) {
        for (int i = 1; i <= count; ++i) {
            // Matching with the trailing CRLF stops "Aviso 1" from also matching "Aviso 10" when
            // count is 10 or more.
            if (mail.raw.contains(QStringLiteral("Aviso %1\r\n").arg(i).toUtf8()))
                ++mailed[QStringLiteral("Aviso %1").arg(i)];
        }
    }
    for (int i = 0; i < count; ++i) {
        const int code = codes[i];
        EXPECT_EQ(shown.value(code), 1) << "message " << code << " shown";
        EXPECT_EQ(mailed.value(QStringLiteral("Aviso %1").arg(i + 1)), 1)
            << "message " << code << " mailed";
        EXPECT_EQ(db.scalar(QStringLiteral("select estado from sysmsg where codigo = ?"), {code})
                      .toInt(),
                  7)
            << "message " << code;
    }
    // This catches mails that none of the count texts matched, such as an extra copy of a message
    // sent under other text.
    EXPECT_EQ(smtpMessages(channel).size(), count);
}

} // namespace onceonly
