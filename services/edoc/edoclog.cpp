/*
 * Defines the edoc log category; debug messages stay off unless enabled.
 */
#include "services/edoc/edoclog.h"

Q_LOGGING_CATEGORY(lcEdoc, "talmeno.edoc", QtInfoMsg)
