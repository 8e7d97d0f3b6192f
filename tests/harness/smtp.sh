#!/usr/bin/env bash
# The mail server stand-in: Debian's aiosmtpd on 127.0.0.1 (harness/smtp/server.py
# says what each port does and where messages are kept).
#   smtp.sh start STATE_DIR   -> STATE_DIR/smtp.port, smtp-reject.port,
#                                smtp-silent.port, smtp-hangup.port, the TLS
#                                servers' smtp-starttls*.port and smtp-tls*.port,
#                                smtp.user, smtp.password; their CA is
#                                STATE_DIR/smtp/certs/ca.pem (made by certs.sh)
#   smtp.sh stop STATE_DIR
source "$(dirname "$0")/common.sh"

harness_args "$@"
here=$(cd "$(dirname "$0")" && pwd)
dir=$state/smtp
pidfile=$dir/server.pid
ports=(smtp smtp-reject smtp-silent smtp-hangup smtp-starttls smtp-starttls-login smtp-tls
    smtp-starttls-other smtp-starttls-expired smtp-starttls-wronghost smtp-tls-other)

remove_ports() {
    for p in "${ports[@]}"; do rm -f "$state/$p.port"; done
    rm -f "$state/smtp.user" "$state/smtp.password"
}

case "$cmd" in
start)
    /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null ||
        { echo "aiosmtpd is missing (apt-get install python3-aiosmtpd)" >&2; exit 1; }
    stop_pidfile "$pidfile"
    remove_ports
    rm -rf "$dir"
    mkdir -p "$dir"
    "$here/certs.sh" make "$dir/certs"
    # setsid and redirections: CTest waits for every holder of its pipes.
    setsid /usr/bin/python3 -u "$here/smtp/server.py" "$state" </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for "[ -s '$state/smtp.port' ]" 30; then
        echo "the mail server did not start:" >&2
        cat "$dir/server.log" >&2
        stop_pidfile "$pidfile"
        exit 1
    fi
    echo "mail server ready on 127.0.0.1:$(cat "$state/smtp.port") (messages in $dir/mail)"
    ;;
stop)
    stop_pidfile "$pidfile"
    remove_ports
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
