#!/usr/bin/env bash
# A throw-away FTP update server (pyftpdlib) on 127.0.0.1 and a free port,
# with one account and a root folder of its own; beside it a slow twin on the
# same root and account whose downloads crawl at 256 KiB/s (ftp/throttled.py),
# and a hostile twin whose downloads named in STATE_DIR/ftp-hostile.rules
# misbehave (ftp/hostile.py: without end, dripping, breaking off half-way).
#   ftp.sh start STATE_DIR  -> STATE_DIR/ftp.port, ftp-slow.port,
#                              ftp-hostile.port, ftp.user, ftp.password, ftp.root
#   ftp.sh stop STATE_DIR
source "$(dirname "$0")/common.sh"

harness_args "$@"
dir=$state/ftp
pidfile=$dir/pyftpdlib.pid
slowpidfile=$dir/throttled.pid
hostilepidfile=$dir/hostile.pid
here=$(cd "$(dirname "$0")" && pwd)

case "$cmd" in
start)
    stop_pidfile "$pidfile"
    stop_pidfile "$slowpidfile"
    stop_pidfile "$hostilepidfile"
    rm -rf "$dir" "$state/ftp-root" "$state/ftp-hostile.rules"
    mkdir -p "$dir" "$state/ftp-root/v7"
    port=$(free_port)
    user=talupd
    password=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_hex(12))')
    (umask 077 && printf '%s\n' "$password" >"$state/ftp.password")
    setsid /usr/bin/python3 -u -m pyftpdlib -i 127.0.0.1 -p "$port" -d "$state/ftp-root" \
        -u "$user" -P "$password" -w </dev/null >"$dir/pyftpdlib.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for "/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $port), 1)'" 30; then
        echo "pyftpdlib did not start:" >&2
        cat "$dir/pyftpdlib.log" >&2
        exit 1
    fi
    slowport=$(free_port)
    setsid /usr/bin/python3 -u "$here/ftp/throttled.py" "$state/ftp-root" "$slowport" "$user" \
        "$state/ftp.password" 262144 </dev/null >"$dir/throttled.log" 2>&1 &
    echo $! >"$slowpidfile"
    if ! wait_for "/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $slowport), 1)'" 30; then
        echo "the throttled FTP server did not start:" >&2
        cat "$dir/throttled.log" >&2
        exit 1
    fi
    hostileport=$(free_port)
    setsid /usr/bin/python3 -u "$here/ftp/hostile.py" "$state/ftp-root" "$hostileport" "$user" \
        "$state/ftp.password" "$state/ftp-hostile.rules" </dev/null >"$dir/hostile.log" 2>&1 &
    echo $! >"$hostilepidfile"
    if ! wait_for "/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $hostileport), 1)'" 30; then
        echo "the hostile FTP server did not start:" >&2
        cat "$dir/hostile.log" >&2
        exit 1
    fi
    echo "$hostileport" >"$state/ftp-hostile.port"
    echo "$slowport" >"$state/ftp-slow.port"
    echo "$user" >"$state/ftp.user"
    echo "$state/ftp-root" >"$state/ftp.root"
    echo "$port" >"$state/ftp.port"
    echo "FTP server ready on 127.0.0.1:$port (throttled twin on $slowport, hostile twin on" \
        "$hostileport), root $state/ftp-root"
    ;;
stop)
    stop_pidfile "$hostilepidfile"
    stop_pidfile "$slowpidfile"
    stop_pidfile "$pidfile"
    rm -f "$state/ftp.port" "$state/ftp-slow.port" "$state/ftp-hostile.port" \
        "$state/ftp-hostile.rules" "$state/ftp.user" "$state/ftp.password" "$state/ftp.root"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
