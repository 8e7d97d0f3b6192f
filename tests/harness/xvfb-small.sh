#!/usr/bin/env bash
# A virtual X display of 800 x 600 without any tray host, for windows that
# must fit a small screen.
#   xvfb-small.sh start STATE_DIR   -> STATE_DIR/xvfb-small.display
#   xvfb-small.sh stop STATE_DIR
XVFB_NO_TRAY=1 XVFB_SCREEN=800x600x24 XVFB_NAME=xvfb-small exec "$(dirname "$0")/xvfb.sh" "$@"
