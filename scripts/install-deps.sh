#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need
# (clang, its sanitizer and libFuzzer runtimes and llvm-symbolizer for the
# sanitizer and fuzzing stage).
# Idempotent: asks apt only for what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git ccache dpkg-dev binutils-mingw-w64-x86-64
    qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libqt6sql6-mysql libgl-dev
    libcurl4-openssl-dev zlib1g-dev libsodium-dev libmariadb-dev
    libgtest-dev googletest libbenchmark-dev
    mariadb-server mariadb-client galera-4 rsync
    xvfb trayer xdotool x11-utils imagemagick libxcb1-dev libxcb-damage0-dev
    php-cli php-soap python3 python3-pyftpdlib python3-aiosmtpd
    librsvg2-bin dbus-daemon python3-gi
    openssl ca-certificates python3-openssl
    clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Keep the package's own MariaDB service from starting: we run our own servers.
"${sudo[@]}" sh -c 'if [ ! -e /usr/sbin/policy-rc.d ]; then printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; touch /tmp/.talmeno-policy-rc; fi'
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
"${sudo[@]}" sh -c 'if [ -e /tmp/.talmeno-policy-rc ]; then rm -f /usr/sbin/policy-rc.d /tmp/.talmeno-policy-rc; fi'
