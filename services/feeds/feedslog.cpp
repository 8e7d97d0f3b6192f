/*
 * Defines lcFeeds, showing info messages and above by default.
 */
#include "services/feeds/feedslog.h"

Q_LOGGING_CATEGORY(lcFeeds, "talmeno.feeds", QtInfoMsg)
