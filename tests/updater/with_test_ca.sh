#!/bin/sh
# Runs a test program where HTTPS can be tested with every check on: in
# private mount and network namespaces, with only the loopback interface,
# and with a throwaway CA bind-mounted over the system's CA bundle. Nothing
# outside the namespaces sees the CA. The program learns the certificate
# folder from TAVO_TEST_TLS_DIR:
#   server.pem/.key     for 127.0.0.1, signed by the trusted throwaway CA
#   untrusted.pem/.key  for 127.0.0.1, signed by a CA nobody trusts
# Without the privileges for namespaces the program runs as it is, and the
# tests that need the CA skip themselves.
set -eu
bundle=/etc/ssl/certs/ca-certificates.crt
tls=$(mktemp -d "${TMPDIR:-/tmp}/updater-tls-XXXXXX")
trap 'rm -rf "$tls"' EXIT INT TERM

ca() {  # name
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=$1" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout "$tls/$1.key" -out "$tls/$1.pem" 2>/dev/null
}
leaf() {  # name ca
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/ext"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
    -keyout "$tls/$1.key" -out "$tls/$1.csr" 2>/dev/null
  openssl x509 -req -in "$tls/$1.csr" -CA "$tls/$2.pem" -CAkey "$tls/$2.key" -CAcreateserial \
    -days 2 -extfile "$tls/ext" -out "$tls/$1.pem" 2>/dev/null
}

status=0
if [ "$(id -u)" = 0 ] && [ -f "$bundle" ] && unshare --mount --net true 2>/dev/null; then
  ca trusted-ca && leaf server trusted-ca && ca untrusted-ca && leaf untrusted untrusted-ca
  unshare --mount --net --propagation private sh -c '
    mount --bind "$1/trusted-ca.pem" "$2" && ip link set lo up || exit 125
    dir=$1; shift 2
    TAVO_TEST_TLS_DIR=$dir exec "$@"' sh "$tls" "$bundle" "$@" || status=$?
else
  "$@" || status=$?
fi
exit $status
