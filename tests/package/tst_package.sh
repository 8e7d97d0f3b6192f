#!/usr/bin/env bash
# Builds the Debian package, checks its contents and dependencies, unpacks it
# into a scratch root, checks an installation with the packaged talbase tool
# and starts the packaged program on the test display until its login form
# shows.
set -euo pipefail

build=${TALMENO_BINARY_DIR:?}
source_dir=${TALMENO_SOURCE_DIR:?}
state=${TALMENO_TEST_STATE:?}
work=$(mktemp -d)
db=pkgtest_$$
sql=(mariadb --no-defaults -h127.0.0.1 -P"$(cat "$state/mariadb.port")" -uroot)
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    "${sql[@]}" -e "DROP DATABASE IF EXISTS $db; DROP USER IF EXISTS '$db'@'%';" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The package.
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log"; fail "cpack did not build the package"; }
deb=$(ls "$work"/out/talmeno_*.deb)
echo "package: $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./opt/talmeno/talmeno ./opt/talmeno/talbase ./opt/talmeno/talbase.ini.example \
    ./usr/share/applications/talmeno.desktop ./etc/xdg/autostart/talmeno.desktop \
    ./usr/share/icons/hicolor/scalable/apps/talmeno.svg; do
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
icon_sizes=(16 22 24 32 48 64 128)
for size in "${icon_sizes[@]}"; do
    path=./usr/share/icons/hicolor/${size}x${size}/apps/talmeno.png
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Found by dpkg-shlibdeps in the executables, plus what is loaded at run time: the
# database plugin and its client library, and libcurl (on the first FTP transfer).
for dep in libqt6widgets6 libqt6sql6 libcurl4 libsodium23 libc6 libqt6sql6-mysql libmariadb3; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
app=$root/opt/talmeno
for entry in usr/share/applications/talmeno.desktop etc/xdg/autostart/talmeno.desktop; do
    grep -qx "Exec=env QT_QPA_PLATFORM=xcb /opt/talmeno/talmeno" "$root/$entry" \
        || fail "$entry does not start /opt/talmeno/talmeno on X11 (XWayland)"
done
# Each rendered icon is a PNG of its own size.
for size in "${icon_sizes[@]}"; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/talmeno.png
    [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x${size}" ] \
        || fail "the ${size}x${size} icon is $(identify -format '%m %wx%h' "$png")"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/talmeno.desktop"
    desktop-file-validate "$root/etc/xdg/autostart/talmeno.desktop"
fi

# A database of this test's own with the demo companies and users.
password=pkg-$$-secret
"${sql[@]}" -e "CREATE DATABASE $db CHARACTER SET utf8mb4;
  CREATE USER '$db'@'%' IDENTIFIED BY '$password'; GRANT ALL ON $db.* TO '$db'@'%';"
"${sql[@]}" "$db" <"$source_dir/db/schema.sql"
"${sql[@]}" "$db" <"$source_dir/db/demo.sql"

# The packaged example installation file, filled in: it must load as shipped.
# A site's own update key, as a site without a vendor build sets it.
ini=$work/talbase.ini
"$app/talbase" keygen "$work/keys" >"$work/keygen.log" || fail "talbase keygen failed"
public_key=$(sed -n 's/^\[Update\] PublicKey=//p' "$work/keygen.log")
[ -n "$public_key" ] || fail "talbase keygen printed no public key"
sed -e "s|^Port=.*|Port=$(cat "$state/mariadb.port")|" \
    -e "s|^PublicKey=.*|PublicKey=$public_key|" \
    -e "s|^Name=.*|Name=$db|" -e "s|^User=.*|User=$db|" \
    -e "s|^Password=.*|Password=$("$app/talbase" encode "$password")|" \
    -e "s|^AppPath=.*|AppPath=$work/modules|" \
    "$app/talbase.ini.example" >"$ini"
mkdir -p "$work/modules"
export TALMENO_INSTALL=$ini XDG_CONFIG_HOME=$work/config
"$app/talbase" check >"$work/check.log" 2>&1 || { cat "$work/check.log"; fail "talbase check failed"; }
cat "$work/check.log"
grep -q "^ok    all required tables are present" "$work/check.log" || fail "talbase check did not reach the tables"

# The packaged program on the test display, up to its login form.
export DISPLAY
DISPLAY=:$(tr -d '[:space:]' <"$state/xvfb/display")
unset QT_QPA_PLATFORM
"$app/talmeno" >"$work/program.log" 2>&1 &
program_pid=$!
login_size=
for _ in $(seq 1 300); do
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log"; fail "the program ended before its login form showed"; }
    for window in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null || true); do
        # A window can go between the search and this question (the wait window does).
        size=$( (xdotool getwindowgeometry "$window" 2>/dev/null || true) | awk '/Geometry:/ {print $2}')
        # The login form has a fixed size: 7980 x 4905 twips at 96 dpi.
        if [ "$size" = "532x327" ]; then
            login_size=$size
            break 2
        fi
    done
    sleep 0.1
done
[ -n "$login_size" ] || { cat "$work/program.log"; fail "no login form within 30 s"; }
echo "login form shown ($login_size)"
# Docks tie the program's windows to its entries by the class part of WM_CLASS.
wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
for entry in usr/share/applications/talmeno.desktop etc/xdg/autostart/talmeno.desktop; do
    startup_class=$(sed -n 's/^StartupWMClass=//p' "$root/$entry")
    [ -n "$wm_class" ] && [ "$startup_class" = "$wm_class" ] \
        || fail "$entry: StartupWMClass '$startup_class' is not the program's WM_CLASS '$wm_class'"
done
echo "WM_CLASS class: $wm_class"
# No update was fetched on the way, so the FTP client library is not mapped.
if grep -q 'libcurl' "/proc/$program_pid/maps"; then
    fail "libcurl is loaded at start; it belongs to the first FTP transfer"
fi
