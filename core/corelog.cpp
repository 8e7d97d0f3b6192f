#include "core/corelog.h"

Q_LOGGING_CATEGORY(lcStartup, "talmeno.startup")
Q_LOGGING_CATEGORY(lcSql, "talmeno.sql")
Q_LOGGING_CATEGORY(lcAudit, "talmeno.audit")
Q_LOGGING_CATEGORY(lcReport, "talmeno.report")
