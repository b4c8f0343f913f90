#!/usr/bin/env bash
# Signs the Windows programs of BUILD_DIR and makes BUILD_DIR/Quorvane-Setup-<version>.exe
# around them (installer.nsi), itself signed, with a signed uninstaller inside.
# Without a release certificate (sign.sh) both are signed with the test certificate, made once
# in BUILD_DIR/test-signing.
# Usage: make-installer.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
here=$src/packaging/windows

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "make-installer: no version in CMakeLists.txt" >&2; exit 1; }
for f in Quorvane.exe quorvane-cli.exe; do
  [ -f "$build/$f" ] || { echo "make-installer: $build/$f is missing" >&2; exit 1; }
done

if [ -z "${QUORVANE_SIGN_PFX:-}${QUORVANE_SIGN_CERT:-}${QUORVANE_SIGN_KEY:-}" ]; then
  export QUORVANE_TEST_SIGNING_DIR=$build/test-signing
  bash "$here/test-certificate.sh" "$QUORVANE_TEST_SIGNING_DIR"
fi

out=$build/Quorvane-Setup-$version.exe
# Nothing to do when the installer is newer than all it is made of and was signed the same way
# (LZMA takes half a minute).
signer="${QUORVANE_SIGN_PFX:-}|${QUORVANE_SIGN_CERT:-}|${QUORVANE_SIGN_KEY:-}|${QUORVANE_TEST_SIGNING_DIR:-}|${QUORVANE_SIGN_TIMESTAMP:-}"
stamp=$build/installer-payload/.signer
if [ -f "$out" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$signer" ]; then
  current=1
  for f in "$build/Quorvane.exe" "$build/quorvane-cli.exe" "$here"/*.nsi "$here"/*.sh \
    "$src/resources/tray.ico" "$src/resources/icon.ico" "$src/resources/tickers/kr.json"; do
    [ "$out" -nt "$f" ] || current=
  done
  if [ -n "$current" ]; then
    echo "make-installer: $out is up to date"
    exit 0
  fi
fi

# The programs are signed where they are built, before the installer takes them in.
bash "$here/sign.sh" "$build/Quorvane.exe" "$build/quorvane-cli.exe"

payload=$build/installer-payload
rm -rf "$payload"
mkdir -p "$payload/tickers"
cp "$build/Quorvane.exe" "$build/quorvane-cli.exe" "$payload/"
cp "$src/resources/tray.ico" "$src/resources/icon.ico" "$payload/"
cp "$src/resources/tickers/kr.json" "$payload/tickers/"

rm -f "$out"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPAYLOAD="$payload" -DOUTFILE="$out" \
  -DSIGN="$here/sign.sh" "$here/installer.nsi"
echo "$signer" >"$stamp"
echo "make-installer: $out"
