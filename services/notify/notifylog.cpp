/*
 * Defines the notify log category; info messages and above are enabled by default.
 */
#include "services/notify/notifylog.h"

Q_LOGGING_CATEGORY(lcNotify, "talmeno.notify", QtInfoMsg)
