#!/usr/bin/env bash
# A virtual X display of 1024 x 768 without any tray host, of its own, for
# tests that run the program at a scale factor of 2 (a logical screen of
# 512 x 384) and may change the root window's work area.
#   xvfb-scaled.sh start STATE_DIR   -> STATE_DIR/xvfb-scaled.display
#   xvfb-scaled.sh stop STATE_DIR
XVFB_NO_TRAY=1 XVFB_NAME=xvfb-scaled exec "$(dirname "$0")/xvfb.sh" "$@"
