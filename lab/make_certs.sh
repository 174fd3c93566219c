#!/bin/bash
# Makes the lab's test certificates in LAB_TLS_DIR (see lab.env for the
# files). Leaves a complete set alone while the server certificate has more
# than a day to run; otherwise makes the whole set anew. Run as root.
#
# Every certificate is made with `openssl ca`, which can date a certificate
# in the past: the expired one ran out yesterday, so that a client refuses
# it for being expired and for nothing else (its CA is valid and known).
set -euo pipefail
. "$(dirname "$0")/common.sh"
dir=$LAB_TLS_DIR
files=(ca.pem ca.key server.pem server.key server.sha256 expired.pem expired.key
    standin.pem standin.key other-ca.pem other.pem other.key)

complete() {
    local f
    for f in "${files[@]}"; do [ -s "$dir/$f" ] || return 1; done
    openssl x509 -noout -checkend 86400 -in "$dir/server.pem" >/dev/null
}
complete && exit 0

mkdir -p "$(dirname "$dir")"
work=$(mktemp -d "$dir.new-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# UTC times as openssl ca takes them, relative to now.
when() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

cat >openssl.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
default_ca = lab_ca
[lab_ca]
dir = .
database = $ENV::CA_DB
new_certs_dir = .
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
rand_serial = yes
[any_name]
organizationName = optional
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $ENV::SAN
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
export SAN=DNS:unused CA_DB=unused

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# make_ca NAME COMMON_NAME: NAME.pem, self-signed, and NAME.key.
make_ca() {
    newkey "$1.key"
    openssl req -new -config openssl.cnf -key "$1.key" -subj "/O=ZepNet lab/CN=$2" -out "$1.csr"
    : >"$1.db"
    CA_DB=$1.db openssl ca -batch -notext -config openssl.cnf -selfsign -keyfile "$1.key" \
        -in "$1.csr" -out "$1.pem" -extensions ca_ext \
        -startdate "$(when '7 days ago')" -enddate "$(when '60 days')" 2>/dev/null
}

# make_server NAME CA FROM UNTIL DNS_NAME...: NAME.pem and NAME.key for the
# names, signed by CA, valid from FROM until UNTIL (date -d phrases); the
# subject's common name is the first name.
make_server() {
    local name=$1 ca=$2 from=$3 until=$4 cn=$5 n san=""
    shift 4
    for n in "$@"; do san="$san${san:+,}DNS:$n"; done
    newkey "$name.key"
    openssl req -new -config openssl.cnf -key "$name.key" -subj "/O=ZepNet lab/CN=$cn" -out "$name.csr"
    CA_DB=$ca.db SAN=$san openssl ca -batch -notext -config openssl.cnf -cert "$ca.pem" \
        -keyfile "$ca.key" -in "$name.csr" -out "$name.pem" -extensions server_ext \
        -startdate "$(when "$from")" -enddate "$(when "$until")" 2>/dev/null
}

make_ca ca "ZepNet lab test CA"
make_ca other-ca "ZepNet lab other CA"
make_server server ca '1 hour ago' '30 days' "$LAB_POP_TLS_NAME"
make_server expired ca '3 days ago' '1 day ago' "$LAB_POP_TLS_NAME" "$LAB_STANDIN_NAME"
make_server standin ca '1 hour ago' '30 days' "$LAB_STANDIN_NAME"
make_server other other-ca '1 hour ago' '30 days' "$LAB_POP_TLS_NAME" "$LAB_STANDIN_NAME"
openssl x509 -noout -fingerprint -sha256 -in server.pem | sed 's/^[^=]*=//' >server.sha256

mkdir -p "$dir"
chmod 755 "$dir"
group=root
getent group dovecot >/dev/null && group=dovecot
for f in "${files[@]}"; do
    case $f in
        ca.key) install -m 600 -o root -g root "$f" "$dir/$f" ;;
        *.key) install -m 640 -o root -g "$group" "$f" "$dir/$f" ;;
        *) install -m 644 -o root -g root "$f" "$dir/$f" ;;
    esac
done
lab_say "made test certificates in $dir (server: $LAB_POP_TLS_NAME, $(cat server.sha256))"
