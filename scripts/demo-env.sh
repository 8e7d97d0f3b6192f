#!/usr/bin/env bash
# The demo environment without the program:
#   demo-env.sh start STATE_DIR BUILD_DIR
#     a throw-away MariaDB with the demo companies and users, an FTP update
#     server with signed updates, the test web service and a mail server when
#     the harness has them, and a display with a tray when DISPLAY is empty;
#     STATE_DIR/demo.env then holds what the program needs (source it).
#   demo-env.sh stop STATE_DIR
#     stops everything start started, in reverse order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
harness=$root/tests/harness
cmd=${1:?start or stop}
state=${2:?state folder}
mkdir -p "$state"
state=$(cd "$state" && pwd)

stop_all() {
    [ -f "$state/started" ] || return 0
    tac "$state/started" | while read -r script; do
        "$harness/$script" stop "$state" >/dev/null 2>&1 || true
    done
    rm -f "$state/started"
}

case "$cmd" in
stop)
    stop_all
    exit 0
    ;;
start) ;;
*)
    echo "usage: $0 start STATE_DIR BUILD_DIR | stop STATE_DIR" >&2
    exit 2
    ;;
esac

build=${3:?build folder}
build=$(cd "$build" && pwd)
stop_all
rm -f "$state/demo.env"
start() {
    "$harness/$1" start "$state"
    echo "$1" >>"$state/started"
}
# A start that fails half-way leaves nothing running.
trap '[ -f "$state/demo.env" ] || stop_all' EXIT

cd "$root"
start mariadb.sh
port=$(cat "$state/mariadb.port")
sql=(mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot)
db_password=talmeno-demo
"${sql[@]}" -e "CREATE DATABASE talmeno CHARACTER SET utf8mb4;
  CREATE DATABASE gdb01; CREATE DATABASE gim01;
  CREATE USER 'talmeno'@'%' IDENTIFIED BY '$db_password';
  GRANT ALL ON *.* TO 'talmeno'@'%';"
"${sql[@]}" talmeno <db/schema.sql
"${sql[@]}" talmeno <db/demo.sql
# The patch table, as the program leaves it in a database past version 7.0.
"${sql[@]}" talmeno -e "CREATE TABLE IF NOT EXISTS dbpatch (codigo VARCHAR(8) NOT NULL DEFAULT '',
  posupd VARCHAR(2) NOT NULL DEFAULT '', db_cmd VARCHAR(800) NOT NULL DEFAULT '',
  estado VARCHAR(1) NOT NULL DEFAULT '', fecpro DATETIME NULL DEFAULT NULL,
  fecact DATETIME NULL DEFAULT NULL, usract VARCHAR(5) NOT NULL DEFAULT '')
  COMMENT='Actualizaciones en Base de Datos' COLLATE='utf8_general_ci' ENGINE=myisam;"
"${sql[@]}" gdb01 <db/company_gdb.sql
"${sql[@]}" gim01 <db/company_gim.sql
"${sql[@]}" <db/demo_documents.sql

# The update server: a database patch, a newer module 01 and a newer system,
# signed with a key made now; the installation file below gets its public key.
start ftp.sh
scripts/demo-updates.sh "$(cat "$state/ftp.root")" "$state/update-keys" "$build/base/talbase" \
    "$build/app/talmeno" "$build/tools/talmeno-demo-module" 01
ftp_port=$(cat "$state/ftp.port")
"${sql[@]}" talmeno -e "UPDATE gblpar SET valpar = '127.0.0.1:$ftp_port' WHERE nompar = 'ftpup';"

service_url=
if [ -x "$harness/soap.sh" ]; then
    # Demo answers: changing weather and news, a picture, forwarded documents kept.
    TALMENO_SOAP_DEMO=1 start soap.sh
    service_url=http://127.0.0.1:$(cat "$state/soap.port")
fi
mail_keys=
if [ -x "$harness/smtp.sh" ]; then
    start smtp.sh
    # Notification mail goes to the test mail server that takes mail only
    # after STARTTLS and a login, its certificate from a CA made just now; a
    # first message waits for every demo user (a pop-up some 12 s after the
    # login, MORTE also by mail).
    mail_keys="Security=starttls
User=$(cat "$state/smtp.user")
Password=$("$build/base/talbase" encode "$(cat "$state/smtp.password")")
CaFile=$state/smtp/certs/ca.pem"
    "${sql[@]}" talmeno -e "UPDATE gblpar SET valpar = '127.0.0.1:$(cat "$state/smtp-starttls.port")'
        WHERE nompar = 'mailserver';
      INSERT INTO sysmsg (tipmsg, usrini, usrfin, detmsg, fecmsg, estado, codcia)
        SELECT 1, 'Sistema', userid, 'Bienvenido al entorno de demostración de Talmeno.', NOW(), 0, '00'
        FROM usuarios;"
fi
display=${DISPLAY:-}
if [ -z "$display" ] && [ -x "$harness/xvfb.sh" ]; then
    start xvfb.sh
    display=$(cat "$state/xvfb.display")
fi

talbase=$build/base/talbase
cat >"$state/talbase.ini" <<INI
[Installation]
RegCia=Comercial Andina S.A.
RegUsr=Marta Ortega
GUID=8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C
InstallMode=2
LangCode=ES
AppPath=$state/app
SysVerExt=DEMO
[Database]
Host=127.0.0.1
Port=$port
Name=talmeno
User=talmeno
Password=$("$talbase" encode "$db_password")
[Service]
Url=$service_url
Namespace=urn:talmeno
ActionPrefix=urn:talmeno-action
TimeoutSeconds=10
[Update]
FtpUser=$("$talbase" encode "$(cat "$state/ftp.user")")
FtpPassword=$("$talbase" encode "$(cat "$state/ftp.password")")
PublicKey=$(cat "$state/update-keys/update.pub")
[Mail]
Sender=talmeno@demo.local
HeloDomain=demo.local
Signature=Talmeno (demo)
$mail_keys
INI
# Every module of the suite is the same stand-in program in the demo.
rm -rf "$state/app"
mkdir -p "$state/app"
for code in $(seq -w 0 18); do
    cp "$build/tools/talmeno-demo-module" "$state/app/Module$code.exe"
done
TALMENO_INSTALL=$state/talbase.ini "$talbase" check
cat >"$state/demo.env" <<ENV
export TALMENO_INSTALL=$state/talbase.ini
export DISPLAY=$display
ENV
