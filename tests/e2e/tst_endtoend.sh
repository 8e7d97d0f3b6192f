#!/usr/bin/env bash
# The whole program against the demo environment (scripts/demo-env.sh) on a
# display of its own with a tray host, driven from outside with xdotool as a
# user would: the self-update notice, a wrong and a right password, the
# database patch, the tray menu, a module start with its update, a system
# message by pop-up and mail, a forwarded document, and "Salida del Sistema".
# Then the database must tell the same story.
# With TALMENO_SHOT_DIR=DIR it saves the pictures of docs/ of the login form,
# the open tray menu and a pop-up there.
set -euo pipefail
src=${TALMENO_SOURCE_DIR:?}
bin=${TALMENO_BINARY_DIR:?}
state=$bin/test-state/e2e
shots=${TALMENO_SHOT_DIR:-}

pid=
finish() {
    local status=$?
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    "$src/scripts/demo-env.sh" stop "$state" >/dev/null 2>&1 || true
    if [ "$status" != 0 ] && [ -f "$state/talmeno.log" ]; then
        echo "--- end of the program's log:" >&2
        tail -n 60 "$state/talmeno.log" >&2
    fi
}
trap finish EXIT
trap 'exit 143' TERM INT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        import -display "$DISPLAY" -window root "$state/failure.png" 2>/dev/null &&
            echo "screen at the failure: $state/failure.png" >&2
    fi
    exit 1
}
step() { echo "== $*"; }

# Waits up to $2 seconds for the command in $1 to succeed; $3 names it, and
# the output of the command in $4, if given, tells more when it fails.
wait_until() {
    local check=$1 seconds=$2 what=$3 detail=${4:-} end=$((SECONDS + $2))
    until eval "$check" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || fail "$what (waited ${seconds}s)${detail:+: $(eval "$detail" 2>&1)}"
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            # The program ended: only a check that expects that may go on.
            eval "$check" >/dev/null 2>&1 && return 0
            fail "$what: the program ended"
        fi
        sleep 0.2
    done
}

# A run that was killed may have left its services running.
"$src/scripts/demo-env.sh" stop "$state" >/dev/null 2>&1 || true
rm -rf "$state"
mkdir -p "$state"
# A display of the test's own, made by the demo environment.
unset DISPLAY
"$src/scripts/demo-env.sh" start "$state" "$bin" >"$state/setup.log" 2>&1 ||
    { cat "$state/setup.log" >&2; fail "the demo environment did not start"; }
source "$state/demo.env"
[ -n "$DISPLAY" ] || fail "no display"

sql() {
    mariadb --no-defaults -h127.0.0.1 -P"$(cat "$state/mariadb.port")" -uroot -N -B talmeno -e "$1"
}
# Without a session bus Qt embeds the tray icon the XEmbed way, into trayer.
unset DBUS_SESSION_BUS_ADDRESS
export XDG_CONFIG_HOME=$state/config QT_QPA_PLATFORM=xcb
export TALMENO_DEMO_MODULE_LOG=$state/modules.log
# ADMIN signed in last time on this workstation: the form preselects the user.
mkdir -p "$XDG_CONFIG_HOME/Talmeno"
printf '[Current]\nLastUser=ADMIN\n' >"$XDG_CONFIG_HOME/Talmeno/Talmeno.ini"

