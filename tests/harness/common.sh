# Shared by the harness scripts: sourced, not run.
set -euo pipefail

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $2 seconds for the command in $1 to succeed.
wait_for() {
    local check=$1 seconds=$2 i=0
    while ! eval "$check" >/dev/null 2>&1; do
        i=$((i + 1))
        if [ "$i" -gt $((seconds * 10)) ]; then
            return 1
        fi
        sleep 0.1
    done
}

# Stops the process whose PID is in file $1, if it still runs, and waits for it.
stop_pidfile() {
    local pidfile=$1 pid
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

# Every harness script is called as: SCRIPT start|stop STATE_DIR.
# Sets cmd and state (made absolute, created when missing).
harness_args() {
    cmd=${1:?start or stop}
    state=${2:?state folder}
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
}
