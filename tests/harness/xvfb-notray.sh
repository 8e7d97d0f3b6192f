#!/usr/bin/env bash
# A virtual X display without any tray host, for the desktop that has none.
#   xvfb-notray.sh start STATE_DIR   -> STATE_DIR/xvfb-notray.display
#   xvfb-notray.sh stop STATE_DIR
XVFB_NO_TRAY=1 exec "$(dirname "$0")/xvfb.sh" "$@"
