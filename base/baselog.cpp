/*
 * Defines lcBase; below info level its messages stay off by default.
 */
#include "base/baselog.h"

Q_LOGGING_CATEGORY(lcBase, "talmeno.base", QtInfoMsg)
