#!/usr/bin/env bash
# Publishes the demo's update server content into FTP_ROOT/v7, every file
# signed with a key made now in KEY_DIR (never one kept in the repository):
#   a patch catalogue and patch file one step past the demo database,
#   a newer stand-in for module MODULE, and a newer system version with its
#   seven files.
# usage: demo-updates.sh FTP_ROOT KEY_DIR TALBASE PROGRAM MODULE_PROGRAM MODULE
# The public key ends up in KEY_DIR/update.pub.
set -euo pipefail

root=${1:?FTP root} keys=${2:?key folder} talbase=${3:?talbase} program=${4:?program}
module_program=${5:?module program} module=${6:?module code}
case "$module" in [0-9][0-9]) ;; *) echo "module code must be two digits: $module" >&2; exit 2 ;; esac

v7=$root/v7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$v7"

# The version the build stamped into an executable ("7.06.0005").
stamped_version() {
    readelf -p .note.talmeno.version "$1" 2>/dev/null | grep -o '[0-9]\.[0-9][0-9]\.[0-9]\{4\}' | head -1
}
# The next revision: 7.06.0005 -> 7.06.0006.
next_version() {
    local major=${1%%.*} rest=${1#*.}
    local minor=${rest%%.*} revision=${rest#*.}
    printf '%s.%s.%04d' "$major" "$minor" $((10#$revision + 1))
}
# Copies executable $1 to $2 with version $3 in its note and without debug data.
restamp() {
    /usr/bin/python3 - "$3" "$work/note.bin" <<'PY'
import struct, sys
version = sys.argv[1].encode() + b"\0"
pad = lambda b: b + b"\0" * (-len(b) % 4)
with open(sys.argv[2], "wb") as out:
    out.write(struct.pack("<III", 8, len(version), 1) + pad(b"Talmeno\0") + pad(version))
PY
    objcopy --strip-debug --update-section ".note.talmeno.version=$work/note.bin" "$1" "$2"
}

current=$(stamped_version "$program")
[ -n "$current" ] || { echo "$program carries no version note" >&2; exit 1; }
newer=$(next_version "$current")

rm -rf "$keys"
"$talbase" keygen "$keys" >/dev/null

# Database patch 7.01.06: the demo database stands at 7.01.05.
printf '7.01.0620261201P070106;\r\n' >"$v7/dbcab.db"
cat >"$v7/P070106.qry" <<'QRY'
01 M create table if not exists talavisos (codigo int not null auto_increment primary key, detalle varchar(120) not null default '', fecha datetime null);
02 M insert into talavisos (detalle, fecha) values ('Parche de demostración 7.01.06 aplicado', now());
03 M insert into gblpar (nompar, valpar) values ('horario', 'Lunes a viernes de 08:00 a 17:00');
QRY

# A newer stand-in module: its version file and the program, gzip-compressed.
restamp "$module_program" "$work/module$module.exe" "$newer"
printf '%s\r\n' "$newer" >"$v7/module$module.ver"
gzip -9 -n -c "$work/module$module.exe" >"$v7/module$module.zip"

# A newer system: syspatch.z01-.z05 compressed, .z06-.z07 as they are.
restamp "$program" "$work/talmeno" "$newer"
printf '%s\r\n' "$newer" >"$v7/system.ver"
gzip -9 -n -c "$work/talmeno" >"$v7/syspatch.z01"
for n in 2 3 4; do
    # The libraries of the Windows build are part of the program here.
    printf 'Talmeno %s: part of the program on this system\n' "$newer" | gzip -n -c >"$v7/syspatch.z0$n"
done
printf 'Talmeno %s error texts\n' "$newer" | gzip -n -c >"$v7/syspatch.z05"
for n in 6 7; do
    printf '#!/bin/sh\necho "Talmeno %s: stand-in helper program"\n' "$newer" >"$v7/syspatch.z0$n"
done

for file in "$v7"/*; do
    case "$file" in *.sig) continue ;; esac
    "$talbase" sign "$keys/update.key" "$file" >/dev/null
done
echo "Update server content for $newer (running $current) signed in $v7"
