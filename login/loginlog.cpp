/*
 * Defines the login log category, on from info level by default.
 */
#include "login/loginlog.h"

Q_LOGGING_CATEGORY(lcLogin, "talmeno.login", QtInfoMsg)
