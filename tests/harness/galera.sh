#!/usr/bin/env bash
# A throw-away three-node MariaDB Galera cluster on 127.0.0.1, every node in a
# folder of its own, never touching a system-wide server.
#   galera.sh start STATE_DIR  -> STATE_DIR/galera1.port .. galera3.port (SQL ports)
#   galera.sh stop STATE_DIR
#   galera.sh stopnode STATE_DIR N / startnode STATE_DIR N: one node leaves
#     the cluster and joins it again (same data, same ports)
# Generous group time-outs: on a busy build machine a node that answers late
# is not to be taken for gone. The nodes run as the mysql user: as root the rsync state transfer drops its
# privileges and cannot write the joiner's folder.
source "$(dirname "$0")/common.sh"

harness_args "$@"
root=$state/galera
provider=$(dpkg -L galera-4 2>/dev/null | grep -m1 'libgalera_smm\.so$' || true)

as_user=()
if [ "$(id -u)" = 0 ]; then
    as_user=(--user=mysql)
fi

sock() { echo "$root/node$1/mysqld.sock"; }
ping_node() { mariadb-admin --no-defaults --socket="$(sock "$1")" -uroot ping >/dev/null 2>&1; }
status_of() {
    mariadb --no-defaults --socket="$(sock "$1")" -uroot -N -B \
        -e "show status like '$2'" 2>/dev/null | cut -f2
}
synced() { [ "$(status_of "$1" wsrep_local_state_comment)" = Synced ]; }

stop_node() {
    local n=$1 dir=$root/node$1 pid
    [ -f "$dir/mariadbd.pid" ] || return 0
    pid=$(cat "$dir/mariadbd.pid")
    mariadb-admin --no-defaults --socket="$(sock "$n")" -uroot shutdown >/dev/null 2>&1 || true
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_pidfile "$dir/mariadbd.pid"
}

# Starts node $1 with the ports in $root/ports; $2 = "new" bootstraps the cluster.
launch() {
    local n=$1 dir=$root/node$1 extra=()
    # shellcheck disable=SC1091
    source "$root/ports"
    local sql=SQL$n gcomm=GCOMM$n sst=SST$n ist=IST$n
    [ "${2:-}" = new ] && extra=(--wsrep-new-cluster)
    mkdir -p "$dir/tmp"
    [ "$(id -u)" = 0 ] && chown -R mysql: "$dir"
    # setsid and redirections: CTest waits for every holder of its pipes.
    MYSQL_TMP_DIR=$dir/tmp setsid mariadbd --no-defaults "${as_user[@]}" \
        --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$(sock "$n")" \
        --port="${!sql}" --bind-address=127.0.0.1 --skip-name-resolve \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" --skip-log-bin \
        --innodb-buffer-pool-size=32M --max-connections=300 \
        --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
        --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=talmeno-test \
        --wsrep-cluster-address="gcomm://127.0.0.1:$GCOMM1,127.0.0.1:$GCOMM2,127.0.0.1:$GCOMM3" \
        --wsrep-node-address="127.0.0.1:${!gcomm}" --wsrep-node-name="node$n" \
        --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${!sst}" \
        --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${!gcomm};ist.recv_addr=127.0.0.1:${!ist};gcache.size=32M;evs.keepalive_period=PT3S;evs.suspect_timeout=PT30S;evs.inactive_timeout=PT60S;evs.install_timeout=PT60S" \
        "${extra[@]}" </dev/null >/dev/null 2>&1 &
}

wait_synced() {
    local n=$1
    if ! wait_for "synced $n" 90; then
        echo "Galera node $n did not come up:" >&2
        tail -40 "$root/node$n/error.log" >&2
        return 1
    fi
}

stop_all() {
    for n in 3 2 1; do stop_node "$n"; done
}

case "$cmd" in
start)
    if [ -z "$provider" ]; then
        echo "galera-4 is not installed" >&2
        exit 1
    fi
    stop_all
    rm -rf "$root"
    mkdir -p "$root/node1/tmp" "$root/node2/data" "$root/node3/data"
    {
        for n in 1 2 3; do
            echo "SQL$n=$(free_port)"; echo "GCOMM$n=$(free_port)"
            echo "SST$n=$(free_port)"; echo "IST$n=$(free_port)"
        done
    } >"$root/ports"
    [ "$(id -u)" = 0 ] && chown -R mysql: "$root"
    mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$root/node1/data" \
        --tmpdir="$root/node1/tmp" --auth-root-authentication-method=normal --skip-test-db \
        >"$root/install.log" 2>&1 || { cat "$root/install.log"; exit 1; }
    launch 1 new
    wait_synced 1 || { stop_all; exit 1; }
    # Joiners copy node 1; started together, they queue for the donor.
    launch 2
    launch 3
    wait_synced 2 && wait_synced 3 || { stop_all; exit 1; }
    # shellcheck disable=SC1091
    source "$root/ports"
    for n in 1 2 3; do
        v=SQL$n
        echo "${!v}" >"$state/galera$n.port"
    done
    echo "Galera cluster ready on 127.0.0.1:$SQL1,$SQL2,$SQL3"
    ;;
stopnode)
    n=${3:?node number}
    stop_node "$n"
    ;;
startnode)
    n=${3:?node number}
    launch "$n"
    wait_synced "$n"
    ;;
stop)
    stop_all
    rm -f "$state"/galera[123].port
    rm -rf "$root"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR | stopnode|startnode STATE_DIR N" >&2
    exit 2
    ;;
esac
