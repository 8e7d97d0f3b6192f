/*
 * Defines the update log category; debug messages stay off unless enabled.
 */
#include "update/updatelog.h"

Q_LOGGING_CATEGORY(lcUpdate, "talmeno.update", QtInfoMsg)
