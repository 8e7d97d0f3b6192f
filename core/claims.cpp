#include "core/claims.h"

#include "core/corelog.h"
#include "core/sqlexec.h"
#include "platform/processinfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>

namespace {

constexpr int kNoSuchTable = 1146;
constexpr int kDeadlock = 1213; // on a cluster also a certification conflict
constexpr int kLockWaitTimeout = 1205;

int g_defaultSeconds = 0;

// A claim's expiry to the microsecond: a renewal within the same second
// still changes the row, so its count says that the holder still has it.
const QString kTake = QStringLiteral(
    "update tallock set holder = ?, expira = now(6) + interval ? second "
    "where nombre = ? and (holder is null or expira < now(6) or holder = ?)");

} // namespace

bool createClaimTable(const QString &connection)
{
    // InnoDB with a key: a cluster replicates nothing else.
    return sqlExec(connection,
                   QStringLiteral("create table if not exists tallock ("
                                  "nombre varchar(80) not null primary key, "
                                  "holder varchar(120) null default null, "
                                  "expira datetime(6) null default null"
                                  ") comment='Turnos de trabajo compartido' "
                                  "collate='utf8_general_ci' engine=InnoDB"));
}

Claim::Claim(QString connection, QString name, int seconds)
    : m_connection(std::move(connection))
    , m_name(std::move(name))
    , m_seconds(seconds)
{
}

Claim::~Claim()
{
    release();
}

namespace {

QString hostName()
{
    return QSysInfo::machineHostName().left(60);
}

// How far two readings of one process's start may differ: Linux counts it
// from the boot time, which moves when the clock is set.
constexpr qint64 kStartSlackMs = 1000;

} // namespace

QString Claim::holderName()
{
    // The process's start as the system records it, so that another
    // program on this host can tell whether the holder still runs.
    static const QString name = [] {
        const qint64 pid = QCoreApplication::applicationPid();
        const platform::ProcessStart own = platform::processStart(pid);
        const qint64 start = own.state == platform::ProcessStart::Running
            ? own.startMs
            : QDateTime::currentMSecsSinceEpoch();
        return QStringLiteral("%1/%2/%3").arg(hostName()).arg(pid).arg(start);
    }();
    return name;
}

bool Claim::holderIsGone(const QString &holder)
{
    const QStringList parts = holder.split(u'/');
    if (parts.size() != 3 || parts[0] != hostName() || holder == holderName())
        return false;
    bool pidOk = false;
    bool startOk = false;
    const qint64 pid = parts[1].toLongLong(&pidOk);
    const qint64 start = parts[2].toLongLong(&startOk);
    if (!pidOk || !startOk)
        return false;
    // This process has that id now, so the one that wrote it has ended.
    if (pid == QCoreApplication::applicationPid())
        return true;
    const platform::ProcessStart process = platform::processStart(pid);
    if (process.state == platform::ProcessStart::Gone)
        return true;
    // The id went to a process started at another time.
    return process.state == platform::ProcessStart::Running
        && qAbs(process.startMs - start) > kStartSlackMs;
}

bool Claim::looksFree(const QString &connection, const QString &name)
{
    QSqlError error;
    QSqlQuery query = sqlSelect(connection,
                                QStringLiteral("select holder, expira < now(6) from tallock "
                                               "where nombre = ?"),
                                {name}, &error);
    if (!query.isActive()) {
        // No table yet: nobody has ever claimed anything.
        return error.nativeErrorCode().toInt() == kNoSuchTable;
    }
    if (!query.next() || query.value(0).isNull() || query.value(1).toInt() != 0)
        return true;
    return holderIsGone(query.value(0).toString());
}

// A claim still held by a program of this host that has ended (killed, or
// crashed) is free at once: its holder will not renew it. The update names
// that holder, so it changes nothing when anybody else took it meanwhile.
int Claim::takeFromEndedHolder(QSqlError *error)
{
    QSqlQuery query = sqlSelect(m_connection,
                                QStringLiteral("select holder from tallock where nombre = ? "
                                               "and holder is not null"),
                                {m_name}, error);
    if (!query.isActive())
        return -1;
    if (!query.next())
        return 0;
    const QString holder = query.value(0).toString();
    query.finish();
    if (!holderIsGone(holder))
        return 0;
    const int changed = sqlExecCountContended(
        m_connection,
        QStringLiteral("update tallock set holder = ?, expira = now(6) + interval ? second "
                       "where nombre = ? and holder = ?"),
        {holderName(), m_seconds, m_name, holder}, error);
    if (changed > 0)
        qCInfo(lcSql).noquote() << "claim" << m_name << "taken from" << holder
                                << "which no longer runs";
    return changed;
}

void Claim::setDefaultSeconds(int seconds)
{
    g_defaultSeconds = seconds;
}

int Claim::defaultSeconds(int usual)
{
    return g_defaultSeconds > 0 ? g_defaultSeconds : usual;
}

Claim::Outcome Claim::take(QString *why)
{
    const QVariantList values {holderName(), m_seconds, m_name, holderName()};
    QSqlError error;
    // Two takers at once: the loser's statement fails with a conflict,
    // which says only that the other one won.
    int changed = sqlExecCountContended(m_connection, kTake, values, &error);
    if (changed < 0 && error.nativeErrorCode().toInt() == kNoSuchTable
        && createClaimTable(m_connection))
        changed = 0;
    if (changed == 0) {
        // No row yet for this name, or another holder has it: only a new
        // row lets the claim be tried once more, or a holder that has ended.
        const int inserted = sqlExecCountContended(
            m_connection, QStringLiteral("insert ignore into tallock (nombre) values (?)"),
            {m_name}, &error);
        if (inserted > 0)
            changed = sqlExecCountContended(m_connection, kTake, values, &error);
        else if (inserted == 0)
            changed = takeFromEndedHolder(&error);
    }
    if (changed > 0) {
        if (!m_held)
            qCDebug(lcSql).noquote() << "claim" << m_name << "taken";
        m_held = true;
        m_since.start();
        return Won;
    }
    const bool wasHeld = m_held;
    m_held = false;
    if (changed == 0) {
        if (wasHeld)
            qCWarning(lcSql).noquote() << "claim" << m_name << "expired and went to another holder";
        return HeldElsewhere;
    }
    const int code = error.nativeErrorCode().toInt();
    if (code == kDeadlock || code == kLockWaitTimeout) {
        // Two takers at once: the other one won.
        qCDebug(lcSql).noquote() << "claim" << m_name << "lost in a conflict:" << sqlErrorText(error);
        return HeldElsewhere;
    }
    if (why)
        *why = QStringLiteral("cannot take the claim %1: %2").arg(m_name, sqlErrorText(error));
    return Failed;
}

bool Claim::renewIfDue()
{
    if (!m_held)
        return false;
    if (m_since.elapsed() < qint64(m_seconds) * 1000 / 3)
        return true;
    return take() == Won;
}

void Claim::release()
{
    if (!m_held)
        return;
    m_held = false;
    if (sqlExecCount(m_connection,
                     QStringLiteral("update tallock set holder = null, expira = null "
                                    "where nombre = ? and holder = ?"),
                     {m_name, holderName()})
        < 0)
        qCWarning(lcSql).noquote() << "claim" << m_name << "not released; it expires by itself";
}

void Claim::forget()
{
    if (!m_held)
        return;
    m_held = false;
    if (sqlExecCount(m_connection,
                     QStringLiteral("delete from tallock where nombre = ? and holder = ?"),
                     {m_name, holderName()})
        < 0)
        qCWarning(lcSql).noquote() << "claim" << m_name << "not released; it expires by itself";
}
