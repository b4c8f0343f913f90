#!/usr/bin/env bash
# CPU time of the real program over a minute under Xvfb, beside a Qt Widgets program with one
# empty window on the same display: the CPU time of all their threads (/proc/PID/task/*/schedstat,
# in nanoseconds) between the 5th second (after start-up) and the end. With an empty watch list,
# CopyQ (a Qt clipboard manager that lives in the tray, started clean) idles beside them too.
#   bench/idle_cpu.sh [--json] [BIN_DIR]      (default build/dev/bin)
#     QUORVANE_IDLE_SECONDS  how long to measure (default 60)
#     QUORVANE_IDLE_ITEMS    0 (default): an empty watch list. N: N items served on loopback with
#                            real-size pages, the program's clock set (faketime) to a weekday
#                            10:00 in Seoul, while the Korean market is open.
#     QUORVANE_IDLE_CLOSED   1: with N items, a Saturday 11:00 in Seoul instead (Friday 21:00 or
#                            22:00 in New York, an hour or more after its after-market): every
#                            market closed, each item's closing fetch long done.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/copyq.sh
. "$root/bench/copyq.sh"
json=
if [ "${1:-}" = "--json" ]; then
  json=--json
  shift
fi
bin=$(realpath "${1:-$root/build/dev/bin}")
seconds=${QUORVANE_IDLE_SECONDS:-60}
items=${QUORVANE_IDLE_ITEMS:-0}
closed=${QUORVANE_IDLE_CLOSED:-0}

if [ -z "${QUORVANE_IDLE_DISPLAY:-}" ]; then
  for p in quorvane quorvane-fixture-quotes quorvane_bench_minimal_window; do
    [ -x "$bin/$p" ] || { echo "idle: $bin/$p is missing; run make build-dev" >&2; exit 1; }
  done
  if [ "$items" -gt 0 ] && ! command -v faketime >/dev/null; then
    echo "idle: faketime is missing; run make deps" >&2
    exit 1
  fi
  [ "$items" -gt 0 ] || copyq_check idle
  export QUORVANE_IDLE_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 +extension Composite" \
    "$0" $json "$bin"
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

mkdir -p "$work/Quorvane"
run=()
if [ "$items" -gt 0 ]; then
  # Plain HTTP: the faked clock lies before the test certificates' start.
  "$bin/quorvane-fixture-quotes" --config "$work/Quorvane/config.json" --count "$items" \
    --https 0 --full-size 1 >"$work/url" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/url" ] && break
    sleep 0.1
  done
  url=$(head -n1 "$work/url")
  [ -n "$url" ] || { echo "idle: fixture server did not start" >&2; exit 1; }
  # The last weekday before today, 01:00 UTC (10:00 in Seoul): the Korean market is open. Or
  # the last Saturday, 02:00 UTC, when no market is.
  day=$(date -u +%F)
  for _ in 1 2 3 4 5 6 7; do
    day=$(date -u -d "$day - 1 day" +%F)
    weekday=$(date -u -d "$day" +%u)
    if [ "$closed" = 1 ]; then
      [ "$weekday" -eq 6 ] && break
    else
      [ "$weekday" -le 5 ] && break
    fi
  done
  # libfaketime preloaded into the program itself, so that $! is the program's own process.
  lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
  [ -n "$lib" ] || { echo "idle: libfaketime is missing; run make deps" >&2; exit 1; }
  hour=01
  [ "$closed" != 1 ] || hour=02
  run=(env TZ=UTC LD_PRELOAD="$lib" FAKETIME="@$day $hour:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1)
else
  url=http://127.0.0.1:9
  echo '{"watchlist": []}' >"$work/Quorvane/config.json"
fi

cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d", s}'
}

APPDATA=$work QUORVANE_NAVER_URL=$url QUORVANE_YAHOO_URL=$url \
  QUORVANE_SERVER_URL=http://127.0.0.1:9 "${run[@]}" "$bin/quorvane" 2>"$work/stderr" &
app=$!
pids+=($app)
"$bin/quorvane_bench_minimal_window" 2>/dev/null &
floor=$!
pids+=($floor)
watched=("$app" "$floor")
if [ "$items" -eq 0 ]; then
  copyq_env "$work/copyq"
  # Its main process only: its clipboard monitor is a child process of its own.
  env "${COPYQ_ENV[@]}" copyq >/dev/null 2>&1 &
  copyq=$!
  pids+=($copyq)
  watched+=("$copyq")
fi
sleep 5
for pid in "${watched[@]}"; do
  kill -0 "$pid" 2>/dev/null || { echo "idle: a program ended early" >&2; cat "$work/stderr" >&2; exit 1; }
done
app_start=$(cpu_ns "$app")
floor_start=$(cpu_ns "$floor")
copyq_start=0
[ "$items" -gt 0 ] || copyq_start=$(cpu_ns "$copyq")
sleep "$seconds"
app_end=$(cpu_ns "$app")
floor_end=$(cpu_ns "$floor")
copyq_end=0
[ "$items" -gt 0 ] || copyq_end=$(cpu_ns "$copyq")
if [ "$items" -gt 0 ]; then
  # The log's clock shows the faked time: the program saw the market open (or all closed).
  grep -q "^$day $hour:0" "$work/Quorvane/app.log" ||
    { echo "idle: the program's clock was not set" >&2; exit 1; }
fi

/usr/bin/python3 - "$((app_end - app_start))" "$((floor_end - floor_start))" "$seconds" "$items" \
  "$json" "$closed" "$((copyq_end - copyq_start))" <<'PY'
import json, sys
app, floor, seconds, items = (int(a) for a in sys.argv[1:5])
markets = "all markets closed" if sys.argv[6] == "1" else "market open"
copyq = int(sys.argv[7])
out = {"items": items, "seconds": seconds, "markets": markets,
       "cpu_percent": 100 * app / 1e9 / seconds, "floor_cpu_percent": 100 * floor / 1e9 / seconds}
if items == 0:
    out["copyq_cpu_percent"] = 100 * copyq / 1e9 / seconds
if sys.argv[5] == "--json":
    print(json.dumps(out))
else:
    what = "an empty watch list" if items == 0 else f"{items} items, {markets}"
    print(f"CPU over {seconds} s, {what}: quorvane {app / 1e6:.1f} ms "
          f"({out['cpu_percent']:.3f} % of a core); one empty Qt window {floor / 1e6:.1f} ms "
          f"({out['floor_cpu_percent']:.3f} %)", end="")
    if items == 0:
        print(f"; CopyQ {copyq / 1e6:.1f} ms ({out['copyq_cpu_percent']:.3f} %)", end="")
    print()
PY
