#!/usr/bin/env bash
# Builds the Windows platform layer and its tests with MinGW-w64 and runs them under Wine, in a
# Wine prefix of its own in a temporary folder that is removed afterwards. Needs no display.
# Usage: wine-tests.sh SOURCE_DIR BUILD_DIR [GTEST_ARGS...]
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
shift 2

# Debian's wine64 package keeps its programs out of PATH.
export PATH="/usr/lib/wine:$PATH"
wine=$(command -v wine64 || true)
if [ -z "$wine" ]; then
  echo "wine-tests: wine64 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
wineserver=$(command -v wineserver64 || command -v wineserver)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# No optimisation: the tree is built from nothing on a fresh clone, and compiling is its
# longest part.
cmake -S "$src/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j 2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers at the prefix's creation; the recorder that stands in for
# PowerShell is loaded in place of Wine's own.
export WINEDLLOVERRIDES="mscoree,mshtml=;powershell.exe=n"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true  # this prefix's server only
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- test certificates and signed programs, made fresh for this run -----------------------------
# Two roots; publisher certificates with revocation lists (file: URLs), since a certificate whose
# revocation cannot be checked is refused.
signing="$tmp/signing"
mkdir -p "$signing"
(
  cd "$signing"
  exec >/dev/null 2>log
  # The configuration below names the CA (for its database) and a certificate's revocation list
  # through these; every use of the file needs them set.
  export CA=ca CRL=ca.crl
  cat >ca.cnf <<CNF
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
crlDistributionPoints = URI:file://$signing/\${ENV::CRL}
[ca]
default_ca = this
[this]
database = \${ENV::CA}.index
crlnumber = \${ENV::CA}.crlnumber
default_md = sha256
default_crl_days = 2
CNF
  for ca in ca ca2; do
    name=$([ $ca = ca ] && echo "Quorvane Test Root" || echo "Quorvane Other Root")
    openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 2 \
      -config ca.cnf -extensions root -subj "/CN=$name"
    openssl x509 -in $ca.pem -outform DER -out $ca.der
    : >$ca.index
    echo 01 >$ca.crlnumber
  done
  publisher="/O=Quorvane Test/CN=Quorvane Test Publisher"
  # leaf NAME CA SUBJECT [CRL]: a code-signing certificate NAME.pem with its key and chain.
  leaf() {
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$3"
    CRL=${4:-$2.crl} openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" \
      -CAcreateserial -days 2 -extfile ca.cnf -extensions leaf -out "$1.pem"
    cat "$1.pem" "$2.pem" >"$1-chain.pem"
  }
  leaf a ca "$publisher"
  leaf renewed ca "$publisher"  # the same publisher's next certificate: a new key
  leaf other_ca ca2 "$publisher"
  leaf other_org ca "/O=Someone Else/CN=Quorvane Test Publisher"
  leaf other_cn ca "/O=Quorvane Test/CN=Another Publisher"
  leaf revoked ca "$publisher"
  leaf no_crl ca "$publisher" missing.crl
  CA=ca openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke revoked.pem
  for ca in ca ca2; do
    CA=$ca openssl ca -config ca.cnf -keyfile $ca.key -cert $ca.pem -gencrl -out $ca.crl.pem
    openssl crl -in $ca.crl.pem -outform DER -out $ca.crl
  done
  openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 2 \
    -subj "$publisher" -addext "extendedKeyUsage=codeSigning"
  cp "$build/bin/signing_sample.exe" unsigned.exe
  # sign CERT KEY OUT [IN]
  sign() { osslsigncode sign -certs "$1" -key "$2" -n Quorvane -in "${4:-unsigned.exe}" -out "$3"; }
  sign a-chain.pem a.key signed_a.exe
  sign renewed-chain.pem renewed.key renewed.exe
  sign other_ca-chain.pem other_ca.key other_ca.exe
  sign other_org-chain.pem other_org.key other_org.exe
  sign other_cn-chain.pem other_cn.key other_cn.exe
  sign revoked-chain.pem revoked.key revoked.exe
  sign no_crl-chain.pem no_crl.key no_crl.exe
  sign stranger.pem stranger.key untrusted.exe
  sign a-chain.pem a.key cli.exe "$build/bin/signing_sample_cli.exe"
  sign a-chain.pem a.key bare.exe "$build/bin/signing_sample_bare.exe"
  osslsigncode sign -certs a-chain.pem -key a.key -n "Quorvane again" -in unsigned.exe \
    -out signed_a_again.exe
  # One byte of the first section's code changed after signing.
  python3 - <<'PY'
import struct
data = bytearray(open("signed_a.exe", "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
optional_size = struct.unpack_from("<H", data, pe + 20)[0]
first_section = pe + 24 + optional_size
raw_pointer = struct.unpack_from("<I", data, first_section + 20)[0]
data[raw_pointer + 16] ^= 0xFF
open("tampered_a.exe", "wb").write(data)
PY
) || { cat "$signing/log" >&2; exit 1; }
export QUORVANE_SIGNING_DIR="Z:$signing"

start=$(date +%s)
timeout 180 "$wine" wineboot -i >/dev/null 2>&1
echo "wine-tests: prefix ready in $(($(date +%s) - start)) s"
status=0
timeout 300 "$wine" "$build/bin/quorvane_windows_tests.exe" "$@" || status=$?
"$wineserver" -w || true
exit $status
