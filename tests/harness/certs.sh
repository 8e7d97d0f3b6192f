#!/usr/bin/env bash
# Test certificates, made fresh with openssl (no key lives in the repository).
#   certs.sh make DIR  -> DIR/ca.pem ca.key            a test CA
#                         DIR/server.pem server.key    signed by it, for 127.0.0.1 and localhost
#                         DIR/client.pem client.key    a client certificate signed by it
#                         DIR/other-ca.pem other-ca.key an unrelated CA
#                         DIR/other.pem other.key      for 127.0.0.1/localhost, signed by the unrelated CA
#                         DIR/expired.pem expired.key  signed by the test CA, expired
#                         DIR/wronghost.pem wronghost.key signed by the test CA, for another name only
# Idempotent: a folder that already holds ca.pem is left as it is.
set -euo pipefail
cmd=${1:-}
dir=${2:?folder}
[ "$cmd" = make ] || { echo "usage: certs.sh make DIR" >&2; exit 2; }
mkdir -p "$dir"
cd "$dir"
[ -s ca.pem ] && [ -s expired.pem ] && exit 0
umask 077

ca() { # NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 \
        -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

# leaf NAME CA SAN START END [EXTENDED_USAGE]
leaf() {
    local name=$1 issuer=$2 san=$3 start=$4 end=$5 usage=${6:-serverAuth}
    openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "/CN=${san#*:}" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=%s\n' "$san" "$usage" >"$name.ext"
    # openssl ca takes explicit start and end dates; x509 -req does not, so use a tiny CA database.
    rm -rf "ca-$name" && mkdir "ca-$name" && : >"ca-$name/index.txt"
    cat >"ca-$name/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = ca-$name/index.txt
new_certs_dir = ca-$name
serial = ca-$name/serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
    openssl rand -hex 8 >"ca-$name/serial"
    openssl ca -batch -notext -config "ca-$name/ca.cnf" -cert "$issuer.pem" -keyfile "$issuer.key" \
        -startdate "$start" -enddate "$end" -extfile "$name.ext" \
        -in "$name.csr" -out "$name.pem" 2>/dev/null
    rm -rf "ca-$name" "$name.csr" "$name.ext"
}

now=$(date -u +%Y%m%d%H%M%SZ)
later=$(date -u -d '+3650 days' +%Y%m%d%H%M%SZ)
ca ca "Talmeno test CA"
ca other-ca "Unrelated test CA"
leaf server ca "DNS:localhost,IP:127.0.0.1" "$now" "$later"
leaf other other-ca "DNS:localhost,IP:127.0.0.1" "$now" "$later"
leaf wronghost ca "DNS:elsewhere.invalid" "$now" "$later"
leaf expired ca "DNS:localhost,IP:127.0.0.1" \
    "$(date -u -d '-400 days' +%Y%m%d%H%M%SZ)" "$(date -u -d '-30 days' +%Y%m%d%H%M%SZ)"
leaf client ca "DNS:talmeno-client" "$now" "$later" clientAuth
chmod 644 ./*.pem
chmod 600 ./*.key
