#!/usr/bin/env bash
# Authenticode-signs each FILE in place with osslsigncode (SHA-256); a signature it already has
# is replaced.
#   A release, with a certificate given by file:
#     QUORVANE_SIGN_PFX=cert.pfx            a PKCS#12 file with the key and the chain, or
#     QUORVANE_SIGN_CERT=chain.pem QUORVANE_SIGN_KEY=key.pem
#     QUORVANE_SIGN_PASSWORD_FILE=file      the key's password, when it has one
#     QUORVANE_SIGN_TIMESTAMP=URL           an RFC 3161 time-stamping service: the signature
#                                           then outlives the certificate
#   Otherwise the test certificate of QUORVANE_TEST_SIGNING_DIR (test-certificate.sh makes it):
#   trusted only where a test trusts its root.
# Usage: sign.sh FILE...
set -euo pipefail

credentials=()
if [ -n "${QUORVANE_SIGN_PFX:-}" ]; then
  credentials=(-pkcs12 "$QUORVANE_SIGN_PFX")
elif [ -n "${QUORVANE_SIGN_CERT:-}" ] || [ -n "${QUORVANE_SIGN_KEY:-}" ]; then
  : "${QUORVANE_SIGN_CERT:?needs QUORVANE_SIGN_KEY beside it}" "${QUORVANE_SIGN_KEY:?needs QUORVANE_SIGN_CERT beside it}"
  credentials=(-certs "$QUORVANE_SIGN_CERT" -key "$QUORVANE_SIGN_KEY")
elif [ -n "${QUORVANE_TEST_SIGNING_DIR:-}" ]; then
  credentials=(-certs "$QUORVANE_TEST_SIGNING_DIR/publisher-chain.pem"
    -key "$QUORVANE_TEST_SIGNING_DIR/publisher.key")
else
  echo "sign: no certificate (QUORVANE_SIGN_PFX, QUORVANE_SIGN_CERT/KEY or QUORVANE_TEST_SIGNING_DIR)" >&2
  exit 2
fi
if [ -n "${QUORVANE_SIGN_PASSWORD_FILE:-}" ]; then
  credentials+=(-readpass "$QUORVANE_SIGN_PASSWORD_FILE")
fi
if [ -n "${QUORVANE_SIGN_TIMESTAMP:-}" ]; then
  credentials+=(-ts "$QUORVANE_SIGN_TIMESTAMP")
fi

for file in "$@"; do
  tmp="$file.unsigned"
  trap 'rm -f "$tmp" "$file.signed"' EXIT
  if osslsigncode extract-signature -in "$file" -out "$tmp" >/dev/null 2>&1; then
    rm -f "$tmp"
    osslsigncode remove-signature -in "$file" -out "$tmp" >/dev/null
  else
    cp "$file" "$tmp"
  fi
  osslsigncode sign "${credentials[@]}" -h sha256 -n Quorvane -in "$tmp" -out "$file.signed" \
    >/dev/null
  chmod --reference="$file" "$file.signed"
  mv "$file.signed" "$file"
  rm -f "$tmp"
done
