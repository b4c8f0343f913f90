#!/usr/bin/env bash
# Takes docs/price-window.png: the real program on its own Xvfb (with xcompmgr, so the idle
# opacity shows) against loopback quotes for a rising, a falling and an unchanged Korean stock,
# a US ticker and KOSPI. Then, beside it, row-tooltip.png (the pointer resting on the first row,
# its freshness tooltip shown), settings-window.png (opened by a right click on the window) and
# price-window-holdings.png (a second run whose items hold shares: the "평가손익" column and the
# totals under the rows).
# Needs the dev build with its tests (make build-dev).
#   scripts/screenshot.sh [OUT.png]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${QUORVANE_BIN_DIR:-$root/build/dev/bin}
out=$(realpath -m "${1:-$root/docs/price-window.png}")

if [ -z "${QUORVANE_SCREENSHOT_DISPLAY:-}" ]; then
  for p in quorvane quorvane-fixture-quotes; do
    [ -x "$bin/$p" ] || { echo "screenshot: $bin/$p is missing; run make build-dev" >&2; exit 1; }
  done
  export QUORVANE_SCREENSHOT_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 +extension Composite" \
    "$0" "$out"
fi

work=$(mktemp -d)
pids=()
cleanup() {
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

xcompmgr -n &
pids+=($!)

mkdir -p "$work/Quorvane"
"$bin/quorvane-fixture-quotes" --config "$work/Quorvane/config.json" >"$work/url" &
pids+=($!)
wait_for 10 test -s "$work/url" || { echo "screenshot: fixture server did not start" >&2; exit 1; }
url=$(head -n1 "$work/url")

# The pointer stays off the window: hovering makes it opaque.
xdotool mousemove 5 795
APPDATA=$work QUORVANE_NAVER_URL=$url QUORVANE_YAHOO_URL=$url \
  QUORVANE_SERVER_URL=http://127.0.0.1:9 "$bin/quorvane" 2>"$work/stderr" &
app=$!
pids+=($app)

# The price window: the program's mapped top-level window titled "Quorvane" (menus and the tray
# icon bypass the window manager).
find_window() {
  local id
  for id in $(xwininfo -root -children | awk '/"Quorvane": \("quorvane"/ {print $1}'); do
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
wait_for 20 find_window || {
  echo "screenshot: no price window" >&2
  cat "$work/stderr" >&2
  exit 1
}

# All items are fetched 500 ms after start; wait until every one was asked for, then give the
# answers time to reach the rows.
log=$work/Quorvane/app.log
fetches=5
all_fetched() { [ "$(grep -c 'REFRESH ' "$log" 2>/dev/null || true)" -ge "$fetches" ]; }
wait_for 20 all_fetched || {
  echo "screenshot: the quotes were not fetched" >&2
  cat "$log" "$work/stderr" >&2
  exit 1
}
sleep 3
kill -0 "$app" || { echo "screenshot: the program ended" >&2; cat "$work/stderr" >&2; exit 1; }

# What the screen shows inside the window's rectangle, after compositing.
geo=$(xwininfo -id "$win" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {printf "%dx%d+%d+%d", w, h, x, y}')
mkdir -p "$(dirname "$out")"
import -window root -crop "$geo" +repage "$out"
echo "screenshot: $out ($geo)"

read -r wx wy ww wh < <(xwininfo -id "$win" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {print x, y, w, h}')

# A mapped override-redirect window of the program: the tooltip (no menu is open).
tooltip_shown() {
  local id
  for id in $(xwininfo -root -children | awk '/\("quorvane"/ {print $1}'); do
    info=$(xwininfo -id "$id")
    if grep -q 'Map State: IsViewable' <<<"$info" &&
      grep -q 'Override Redirect State: yes' <<<"$info"; then
      return 0
    fi
  done
  return 1
}

# The tooltip: the pointer rests on the first row's name (below the header row), after a small
# move so the window sees it arrive; the tooltip opens inside the window.
tip_out=$(dirname "$out")/row-tooltip.png
xdotool mousemove $((wx + 30)) $((wy + 34))
sleep 0.3
xdotool mousemove $((wx + 32)) $((wy + 36))
if wait_for 10 tooltip_shown; then
  sleep 0.5 # its fade-in
  tip_geo="${ww}x${wh}+$wx+$wy"
  import -window root -crop "$tip_geo" +repage "$tip_out"
  echo "screenshot: $tip_out ($tip_geo)"
else
  echo "screenshot: no tooltip appeared; $tip_out not taken" >&2
fi

# The settings window: a right click anywhere on the price window opens it.
xdotool mousemove $((wx + ww / 2)) $((wy + wh - 10)) click 3
settings=
find_settings() {
  local id
  for id in $(xwininfo -root -children | awk '/"종목 설정": \("quorvane"/ {print $1}'); do
    if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      settings=$id
      return 0
    fi
  done
  return 1
}
wait_for 10 find_settings || { echo "screenshot: no settings window" >&2; exit 1; }
sleep 1
set_out=$(dirname "$out")/settings-window.png
set_geo=$(xwininfo -id "$settings" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {printf "%dx%d+%d+%d", w, h, x, y}')
import -window root -crop "$set_geo" +repage "$set_out"
echo "screenshot: $set_out ($set_geo)"

# The price window with holdings: the program again, over a configuration whose sample stocks and
# US ticker hold shares; the USD/KRW rate is fetched as a sixth quote.
kill "$app"
wait "$app" 2>/dev/null || true
held=$work/held
mkdir -p "$held/Quorvane"
"$bin/quorvane-fixture-quotes" --config "$held/Quorvane/config.json" --holdings 1 >"$held/url" &
pids+=($!)
wait_for 10 test -s "$held/url" || { echo "screenshot: fixture server did not start" >&2; exit 1; }
held_url=$(head -n1 "$held/url")
xdotool mousemove 5 795
APPDATA=$held QUORVANE_NAVER_URL=$held_url QUORVANE_YAHOO_URL=$held_url \
  QUORVANE_SERVER_URL=http://127.0.0.1:9 "$bin/quorvane" 2>"$held/stderr" &
app=$!
pids+=($app)
win=
wait_for 20 find_window || {
  echo "screenshot: no price window with holdings" >&2
  cat "$held/stderr" >&2
  exit 1
}
log=$held/Quorvane/app.log
fetches=6
wait_for 20 all_fetched || {
  echo "screenshot: the quotes with holdings were not fetched" >&2
  cat "$log" "$held/stderr" >&2
  exit 1
}
sleep 3
kill -0 "$app" || { echo "screenshot: the program ended" >&2; cat "$held/stderr" >&2; exit 1; }
held_out=$(dirname "$out")/price-window-holdings.png
held_geo=$(xwininfo -id "$win" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {printf "%dx%d+%d+%d", w, h, x, y}')
import -window root -crop "$held_geo" +repage "$held_out"
echo "screenshot: $held_out ($held_geo)"
