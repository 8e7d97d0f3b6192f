#include "update/procdb.h"

#include "base/connections.h"
#include "base/helpers.h"
#include "base/textcodec.h"
#include "core/auditlog.h"
#include "core/corelog.h"
#include "core/session.h"
#include "core/sqlexec.h"
#include "update/forms/frmupdate.h"
#include "update/updatelog.h"

#include <QApplication>
#include <QSqlError>

#include <map>
#include <memory>
#include <vector>

namespace {

// Width of the installation identifier of an "X" command.
constexpr int kGuidWidth = 35;

struct PatchRow
{
    QString codigo;
    QString posupd;
    QString dbCmd;
};

// Thrown when an error cannot be recorded: the procedure ends and the error
// goes up to the patch step.
struct Abort
{
    QString description;
};

QString conn()
{
    return QString::fromLatin1(DbConn1);
}

QString describe(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// An audit row kept until the next point where the order of rows and
// effects could show, then sent with the others in one statement.
struct PendingAudit
{
    QString text;
    QDateTime when;
    const PatchRow *row; // current when it was made; null outside the rows
    bool errorRow;
};

// Whether a refused statement on usrlog leaves none of its rows behind.
bool auditIsTransactional()
{
    QSqlQuery query = sqlSelect(conn(),
                                QStringLiteral("select engine from information_schema.tables "
                                               "where table_schema = database() "
                                               "and table_name = 'usrlog'"));
    return query.next() && query.value(0).toString().compare(u"InnoDB", Qt::CaseInsensitive) == 0;
}

class ProcdbRun
{
public:
    ProcdbResult run();
    // After an early end: commit what was applied, close the form.
    void cleanUp();

private:
    void fail(qint32 sysErr, const QString &description, bool rowFails)
    {
        fail(m_current, sysErr, description, rowFails);
    }
    void fail(const QSqlError &error, bool rowFails)
    {
        fail(m_current, error.nativeErrorCode().toInt(), describe(error), rowFails);
    }
    void fail(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails);
    void audit(const QString &text, bool outsideRows);
    void flushAudit();
    bool writeAuditRows(const std::vector<PendingAudit> &rows, QSqlError *error);
    void applyRow(const PatchRow &row);
    QStringList companies(bool activeOnly);
    bool execute(const QString &command);
    void finish();

    bool m_inTransaction = false;
    std::unique_ptr<frmupdate> m_form;
    const PatchRow *m_current = nullptr;
    bool m_rowApplied = false;
    int m_failures = 0;
    QString m_lastDescription;

    // Several audit rows go in one statement only where a failed statement
    // leaves no row behind (a transactional usrlog); then each is tried alone.
    bool m_batchAudit = false;
    std::vector<PendingAudit> m_pending;
    std::map<size_t, SqlStatement> m_auditStatements; // by row count
    SqlStatement m_mark {conn(),
                         QStringLiteral("update dbpatch set estado = 'P', fecpro = ? "
                                        "where codigo = ? and posupd = ?")};
    SqlStatement m_version {
        conn(), QStringLiteral("update gblpar set valpar = ? where nompar = 'database'")};
};

void ProcdbRun::fail(const PatchRow *row, qint32 sysErr, const QString &description, bool rowFails)
{
    ErrInfo.ErrNum = 111;
    ErrInfo.SysErr = sysErr;
    ErrInfo.ErrDesc = description;
    ErrInfo.ErrTxt.clear();
    ErrInfo.ErrPrc = QStringLiteral("dbupdate");
    ErrInfo.ErrMod = QStringLiteral("procdb");
    ++m_failures;
    m_lastDescription = description;
    if (rowFails)
        m_rowApplied = false;
    if (!row)
        throw Abort {description};
    qCWarning(lcUpdate).noquote() << "patch" << row->codigo + u'.' + row->posupd
                                  << "failed:" << description;
    m_pending.push_back({QStringLiteral("Error on update ProcDB ") + row->codigo + u'.'
                             + row->posupd + u' ' + description,
                         QDateTime::currentDateTime(), row, true});
    flushAudit();
}

void ProcdbRun::audit(const QString &text, bool outsideRows)
{
    // Outside the rows no row is current, so a failure ends the procedure.
    Q_ASSERT(!outsideRows || !m_current);
    m_pending.push_back({text, QDateTime::currentDateTime(), m_current, false});
    if (outsideRows)
        flushAudit();
}

bool ProcdbRun::writeAuditRows(const std::vector<PendingAudit> &rows, QSqlError *error)
{
    QVariantList values;
    for (const PendingAudit &row : rows)
        values += auditValues(row.text, row.when);
    auto it = m_auditStatements.find(rows.size());
    if (it == m_auditStatements.end())
        it = m_auditStatements.try_emplace(rows.size(), conn(), auditInsertSql(int(rows.size())))
                 .first;
    return it->second.exec(values, error);
}

// Writes the kept audit rows in order. A row the server refuses is recorded
// as if it had been written alone: its error row follows it, and when that
// cannot be written either the procedure ends.
void ProcdbRun::flushAudit()
{
    if (m_pending.empty())
        return;
    std::vector<PendingAudit> pending;
    pending.swap(m_pending);
    if (pending.size() > 1 && m_batchAudit && writeAuditRows(pending, nullptr))
        return;
    for (const PendingAudit &row : pending) {
        QSqlError error;
        if (writeAuditRows({row}, &error))
            continue;
        qCWarning(lcAudit).noquote() << "audit row dropped:" << row.text;
        if (row.errorRow)
            throw Abort {ErrInfo.ErrDesc};
        // An audit row never decides whether its patch row applied.
        fail(row.row, error.nativeErrorCode().toInt(), describe(error), false);
    }
}

bool ProcdbRun::execute(const QString &command)
{
    // The command may touch what the kept rows go to: they go first.
    flushAudit();
    QSqlError error;
    // The patch command runs as it stands: running it is the purpose. Its
    // text stays out of the log (it may create a user with a password).
    if (sqlExecCommand(conn(), command, &error))
        return true;
    fail(error, true);
    return false;
}

QStringList ProcdbRun::companies(bool activeOnly)
{
    QSqlError error;
    QSqlQuery query =
        sqlSelect(conn(),
                  activeOnly ? QStringLiteral("select codcia from empresa where estado = 1")
                             : QStringLiteral("select codcia from empresa"),
                  {}, &error);
    QStringList codes;
    if (!query.isActive()) {
        fail(error, true);
        return codes;
    }
    while (query.next())
        codes << query.value(0).toString();
    return codes;
}

void ProcdbRun::applyRow(const PatchRow &row)
{
    const QString key = row.codigo + u'.' + row.posupd;
    bool decoded = false;
    const QString record = DecodeText(row.dbCmd, &decoded);
    if (!decoded) {
        m_rowApplied = false;
        fail(0, QStringLiteral("db_cmd of %1 is not an encoded text").arg(key), true);
        return;
    }
    m_rowApplied = true;
    const QString mode = record.mid(3, 1);
    const QString body = record.mid(5);

    if (mode == u"D") {
        for (const QString &codcia : companies(true)) {
            QString why;
            const QString command = companyCommand(body, codcia, &why);
            if (command.isEmpty())
                fail(0, why, true);
            else
                execute(command);
            if (m_rowApplied)
                audit(QStringLiteral("Exec D ProcDB: ") + key + u'/' + codcia, false);
        }
    } else if (mode == u"M") {
        if (execute(body))
            audit(QStringLiteral("Exec M ProcDB: ") + key, false);
    } else if (mode == u"X") {
        const QString guid = body.left(kGuidWidth);
        const QString subMode = body.mid(kGuidWidth + 1, 1);
        const QString command = body.mid(kGuidWidth + 3);
        if (guid != SysInfo.GUID || guid.isEmpty())
            return;
        if (subMode == u"D") {
            for (const QString &codcia : companies(false)) {
                QString why;
                const QString perCompany = companyCommand(command, codcia, &why);
                if (perCompany.isEmpty())
                    fail(0, why, true);
                else
                    execute(perCompany);
                audit(QStringLiteral("Exec AX ProcDB: ") + key + u'/' + codcia, false);
            }
        } else if (subMode == u"M" || subMode == u"R") {
            audit(QStringLiteral("Exec AM ProcDB: ") + key, false);
            execute(command);
        }
    }
    // Any other mode letter runs nothing; the row still counts as applied.
}

void ProcdbRun::finish()
{
    // Commit whatever was applied and marked, even on an early end: an open
    // transaction would hold the marks from other sessions.
    if (m_inTransaction) {
        m_inTransaction = false;
        QSqlError error;
        if (!sqlCommit(conn(), &error)) {
            const QString description = describe(error);
            qCWarning(lcUpdate).noquote() << "patch transaction did not commit:" << description;
            sqlRollback(conn());
            throw Abort {description};
        }
    }
}

void ProcdbRun::cleanUp()
{
    if (m_inTransaction) {
        m_inTransaction = false;
        QSqlError error;
        if (!sqlCommit(conn(), &error)) {
            qCWarning(lcUpdate).noquote() << "patch transaction did not commit:" << describe(error);
            sqlRollback(conn());
        }
    }
    m_form.reset();
}

ProcdbResult ProcdbRun::run()
{
    flushKeptAudit(); // rows kept by others come first
    audit(QStringLiteral("Init ProcDB"), true);
    QSqlError error;
    if (!sqlBeginTransaction(conn(), &error))
        fail(error, false);
    m_inTransaction = true;
    m_batchAudit = auditIsTransactional();

    QSqlQuery query = sqlSelect(conn(),
                                QStringLiteral("select codigo,posupd,db_cmd from dbpatch "
                                               "where estado <> 'P' order by codigo, posupd"),
                                {}, &error);
    if (!query.isActive())
        fail(error, false);
    std::vector<PatchRow> rows;
    while (query.next())
        rows.push_back(
            {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    query.finish();

    bool allApplied = false;
    QString notice;
    if (!rows.empty()) {
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            m_form = std::make_unique<frmupdate>();
            m_form->showProgress(48);
        }
        allApplied = true;
    }
    const double count = double(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const PatchRow &row = rows[i];
        m_current = &row;
        const QString key = row.codigo + u'.' + row.posupd;
        // Only a new percentage changes what the form shows.
        const int percent = qRound(48 + (double(i + 1) / count) * 45);
        if (m_form && percent != m_form->percent())
            m_form->setPercent(percent);
        audit(QStringLiteral("Begin ProcDB: ") + key, false);

        applyRow(row);

        if (m_rowApplied) {
            QSqlError markError;
            if (!m_mark.exec({SqlDate(QDateTime::currentDateTime(), 0), row.codigo, row.posupd},
                             &markError))
                fail(markError, true);
        }
        if (!m_rowApplied)
            allApplied = false;
        if (allApplied) {
            QSqlError versionError;
            if (!m_version.exec({key}, &versionError))
                fail(versionError, false);
            notice = QStringLiteral("Base de datos actualizada: ") + row.codigo
                + QStringLiteral(" Patch: ") + row.posupd;
        }
        audit(QStringLiteral("End ProcDB: ") + key, false);
    }
    flushAudit();
    m_current = nullptr;

    if (allApplied) {
        QSqlQuery admins = sqlSelect(conn(),
                                     QStringLiteral("select userid from usuarios "
                                                    "where admin = 1 and userid > 01000"),
                                     {}, &error);
        if (!admins.isActive())
            fail(error, false);
        QStringList ids;
        while (admins.next())
            ids << admins.value(0).toString();
        for (const QString &userid : ids) {
            if (!sqlExec(conn(),
                         QStringLiteral("insert into sysmsg (tipmsg,usrini,usrfin,detmsg,fecmsg) "
                                        "values (1,?,?,?,?)"),
                         {SysInfo.usrnom, userid, notice, SqlDate(QDateTime::currentDateTime(), 0)},
                         &error))
                fail(error, false);
        }
    }
    finish();
    audit(QStringLiteral("End ProcDB"), true);
    m_form.reset();

    ProcdbResult result;
    result.end = m_failures ? ProcdbResult::CompletedWithFailures : ProcdbResult::Completed;
    result.description = m_lastDescription;
    return result;
}

} // namespace

QString companyCommand(const QString &body, const QString &codcia, QString *why)
{
    if (!isCompanyCode(codcia)) {
        if (why)
            *why = QStringLiteral("\"%1\" is not a company code").arg(codcia);
        return {};
    }
    const qsizetype at = body.indexOf(u'%');
    if (at < 0) {
        // Running it unchanged once per company would repeat one change N times.
        if (why)
            *why = QStringLiteral("the command has no company placeholder");
        return {};
    }
    return body.left(at) + codcia + body.mid(at + 2);
}

ProcdbResult procdb()
{
    ProcdbRun run;
    try {
        return run.run();
    } catch (const Abort &abort) {
        qCWarning(lcUpdate).noquote() << "patch procedure ended early:" << abort.description;
        run.cleanUp();
        ProcdbResult result;
        result.end = ProcdbResult::Aborted;
        result.description = abort.description;
        return result;
    }
}
