#!/usr/bin/env bash
# Runs one Windows program under Wine in a Wine prefix of its own, in a temporary folder that is
# removed afterwards, with no display, and ends with the program's status. The prefix's user
# profile is C:\users\홍 길동.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
program=$1
shift

# Debian's wine64 package keeps its programs out of PATH.
export PATH="/usr/lib/wine:$PATH"
wine=$(command -v wine64 || true)
if [ -z "$wine" ]; then
  echo "wine-run: wine64 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
wineserver=$(command -v wineserver64 || command -v wineserver)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
# Wine names the prefix's user after USER: the profile folder is C:\users\홍 길동, Hangul and a
# space, as a Korean user's may be.
export USER="홍 길동" LOGNAME="홍 길동"
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers at the prefix's creation.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true  # this prefix's server only
  rm -rf "$tmp"
}
trap cleanup EXIT

timeout 180 "$wine" wineboot -i >/dev/null 2>&1
status=0
timeout 300 "$wine" "$program" "$@" || status=$?
"$wineserver" -w || true
exit $status
