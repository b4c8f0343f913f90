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
signing="$tmp/signing"
mkdir -p "$signing"
(
  cd "$signing"
  exec >/dev/null 2>log
  cat >ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Quorvane Test Root
[ca]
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
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -config ca.cnf \
    -extensions ca
  openssl x509 -in ca.pem -outform DER -out ca.der
  for who in a b; do
    # The same subject for both: only the certificate itself tells them apart.
    openssl req -newkey rsa:2048 -nodes -keyout "$who.key" -out "$who.csr" \
      -subj "/CN=Quorvane Test Publisher"
    openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile ca.cnf -extensions leaf -out "$who.pem"
    cat "$who.pem" ca.pem >"$who-chain.pem"
  done
  openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 2 \
    -subj "/CN=Quorvane Test Publisher" -addext "extendedKeyUsage=codeSigning"
  cp "$build/bin/signing_sample.exe" unsigned.exe
  sign() { osslsigncode sign -certs "$1" -key "$2" -n Quorvane -in unsigned.exe -out "$3"; }
  sign a-chain.pem a.key signed_a.exe
  sign b-chain.pem b.key signed_b.exe
  sign stranger.pem stranger.key untrusted.exe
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
