#!/usr/bin/env bash
# Takes docs/price-window.png: the real program on its own Xvfb (with xcompmgr, so the idle
# opacity shows) against loopback quotes for a rising, a falling and an unchanged Korean stock,
# a US ticker and KOSPI. Then, beside it, row-tooltip.png (the pointer resting on the first row,
# its freshness tooltip shown), settings-window.png (opened by a right click on the window) and
# price-window-holdings.png (a second run whose items hold shares: the "평가손익" column and the
# totals under the rows). Last, with "미니 차트" on over the lines of Friday 2026-12-18 in the data
# folder and the program's clock on the Saturday after (both markets closed, so the rows show the
# last session's line): price-window-line.png, and the same in the dark and the colourless theme,
# price-window-dark.png and price-window-mono.png.
# Needs the dev build with its tests (make build-dev).
#   scripts/screenshot.sh [OUT.png]
set -euo pipefail

faketime_lib=
for f in /usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
  [ -e "$f" ] && faketime_lib=$f && break
done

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

# The day's lines of Friday 2026-12-18 as the program keeps them, one point a minute for each
# sample item across its market's sessions, from the previous close to the price the fixture
# quotes (which are Friday's closes on the Saturday the program is set to).
write_day_lines() {
  awk 'function item(market, code, prev, last, first, minutes, gap_from, gap_to, tick, seed,
                     m, f, p, env) {
         printf "item %s %s %s %d\n", market, code, prev, first
         for (m = 0; m < minutes; ++m) {
           if (m >= gap_from && m < gap_to) continue
           f = m / (minutes - 1)
           env = sin(3.14159265 * f)
           p = prev + (last - prev) * f + prev * 0.011 * env * \
               (0.6 * sin(6.2831853 * 1.3 * f + seed) + 0.3 * sin(6.2831853 * 4.1 * f + 2 * seed) + \
                0.1 * sin(6.2831853 * 13 * f + 3 * seed))
           printf "%d %.2f\n", m, int(p / tick + 0.5) * tick
         }
       }
       BEGIN {
         print "quorvane day lines 1"
         print "day 2026-12-18"
         # Korean stocks: 07:00 to 20:00 in Seoul, nothing from 08:50 to 09:00.
         item("KR", "005930", 70000, 71800, 29959080, 780, 110, 120, 100, 0.4)
         item("KR", "000660", 178000, 172500, 29959080, 780, 110, 120, 100, 1.7)
         item("KR", "035420", 188100, 188100, 29959080, 780, 110, 120, 100, 2.9)
         # KOSPI: 09:00 to 15:30; AAPL: 04:00 to 20:00 in New York.
         item("KOSPI", "KOSPI", 2600, 2612.34, 29959200, 390, 0, 0, 0.01, 0.9)
         item("US", "AAPL", 100, 101.23, 29959740, 960, 0, 0, 0.01, 2.2)
       }' >"$1"
}

# One run with the lines: `theme` in the configuration, the window taken into `shot`.
line_shot() {
  local theme=$1 shot=$2 dir
  dir=$work/line-$theme
  mkdir -p "$dir/Quorvane/history"
  "$bin/quorvane-fixture-quotes" --config "$dir/Quorvane/config.json" >"$dir/url" &
  pids+=($!)
  wait_for 10 test -s "$dir/url" || { echo "screenshot: fixture server did not start" >&2; exit 1; }
  local line_url
  line_url=$(head -n1 "$dir/url")
  jq --arg theme "$theme" '. + {mini_chart: true} + (if $theme == "light" then {} else {theme: $theme} end)' \
    "$dir/Quorvane/config.json" >"$dir/config.json"
  mv "$dir/config.json" "$dir/Quorvane/config.json"
  write_day_lines "$dir/Quorvane/history/day-2026-12-18.txt"
  xdotool mousemove 5 795
  APPDATA=$dir QUORVANE_NAVER_URL=$line_url QUORVANE_YAHOO_URL=$line_url \
    QUORVANE_SERVER_URL=http://127.0.0.1:9 LD_PRELOAD=$faketime_lib \
    FAKETIME="@2026-12-19 12:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    "$bin/quorvane" 2>"$dir/stderr" &
  app=$!
  pids+=($app)
  win=
  wait_for 20 find_window || {
    echo "screenshot: no price window for $theme" >&2
    cat "$dir/stderr" >&2
    exit 1
  }
  log=$dir/Quorvane/app.log
  fetches=5
  wait_for 20 all_fetched || {
    echo "screenshot: the quotes for $theme were not fetched" >&2
    cat "$log" "$dir/stderr" >&2
    exit 1
  }
  sleep 3
  kill -0 "$app" || { echo "screenshot: the program ended" >&2; cat "$dir/stderr" >&2; exit 1; }
  local geo
  geo=$(xwininfo -id "$win" | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF}
    END {printf "%dx%d+%d+%d", w, h, x, y}')
  import -window root -crop "$geo" +repage "$shot"
  echo "screenshot: $shot ($geo)"
  kill "$app"
  wait "$app" 2>/dev/null || true
}

[ -n "$faketime_lib" ] || { echo "screenshot: libfaketime is missing" >&2; exit 1; }
kill "$app"
wait "$app" 2>/dev/null || true
line_shot light "$(dirname "$out")/price-window-line.png"
line_shot dark "$(dirname "$out")/price-window-dark.png"
line_shot mono "$(dirname "$out")/price-window-mono.png"
