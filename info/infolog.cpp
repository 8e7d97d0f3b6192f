/*
 * Defines the info log category; by default it logs info and above.
 */
#include "info/infolog.h"

Q_LOGGING_CATEGORY(lcInfo, "talmeno.info", QtInfoMsg)
