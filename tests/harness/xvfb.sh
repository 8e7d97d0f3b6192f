#!/usr/bin/env bash
# A virtual X display with a tray host (trayer) for tests that need real
# windows and a notification area.
#   xvfb.sh start STATE_DIR   -> STATE_DIR/xvfb.display (the DISPLAY value)
#   xvfb.sh stop STATE_DIR
# With XVFB_NO_TRAY=1 (xvfb-notray.sh) the display has no tray host, and
# its files are named xvfb-notray instead. XVFB_SCREEN gives another screen
# size (WIDTHxHEIGHTxDEPTH) and XVFB_NAME the name of its files.
source "$(dirname "$0")/common.sh"

harness_args "$@"
name=${XVFB_NAME:-xvfb${XVFB_NO_TRAY:+-notray}}
screen=${XVFB_SCREEN:-1024x768x24}
dir=$state/$name

stop() {
    stop_pidfile "$dir/trayer.pid"
    stop_pidfile "$dir/xvfb.pid"
}

start_once() {
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    # Xvfb picks a free display number itself and writes it to fd 3.
    setsid Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp \
        3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    if ! wait_for "[ -s '$dir/display' ]" 20; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        stop
        return 1
    fi
    display=:$(tr -d '[:space:]' <"$dir/display")
    if ! wait_for "DISPLAY=$display xdpyinfo" 20; then
        echo "Xvfb on $display does not answer" >&2
        stop
        return 1
    fi
    [ -z "${XVFB_NO_TRAY:-}" ] || return 0
    DISPLAY=$display setsid trayer --edge top --align right --widthtype request --height 24 \
        </dev/null >"$dir/trayer.log" 2>&1 &
    echo $! >"$dir/trayer.pid"
    # trayer owns the tray selection once it is up.
    if ! wait_for "DISPLAY=$display xdotool search --class trayer" 20; then
        echo "trayer did not start:" >&2
        cat "$dir/trayer.log" >&2
        stop
        return 1
    fi
}

case "$cmd" in
start)
    for tool in Xvfb trayer xdpyinfo xdotool; do
        command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb trayer x11-utils xdotool)" >&2; exit 1; }
    done
    # A loaded machine can miss a time-out once: try again before failing.
    for attempt in 1 2 3; do
        if start_once; then
            break
        fi
        if [ "$attempt" = 3 ]; then
            exit 1
        fi
        echo "retrying Xvfb start ($attempt)" >&2
    done
    echo "$display" >"$state/$name.display"
    echo "Xvfb$([ -n "${XVFB_NO_TRAY:-}" ] || echo " with trayer") on $display"
    ;;
stop)
    stop
    rm -f "$state/$name.display"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
