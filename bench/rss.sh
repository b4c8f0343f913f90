#!/usr/bin/env bash
# Resident memory (VmRSS) and anonymous memory (the private dirty pages of the heap, thread stacks
# and unnamed mappings) of the real program with 30 watch items (Korean stocks, US tickers,
# indices, served on loopback over HTTPS with real-size pages) after a minute, beside CopyQ (a Qt
# clipboard manager that lives in the tray, started clean and left idle) and a Qt Widgets program
# with one empty window, all three on one Xvfb.
#   bench/rss.sh [--json] [BIN_DIR]      (default build/dev/bin; QUORVANE_RSS_SECONDS, default 60;
#                                QUORVANE_RSS_SMAPS=N adds the N largest mappings of each;
#                                QUORVANE_RSS_HTTPS=0 serves plain HTTP, QUORVANE_RSS_FULL=0
#                                small pages)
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
seconds=${QUORVANE_RSS_SECONDS:-60}
items=30

if [ -z "${QUORVANE_RSS_DISPLAY:-}" ]; then
  for p in quorvane quorvane-fixture-quotes quorvane_bench_minimal_window; do
    [ -x "$bin/$p" ] || { echo "rss: $bin/$p is missing; run make build-dev" >&2; exit 1; }
  done
  copyq_check rss
  export QUORVANE_RSS_DISPLAY=1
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

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
anon() { /usr/bin/python3 "$root/bench/smaps.py" --anonymous "$1"; }

mkdir -p "$work/Quorvane"
https=${QUORVANE_RSS_HTTPS:-1}
serve=(--https "$https" --full-size "${QUORVANE_RSS_FULL:-1}")
lines=$((https == 0 ? 1 : 2))  # the URL, and the CA file to trust
"$bin/quorvane-fixture-quotes" --config "$work/Quorvane/config.json" --count "$items" \
  "${serve[@]}" >"$work/url" &
pids+=($!)
for _ in $(seq 100); do
  [ "$(wc -l <"$work/url")" -ge "$lines" ] && break
  sleep 0.1
done
url=$(head -n1 "$work/url")
[ -n "$url" ] || { echo "rss: fixture server did not start" >&2; exit 1; }
ca=$(sed -n 2p "$work/url")

QUORVANE_CA_FILE=$ca APPDATA=$work QUORVANE_NAVER_URL=$url QUORVANE_YAHOO_URL=$url \
  QUORVANE_SERVER_URL=http://127.0.0.1:9 "$bin/quorvane" 2>"$work/stderr" &
app=$!
pids+=($app)
"$bin/quorvane_bench_minimal_window" 2>/dev/null &
floor=$!
pids+=($floor)
copyq_env "$work/copyq"
# Its clipboard monitor runs as a child process, which ends with it; only the main one is read.
env "${COPYQ_ENV[@]}" copyq >/dev/null 2>&1 &
copyq=$!
pids+=($copyq)

[ -n "$json" ] || echo "rss: measuring after ${seconds} s ..."
sleep "$seconds"
for pid in "$app" "$floor" "$copyq"; do
  kill -0 "$pid" 2>/dev/null || { echo "rss: a program ended early" >&2; cat "$work/stderr" >&2; exit 1; }
done
fetched=$(grep -o 'REFRESH [A-Z0-9]* [A-Z0-9]*' "$work/Quorvane/app.log" | sort -u | wc -l)
if [ "$fetched" -lt "$items" ]; then
  echo "rss: only $fetched of $items items were fetched" >&2
  exit 1
fi

if [ -n "$json" ]; then
  /usr/bin/python3 -c 'import json, sys; a = sys.argv; print(json.dumps({
    "items": int(a[1]), "seconds": int(a[2]), "rss_kb": int(a[3]), "hwm_kb": int(a[4]),
    "anon": json.loads(a[5]), "floor_rss_kb": int(a[6]), "floor_anon": json.loads(a[7]),
    "copyq_rss_kb": int(a[8]), "copyq_anon": json.loads(a[9])}))' \
    "$items" "$seconds" "$(rss_kb "$app")" "$(hwm_kb "$app")" "$(anon "$app")" \
    "$(rss_kb "$floor")" "$(anon "$floor")" "$(rss_kb "$copyq")" "$(anon "$copyq")"
  exit 0
fi
anon_kb() {
  anon "$1" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["anon_kb"])'
}
printf '%-40s %10s %10s %10s\n' "after ${seconds} s" "VmRSS kB" "VmHWM kB" "anon kB"
printf '%-40s %10s %10s %10s\n' "quorvane, $items items" "$(rss_kb "$app")" "$(hwm_kb "$app")" \
  "$(anon_kb "$app")"
printf '%-40s %10s %10s %10s\n' "CopyQ, idle" "$(rss_kb "$copyq")" "$(hwm_kb "$copyq")" \
  "$(anon_kb "$copyq")"
printf '%-40s %10s %10s %10s\n' "one empty Qt window" "$(rss_kb "$floor")" "$(hwm_kb "$floor")" \
  "$(anon_kb "$floor")"
if [ -n "${QUORVANE_RSS_SMAPS:-}" ]; then
  echo "--- resident memory by kind of mapping, beside the empty window"
  /usr/bin/python3 "$root/bench/smaps.py" "$app" 0 "$floor"
  echo "--- resident memory by kind of mapping, beside CopyQ"
  /usr/bin/python3 "$root/bench/smaps.py" "$app" 0 "$copyq"
  echo "--- quorvane: resident memory per mapping"
  /usr/bin/python3 "$root/bench/smaps.py" "$app" "$QUORVANE_RSS_SMAPS"
  echo "--- CopyQ: resident memory per mapping"
  /usr/bin/python3 "$root/bench/smaps.py" "$copyq" "$QUORVANE_RSS_SMAPS"
  echo "--- one empty Qt window: resident memory per mapping"
  /usr/bin/python3 "$root/bench/smaps.py" "$floor" "$QUORVANE_RSS_SMAPS"
fi
