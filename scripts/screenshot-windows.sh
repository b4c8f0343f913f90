#!/usr/bin/env bash
# Takes docs/windows.png: the price window of the Windows build, installed by its installer
# (/S) into a throwaway Wine prefix whose profile folder is "C:\users\홍 길동", on its own Xvfb
# (with xcompmgr, so the idle opacity shows), against the loopback sample quotes (the Korean
# site over HTTPS through Schannel, trusting the fixture's CA through QUORVANE_CA_FILE).
# Needs make windows and the dev build's fixture server (make build-dev).
#   scripts/screenshot-windows.sh [OUT.png]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${QUORVANE_BIN_DIR:-$root/build/dev/bin}
windows=${QUORVANE_WINDOWS_BUILD_DIR:-$root/build/windows}
out=$(realpath -m "${1:-$root/docs/windows.png}")
version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
setup=$windows/Quorvane-Setup-$version.exe

if [ -z "${QUORVANE_SCREENSHOT_DISPLAY:-}" ]; then
  [ -x "$bin/quorvane-fixture-quotes" ] ||
    { echo "screenshot-windows: $bin/quorvane-fixture-quotes is missing; run make build-dev" >&2; exit 1; }
  [ -f "$setup" ] || { echo "screenshot-windows: $setup is missing; run make windows" >&2; exit 1; }
  export QUORVANE_SCREENSHOT_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 +extension Composite" "$0" "$out"
fi

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all USER="홍 길동"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineserver=/usr/lib/wine/wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64
pids=()
cleanup() {
  exec 2>/dev/null # no word on the programs ended here
  "$wineserver" -k >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls `$@` every 0.1 s for up to $1 seconds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

timeout 180 wine wineboot -i >/dev/null 2>&1
"$wineserver" -w
# Debian's Wine loads none of its own fonts: without these Hangul and the caption buttons are
# boxes.
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
  /usr/share/wine/fonts/marlett.ttf /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
  "$WINEPREFIX/drive_c/windows/Fonts/"
timeout 120 wine "$setup" /S
profile="$WINEPREFIX/drive_c/users/$USER"
exe="C:\\users\\$USER\\AppData\\Local\\Programs\\Quorvane\\Quorvane.exe"
data="$profile/AppData/Roaming/Quorvane"
mkdir -p "$data"

xcompmgr -n &
pids+=($!)
"$bin/quorvane-fixture-quotes" --config "$data/config.json" --https 1 >"$work/url" &
pids+=($!)
server_ready() { [ "$(wc -l <"$work/url")" -ge 2 ]; }
wait_for 10 server_ready ||
  { echo "screenshot-windows: fixture server did not start" >&2; exit 1; }
url=$(sed -n 1p "$work/url")
cp "$(sed -n 2p "$work/url")" "$profile/ca.pem"

# The pointer stays off the window: hovering makes it opaque.
xdotool mousemove 5 795
QUORVANE_NAVER_URL=$url QUORVANE_YAHOO_URL=$url QUORVANE_SERVER_URL=http://127.0.0.1:9 \
  QUORVANE_CA_FILE="C:\\users\\$USER\\ca.pem" wine "$exe" 2>"$work/stderr" &
pids+=($!)

# The price window: a mapped top-level window titled "Quorvane" that the window manager would
# manage (the tray icon and menus bypass it).
find_window() {
  local id
  for id in $(xwininfo -root -children | awk '/"Quorvane": \(/ {print $1}'); do
    info=$(xwininfo -id "$id")
    if grep -q 'Map State: IsViewable' <<<"$info" &&
      grep -q 'Override Redirect State: no' <<<"$info"; then
      win=$id
      return 0
    fi
  done
  return 1
}
win=
wait_for 60 find_window || {
  echo "screenshot-windows: no price window" >&2
  cat "$work/stderr" >&2
  exit 1
}
log=$data/app.log
all_fetched() { [ "$(grep -c 'REFRESH ' "$log" 2>/dev/null || true)" -ge 5 ]; }
wait_for 30 all_fetched || {
  echo "screenshot-windows: the quotes were not fetched" >&2
  cat "$log" "$work/stderr" >&2
  exit 1
}
sleep 3 # the answers reach the rows

geo=$(xwininfo -id "$win" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {printf "%dx%d+%d+%d", w, h, x, y}')
mkdir -p "$(dirname "$out")"
import -window root -crop "$geo" +repage "$out"
echo "screenshot-windows: $out ($geo)"
