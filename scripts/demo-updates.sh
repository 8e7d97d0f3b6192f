#!/usr/bin/env bash
# Publishes the demo's update server content into FTP_ROOT/v7 with
# talbase publish, its manifest signed with a key made now in KEY_DIR (never
# one kept in the repository):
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
# The demo's server starts from nothing at every start.
rm -rf "$v7"

# Database patch 7.01.06: the demo database stands at 7.01.05.
cat >"$work/p070106.sql" <<'SQL'
-- Demo patch: a table of notices, one notice, the office hours.
create table if not exists talavisos (codigo int not null auto_increment primary key,
    detalle varchar(120) not null default '', fecha datetime null);
insert into talavisos (detalle, fecha) values ('Parche de demostración 7.01.06 aplicado', now());
insert into gblpar (nompar, valpar) values ('horario', 'Lunes a viernes de 08:00 a 17:00');
SQL

# A newer stand-in module and a newer system, stamped one revision past the build.
restamp "$module_program" "$work/module$module.exe" "$newer"
restamp "$program" "$work/talmeno" "$newer"
# The libraries of the Windows build are part of the program here.
for name in talbase.dll talerror.dll tallng.dll; do
    printf 'Talmeno %s: part of the program on this system\n' "$newer" >"$work/$name"
done
printf 'Talmeno %s error texts\n' "$newer" >"$work/syserr.db"
for name in pdfw 7zr; do
    printf '#!/bin/sh\necho "Talmeno %s: stand-in helper program"\n' "$newer" >"$work/$name"
done

"$talbase" publish --key "$keys/update.key" --to "$root" --version 7.01.06 \
    --patch "$work/p070106.sql" \
    --module "$module=$work/module$module.exe" \
    --system "$work/talmeno" \
    --file "talbase.dll=$work/talbase.dll" --file "talerror.dll=$work/talerror.dll" \
    --file "tallng.dll=$work/tallng.dll" --file "syserr.db=$work/syserr.db" \
    --file "pdfw=$work/pdfw" --file "7zr=$work/7zr" >/dev/null
"$talbase" verify --key "$keys/update.pub" "$root" >/dev/null
echo "Update server content for $newer (running $current) published in $v7"