# The visible windows of the program, one id a line.
windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true; }
# WIDTH HEIGHT X Y of window $1.
# A window can go between the search and this question: it then reads 0 0 0 0.
geometry() {
    local WINDOW=0 X=0 Y=0 WIDTH=0 HEIGHT=0 SCREEN=0
    eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null || true)"
    echo "$WIDTH $HEIGHT $X $Y"
}
# The first visible window of the program whose size is $1x$2.
window_sized() {
    local w
    for w in $(windows); do
        read -r width height _ < <(geometry "$w")
        if [ "$width" = "$1" ] && [ "$height" = "$2" ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
# The first visible window of the program titled exactly $1.
window_named() {
    local w
    for w in $(windows); do
        if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
# Puts the pointer on window $1 (keys follow the pointer without a window
# manager), gives it the focus and presses the keys that follow.
keys_to() {
    local w=$1
    shift
    read -r width height _ < <(geometry "$w")
    xdotool mousemove --window "$w" $((width / 2)) $((height / 2)) windowfocus "$w" key --delay 50 "$@"
}
shot() { # FILE WINDOW, or FILE root WxH+X+Y: a part of the screen
    [ -n "$shots" ] || return 0
    mkdir -p "$shots"
    if [ "$2" = root ]; then
        import -display "$DISPLAY" -window root -crop "$3" +repage "$shots/$1"
    else
        import -display "$DISPLAY" -window "$2" "$shots/$1"
    fi
}

# The tray icon's own window, once trayer has placed it: small, on the top
# edge, inside the screen, and where it was at the previous look; sets icon.
icon_seen=
tray_icon() {
    local w width height x y
    for w in $(windows); do
        read -r width height x y < <(geometry "$w")
        if [ "$width" -le 32 ] && [ "$height" -le 32 ] && [ "$y" -lt 24 ] && [ "$x" -gt 0 ] &&
            [ $((x + width)) -le 1024 ]; then
            if [ "$icon_seen" = "$w $width $height $x $y" ]; then
                icon=$w
                return 0
            fi
            icon_seen="$w $width $height $x $y"
            return 1
        fi
    done
    return 1
}
# The open tray menu: a tall window of the program near the top edge.
tray_menu() {
    local w width height x y
    for w in $(windows); do
        read -r width height x y < <(geometry "$w")
        if [ "$height" -gt 100 ] && [ "$y" -lt 100 ] && [ "$w" != "$icon" ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
open_menu() {
    read -r width height _ < <(geometry "$icon")
    xdotool mousemove --window "$icon" $((width / 2)) $((height / 2)) click 1
    wait_until 'menu=$(tray_menu)' 20 "the tray menu opens"
}
# The selected entry of the open menu, a red band as tall as an entry, looked
# for in a column past the pictures: "TOP BOTTOM MENU-HEIGHT".
selected_band() {
    local mw mh mx my y hex first='' last=''
    read -r mw mh mx my < <(geometry "$menu")
    while read -r y hex; do
        if ((16#${hex:1:2} > 0xe0 && 16#${hex:3:2} < 0x60 && 16#${hex:5:2} < 0x60)); then
            [ -n "$first" ] || first=$y
            last=$y
        fi
    done < <(import -display "$DISPLAY" -window root png:- |
        convert - -crop "1x$mh+$((mx + 60))+$my" +repage txt:- |
        sed -n 's/^0,\([0-9]*\):.*\(#[0-9A-Fa-f]\{6\}\).*/\1 \2/p')
    [ -n "$first" ] && echo "$first $last $mh"
}
# Which entry is selected, 0 the first (the entries above it have no separator).
selected_row() {
    local top bottom height
    read -r top bottom height < <(selected_band) || return 1
    echo $((top / (bottom - top + 1)))
}
# Whether the last entry is selected.
last_selected() {
    local top bottom height
    read -r top bottom height < <(selected_band) || return 1
    [ $((height - 1 - bottom)) -lt $((bottom - top + 1)) ]
}
popups() { # the pop-ups' windows, 289x83
    local w width height
    for w in $(windows); do
        read -r width height _ < <(geometry "$w")
        [ "$width" = 289 ] && [ "$height" = 83 ] && echo "$w"
    done
    return 0
}
# The pop-up's close button: its top right corner.
close_popup() { xdotool mousemove --window "$1" 269 14 click 1; }

newer=$(tr -d '[:space:]' <"$(cat "$state/ftp.root")/v7/system.ver")
[ -n "$newer" ] || fail "the update server offers no system version"

step "start"
"$bin/app/talmeno" >"$state/talmeno.log" 2>&1 &
pid=$!

step "the self-update notice is acknowledged"
# The notice names the install script, written before it shows.
wait_until '[ -f "$state/app/talupd.sh" ] && notice=$(window_named "Mensaje del Sistema")' 60 \
    "the self-update notice and its install script"
keys_to "$notice" Return
wait_until '! windows | grep -qx "$notice"' 20 "the notice closes"

step "the login form: a wrong password, Retry, the right one"
wait_until 'login=$(window_sized 532 327)' 60 "the login form"
shot demo-login.png "$login"
keys_to "$login" w r o n g Return
wait_until 'wrong=$(window_named "Mensaje del Sistema")' 30 "the wrong-password box"
keys_to "$wrong" Return # Retry, the default button
wait_until '! windows | grep -qx "$wrong"' 20 "the wrong-password box closes"
windows | grep -qx "$login" || fail "Retry did not return to the login form"
keys_to "$login" a d m i n Return
wait_until '! windows | grep -qx "$login"' 60 "the login form closes"

step "the patch is applied and the tray icon appears"
wait_until tray_icon 60 "the tray icon in the tray"
[ "$(sql "select count(*) from dbpatch where codigo = '7.01.06' and estado = 'P' and usract = 'ADMIN'")" = 3 ] ||
    fail "dbpatch: $(sql "select codigo, posupd, estado, usract from dbpatch")"
[ "$(sql "select detalle from talavisos")" = "Parche de demostración 7.01.06 aplicado" ] ||
    fail "the patch's rows are missing from talavisos"
[ "$(sql "select valpar from gblpar where nompar = 'horario'")" = "Lunes a viernes de 08:00 a 17:00" ] ||
    fail "the patch's gblpar row is missing"

step "the tray menu starts module 01, which is updated first"
open_menu
# Module 00 comes first for the administrator, then 01.
xdotool key Down Down
wait_until '[ "$(selected_row)" = 1 ]' 20 "module 01's entry selected" 'echo "row $(selected_row)"'
read -r mw mh mx my < <(geometry "$menu")
shot demo-tray-menu.png root "$((1024 - mx + 12))x$((my + mh + 12))+$((mx - 12))+0"
xdotool key Return
wait_until '[ -s "$state/modules.log" ]' 60 "module 01 records its start"
expected="Module01 $("$bin/base/talbase" encode ADMIN01) ADMIN01"
[ "$(cat "$state/modules.log")" = "$expected" ] ||
    fail "module start: '$(cat "$state/modules.log")', expected '$expected'"
readelf -p .note.talmeno.version "$state/app/Module01.exe" | grep -q "$newer" ||
    fail "Module01.exe is not at version $newer"

step "system messages: pop-ups, mail, acknowledged by their button"
admin_messages() { sql "select count(*) from sysmsg where usrfin = 'ADMIN'"; }
# The demo's two messages and the one about module 01's update.
wait_until '[ "$(admin_messages)" = 3 ]' 30 "the module update's message"
wait_until 'popup=$(popups | head -1 | grep .)' 60 "a pop-up"
read -r pw ph px py < <(geometry "$popup")
shot demo-popup.png root "$((pw + 24))x$((ph + 24))+$((px - 12))+$((py - 12))"
# Each tick shows the next message; each pop-up is closed by its button.
close_popups() {
    local w
    for w in $(popups); do close_popup "$w"; done
}
all_shown() {
    close_popups
    [ "$(sql "select count(*) from sysmsg where usrfin = 'ADMIN' and estado < 7")" = 0 ]
}
all_acknowledged() {
    close_popups
    [ -z "$(popups)" ] &&
        [ "$(sql "select count(*) from sysmsg where usrfin = 'ADMIN' and estado <> 8")" = 0 ]
}
admin_estado() { sql "select group_concat(codigo, '=', estado) from sysmsg where usrfin = 'ADMIN'"; }
wait_until all_shown 180 "every message of ADMIN shown and mailed" admin_estado
wait_until all_acknowledged 60 "every pop-up closed by its button" admin_estado
# shown (2) + mailed (5) + acknowledged (1); the other users' messages wait.
[ "$(sql "select group_concat(estado order by codigo) from sysmsg where usrfin <> 'ADMIN'")" = "0,0,0" ] ||
    fail "other users' messages were touched"
[ "$(find "$state/smtp/mail" -name '*.eml' | wc -l)" = 3 ] ||
    fail "mails: $(find "$state/smtp/mail" -name '*.eml')"
# The demo's mail server takes mail only after STARTTLS and a login.
sessions=$state/smtp/sessions/admin.jsonl
[ -s "$sessions" ] && ! grep -vq '"auth": \[\["PLAIN", "[^"]*", true\]\]' "$sessions" ||
    fail "mail without TLS and a login: $(cat "$sessions" 2>/dev/null)"
while IFS= read -r text; do
    grep -qF "$text" "$state"/smtp/mail/admin/*.eml || fail "no mail to admin says: $text"
done < <(sql "select detmsg from sysmsg where usrfin = 'ADMIN'")
grep -qx "Actualizado module01 Version: $newer" < <(sql "select detmsg from sysmsg where usrfin = 'ADMIN'") ||
    fail "no message about module 01's update"

step "the pending documents reach the service"
forwarded=$state/soap/forwarded
wait_until '[ "$(sql "select count(*) from gdb01.irsedoc where docenv = 1")" = 2 ]' 60 "both documents marked as sent"
[ -f "$forwarded/01-0000001.xml" ] && [ -f "$forwarded/04-0000002.xml" ] ||
    fail "forwarded: $(ls "$forwarded")"
[ "$(wc -l <"$forwarded/index.txt")" = 2 ] || fail "a document went twice: $(cat "$forwarded/index.txt")"

step "Salida del Sistema ends the program"
open_menu
xdotool key Up # the last entry
wait_until last_selected 20 "Salida del Sistema selected" selected_band
xdotool key Return
wait_until 'question=$(window_named "Mensaje del Sistema")' 20 "the question before the end"
keys_to "$question" Return # Yes, the default button
wait_until '! kill -0 "$pid"' 60 "the program ends"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program ended with status $status"

step "the audit rows tell the same story"
actual=$(sql "select detqry from usrlog order by idlog")
# The patch's date is the day it was published: "7.01.06YYYYMMDDP070106;".
patch_date=$(grep -o '^7\.01\.06[0-9]\{8\}' "$(cat "$state/ftp.root")/v7/dbcab.db" | cut -c8-)
expected_log="Login
Update System Version: $newer
Login failed
Login OK
Update Actdet 7.01.06 $patch_date 
Init ProcDB"
for n in 01 02 03; do
    expected_log+="
Begin ProcDB: 7.01.06.$n
Exec M ProcDB: 7.01.06.$n
End ProcDB: 7.01.06.$n"
done
expected_log+="
End ProcDB
Update Module 01 Version: $newer
Run Module 01
Program End"
if [ "$actual" != "$expected_log" ]; then
    diff <(echo "$expected_log") <(echo "$actual") >&2 || true
    fail "usrlog differs (- expected, + found)"
fi
echo "PASS"
