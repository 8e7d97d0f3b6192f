#!/usr/bin/env bash
# The vendor's web service stand-in: PHP's SoapServer served by `php -S` on
# 127.0.0.1 and a free port. Requests are recorded under STATE_DIR/soap/records.
#   soap.sh start STATE_DIR   -> STATE_DIR/soap.port
#   soap.sh stop STATE_DIR
source "$(dirname "$0")/common.sh"

harness_args "$@"
here=$(cd "$(dirname "$0")" && pwd)
dir=$state/soap
pidfile=$dir/php.pid

stop() {
    [ -f "$pidfile" ] || return 0
    local pid
    pid=$(cat "$pidfile")
    # php -S with workers forks; setsid made it a group leader, so stop the group.
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

case "$cmd" in
start)
    command -v php >/dev/null || { echo "php is missing (apt-get install php-cli php-soap)" >&2; exit 1; }
    php -r 'exit(extension_loaded("soap") ? 0 : 1);' || { echo "php-soap is missing (apt-get install php-soap)" >&2; exit 1; }
    stop
    rm -rf "$dir"
    mkdir -p "$dir/records" "$dir/answers"
    port=$(free_port)
    # setsid and redirections: CTest waits for every holder of its pipes.
    TALMENO_SOAP_STATE=$dir PHP_CLI_SERVER_WORKERS=4 setsid php -S "127.0.0.1:$port" \
        -t "$here/soap" "$here/soap/router.php" </dev/null >"$dir/php.log" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_for "(exec 3<>/dev/tcp/127.0.0.1/$port)" 30; then
        echo "the SOAP peer did not start:" >&2
        cat "$dir/php.log" >&2
        stop
        exit 1
    fi
    echo "$port" >"$state/soap.port"
    echo "SOAP peer ready on http://127.0.0.1:$port (records in $dir/records)"
    ;;
stop)
    stop
    rm -f "$state/soap.port"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
