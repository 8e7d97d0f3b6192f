/*
 * Defines lcMail, showing info messages and above by default.
 */
#include "services/mail/maillog.h"

Q_LOGGING_CATEGORY(lcMail, "talmeno.mail", QtInfoMsg)
