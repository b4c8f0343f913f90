#!/usr/bin/env bash
# Makes the test signing certificate in DIR, once: a root "Quorvane Test Root" (root.pem,
# root.der) and a code-signing publisher certificate under it (publisher.pem, publisher.key,
# publisher-chain.pem), "O=Quorvane Test, CN=Quorvane Test Publisher". Only a Wine prefix or
# a test machine that trusts root.der trusts what it signs; it names no revocation list.
# Usage: test-certificate.sh DIR
set -euo pipefail
dir=$1
[ -s "$dir/publisher-chain.pem" ] && exit 0
mkdir -p "$dir"
tmp=$(mktemp -d "$dir/.making.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(
  cd "$tmp"
  cat >ext.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
    -config ext.cnf -extensions root -subj "/CN=Quorvane Test Root"
  openssl x509 -in root.pem -outform DER -out root.der
  openssl req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr \
    -config ext.cnf -subj "/O=Quorvane Test/CN=Quorvane Test Publisher"
  openssl x509 -req -in publisher.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650 \
    -extfile ext.cnf -extensions leaf -out publisher.pem
  cat publisher.pem root.pem >publisher-chain.pem
) >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
# The chain last: its presence says the rest is there.
mv "$tmp"/root.pem "$tmp"/root.der "$tmp"/root.key "$tmp"/publisher.pem "$tmp"/publisher.key "$dir"/
mv "$tmp"/publisher-chain.pem "$dir"/
