/*
 * Defines the program's logging categories, each showing info messages and above by default.
 */
#include "core/corelog.h"

Q_LOGGING_CATEGORY(lcStartup, "talmeno.startup", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSql, "talmeno.sql", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAudit, "talmeno.audit", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReport, "talmeno.report", QtInfoMsg)
