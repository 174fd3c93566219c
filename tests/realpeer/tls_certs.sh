#!/bin/bash
# Makes the certificates for the TLS tests with the openssl command, fresh
# for each run (nothing of it is kept in the repository).
#
#   tls_certs.sh DIR NAME ADDRESS
#
# In DIR: ca.pem (a test CA), server.pem/server.key (for NAME and ADDRESS,
# signed by that CA), server.sha256 (its SHA-256 fingerprint as openssl
# prints it, AB:CD:...), expired.pem/expired.key (the same names, signed by
# the CA, valid only in 2020) and other-ca.pem (a CA that signed nothing).
set -euo pipefail
dir=$1 name=$2 address=$3
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { echo "tls_certs: $* failed" >&2; "$@"; exit 1; }; }

ca() { # ca KEY PEM COMMON_NAME
    quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1" -out "$2" \
        -days 30 -subj "/CN=$3" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign
}
ca ca.key ca.pem "ZepNet test CA"
ca other-ca.key other-ca.pem "Another CA"

# The server's key and request, for both certificates.
printf 'subjectAltName = DNS:%s, IP:%s\nbasicConstraints = CA:FALSE\n' "$name" "$address" >server.ext
for cert in server expired; do
    quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$cert.key" \
        -out "$cert.csr" -subj "/CN=$name"
done
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile server.ext -out server.pem

# A certificate that expired: openssl ca takes explicit dates.
mkdir -p ca-db
: >ca-db/index.txt
echo 1000 >ca-db/serial
cat >ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
CNF
quiet openssl ca -batch -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
    -startdate 20200101000000Z -enddate 20201231000000Z -extfile server.ext -out expired.pem -notext
openssl x509 -in server.pem -noout -fingerprint -sha256 | sed 's/.*=//' >server.sha256
