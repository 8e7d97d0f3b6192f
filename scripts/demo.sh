#!/usr/bin/env bash
# Sets up a local demo environment and runs the program: ./scripts/demo.sh
# A throw-away MariaDB with the demo companies and users, an FTP update
# server with signed updates, the test web service, a mail server when the
# harness has one, and a display with a tray when there is none
# (scripts/demo-env.sh). All of it stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
state=$root/.demo

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target talmeno talbase-tool talmeno-demo-module

trap 'scripts/demo-env.sh stop "$state"' EXIT
had_display=${DISPLAY:-}
scripts/demo-env.sh start "$state" build
source "$state/demo.env"
if [ -z "$had_display" ]; then
    echo "No display was set: the program runs on the virtual display $DISPLAY."
    echo "To see it: import -display $DISPLAY -window root shot.png"
fi

echo
echo "Demo users: ADMIN/admin, MORTE/marta2026, LOBRI/clave'1, JNUNE/ñandú"
echo "At start the program reports a system update (script in $state/app), after"
echo "the login it applies patch 7.01.06; module 01 is updated when first started."
echo "What the peers received: updates served from $state/ftp-root/v7,"
echo "  forwarded documents in $state/soap/forwarded, requests in $state/soap/records"
if [ -d "$state/smtp" ]; then
    echo "  mails in $state/smtp/mail"
fi
echo "Everything stops when the program ends (\"Salida del Sistema\" in the tray menu)."
build/app/talmeno
