#!/usr/bin/env bash
# A throw-away MariaDB server in a folder of its own, on 127.0.0.1 and a free
# port, never touching a system-wide server.
#   mariadb.sh start STATE_DIR   -> STATE_DIR/mariadb.port, STATE_DIR/mariadb.sock
#   mariadb.sh restart STATE_DIR -> the same server again: same data, same port
#   mariadb.sh stop STATE_DIR
# With TALMENO_MARIADB_TLS=DIR the server offers TLS with DIR/server.pem,
# DIR/server.key and DIR/ca.pem (FLUSH SSL reads them again).
source "$(dirname "$0")/common.sh"

harness_args "$@"
dir=$state/mariadb
pidfile=$dir/mariadbd.pid

as_user=()
[ "$(id -u)" = 0 ] && as_user=(--user=root)

stop() {
    if [ -f "$pidfile" ]; then
        local pid
        pid=$(cat "$pidfile")
        mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
        for _ in $(seq 1 150); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        stop_pidfile "$pidfile"
    fi
}

# Starts mariadbd on port $1 over the data in $dir and waits until it answers.
launch() {
    port=$1
    local tls=()
    if [ -n "${TALMENO_MARIADB_TLS:-}" ]; then
        tls=(--ssl-cert="$TALMENO_MARIADB_TLS/server.pem" --ssl-key="$TALMENO_MARIADB_TLS/server.key"
            --ssl-ca="$TALMENO_MARIADB_TLS/ca.pem")
    fi
    # setsid and redirections: CTest waits for every holder of its pipes.
    setsid mariadbd --no-defaults "${as_user[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --socket="$dir/mysqld.sock" \
        --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --pid-file="$pidfile" --log-error="$dir/error.log" --skip-log-bin \
        --innodb-buffer-pool-size=32M --max-connections=500 "${tls[@]}" </dev/null >/dev/null 2>&1 &
    if ! wait_for "mariadb-admin --no-defaults --socket='$dir/mysqld.sock' -uroot ping" 60; then
        echo "MariaDB did not start:" >&2
        cat "$dir/error.log" >&2
        exit 1
    fi
}

case "$cmd" in
start)
    stop
    rm -rf "$dir"
    # Temporary tables of its own: in a shared /tmp a server that reuses the
    # process number of one killed earlier trips over its leftover files.
    mkdir -p "$dir/tmp"
    mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
        || { cat "$dir/install.log"; exit 1; }
    launch "$(free_port)"
    echo "$port" >"$state/mariadb.port"
    echo "$dir/mysqld.sock" >"$state/mariadb.sock"
    echo "MariaDB ready on 127.0.0.1:$port"
    ;;
restart)
    port=$(cat "$state/mariadb.port")
    stop
    launch "$port"
    echo "MariaDB ready again on 127.0.0.1:$port"
    ;;
stop)
    stop
    rm -f "$state/mariadb.port" "$state/mariadb.sock"
    ;;
*)
    echo "usage: $0 start|restart|stop STATE_DIR" >&2
    exit 2
    ;;
esac
