#!/usr/bin/env bash
# A long run of the real program: 30 watch items (Korean stocks, indices, US tickers) against a
# loopback quote server whose answers mix good pages with 503s, 404s, pages without a quote,
# stalls past every time-out and slow answers. The program's clock starts at 10:00 on a Seoul
# trading day and runs at its real speed (libfaketime), so the Korean items are fetched at their
# open-market interval. Every SOAK_SAMPLE_SECONDS the resident memory, threads and open file
# descriptors are sampled and printed. At the end the run fails on:
#   - a program that ended before it was asked to, or did not end cleanly on SIGTERM;
#   - resident memory that still grows after the warm-up (the first third of the run): the median of the last third more than max(4 MiB, 5 %) above the median of
#     the middle third;
#   - more threads than the worker pool and Qt's own can explain (40), or more after the
#     warm-up than during it;
#   - file descriptors that grow: in the last third, more files and pipes than at any time of
#     the warm-up, or more sockets than the warm-up's highest count plus one per pool worker (6)
#     (quote connections come and go with the fetches in flight);
#   - missing log lines: the scheduler start, a start-up refresh line for each item, failure
#     records of all three sources still arriving in the last third, and no dispatcher error.
#
#   tests/soak/soak.sh [BIN_DIR]   (default build/dev/bin; SOAK_SECONDS, default 600;
#                                   SOAK_SAMPLE_SECONDS, default 10)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/dev/bin}")
seconds=${SOAK_SECONDS:-600}
every=${SOAK_SAMPLE_SECONDS:-10}
items=30
faketime_lib=${SOAK_FAKETIME_LIB:-/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1}

if [ -z "${QUORVANE_SOAK_DISPLAY:-}" ]; then
  for p in quorvane quorvane-fixture-quotes; do
    [ -x "$bin/$p" ] || { echo "soak: $bin/$p is missing; run make build-dev" >&2; exit 1; }
  done
  [ -e "$faketime_lib" ] || { echo "soak: $faketime_lib is missing; run make deps" >&2; exit 1; }
  if [ "$seconds" -lt $((6 * every)) ]; then
    echo "soak: SOAK_SECONDS must be at least six samples (6 x SOAK_SAMPLE_SECONDS)" >&2
    exit 1
  fi
  export QUORVANE_SOAK_DISPLAY=1
  exec "$root/tests/support/with-display.sh" "$0" "$bin"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${SOAK_KEEP:-}" ]; then
    echo "soak: files kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

base=$work/Quorvane
log=$base/app.log
mkdir -p "$base"
"$bin/quorvane-fixture-quotes" --config "$base/config.json" --count "$items" \
  --answers unreliable >"$work/url" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/url" ] && break
  sleep 0.1
done
url=$(head -n1 "$work/url")
[ -n "$url" ] || { echo "soak: fixture server did not start" >&2; exit 1; }

# Tuesday 2026-12-15 10:00 in Seoul, 01:00 UTC; the clock runs on from there. Timers and
# waits use the monotonic clock, which stays real.
TZ=UTC LD_PRELOAD=$faketime_lib FAKETIME="@2026-12-15 01:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  APPDATA=$work QUORVANE_NAVER_URL=$url QUORVANE_YAHOO_URL=$url \
  QUORVANE_SERVER_URL=http://127.0.0.1:9 "$bin/quorvane" 2>"$work/stderr" &
app=$!
pids+=($app)

failure_records() {
  grep -c -E '\[ERROR\] (KR sise parse failed|Index sise_index parse failed|US Yahoo Chart API failed)' \
    "$log" 2>/dev/null || true
}

samples=$(((seconds + every - 1) / every))
warm=$((samples / 3))
echo "soak: ${seconds} s, a sample every ${every} s; warm-up: the first $((warm * every)) s"
printf '%6s %10s %8s %6s %8s %9s\n' "t/s" "rss/KiB" "threads" "files" "sockets" "failures"
rss=() threads=() fds=() sockets=() failures=()
for i in $(seq 1 "$samples"); do
  sleep "$every"
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app" && status=0 || status=$?
    echo "soak: FAIL: the program ended after about $((i * every)) s (status $status)" >&2
    tail -n 40 "$work/stderr" >&2 || true
    exit 1
  fi
  r=$(awk '/^VmRSS:/ {print $2}' "/proc/$app/status")
  t=$(awk '/^Threads:/ {print $2}' "/proc/$app/status")
  all=$(find "/proc/$app/fd" -mindepth 1 -maxdepth 1 -printf '%l\n' 2>/dev/null)
  f=$(grep -c -v '^socket:' <<<"$all" || true)
  s=$(grep -c '^socket:' <<<"$all" || true)
  n=$(failure_records)
  rss+=("$r") threads+=("$t") fds+=("$f") sockets+=("$s") failures+=("$n")
  printf '%6d %10d %8d %6d %8d %9d\n' $((i * every)) "$r" "$t" "$f" "$s" "$n"
done

kill -TERM "$app"
status=0
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  echo "soak: FAIL: the program did not end within 10 s of SIGTERM" >&2
  exit 1
fi
wait "$app" || status=$?

fail=0
problem() {
  echo "soak: FAIL: $*" >&2
  fail=1
}

[ "$status" -eq 0 ] || problem "exit status $status after SIGTERM"

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n1; }

third=$(((samples - warm) / 2))
middle=("${rss[@]:warm:third}")
last=("${rss[@]:samples-third}")
m_mid=$(median "${middle[@]}")
m_last=$(median "${last[@]}")
allowed=$((m_mid / 20))
[ "$allowed" -ge 4096 ] || allowed=4096
growth=$((m_last - m_mid))
echo "soak: resident memory: median ${m_mid} KiB after the warm-up, ${m_last} KiB at the end" \
  "(growth ${growth} KiB, allowed ${allowed} KiB)"
[ "$growth" -le "$allowed" ] || problem "resident memory grew by ${growth} KiB after the warm-up"

t_warm=$(maximum "${threads[@]:0:warm}")
t_after=$(maximum "${threads[@]:warm}")
echo "soak: threads: at most ${t_warm} during the warm-up, ${t_after} after it"
[ "$t_after" -le 40 ] || problem "${t_after} threads"
[ "$t_after" -le "$t_warm" ] || problem "threads grew from ${t_warm} to ${t_after}"

f_warm=$(maximum "${fds[@]:0:warm}")
f_last=$(maximum "${fds[@]:samples-third}")
s_warm=$(maximum "${sockets[@]:0:warm}")
s_last=$(maximum "${sockets[@]:samples-third}")
echo "soak: file descriptors: files and pipes at most ${f_warm} during the warm-up," \
  "${f_last} in the last third; sockets at most ${s_warm} and ${s_last}"
[ "$f_last" -le "$f_warm" ] || problem "files and pipes grew from ${f_warm} to ${f_last}"
[ "$s_last" -le $((s_warm + 6)) ] || problem "sockets grew from ${s_warm} to ${s_last}"

grep -q "WORKER: advanced scheduler started" "$log" || problem "no scheduler start in the log"
started=$(grep -c -E '\[INFO\] REFRESH [A-Z0-9]+ [A-Z0-9]+ provider=' "$log" || true)
[ "$started" -ge "$items" ] || problem "${started} start-up refresh lines for ${items} items"
for source in "KR sise parse failed" "Index sise_index parse failed" "US Yahoo Chart API failed"; do
  grep -q "\[ERROR\] $source" "$log" || problem "no \"$source\" record"
done
late=$((failures[samples - 1] - failures[samples - third - 1]))
echo "soak: failure records: ${failures[samples - 1]} in all, ${late} in the last third"
[ "$late" -gt 0 ] || problem "no failure records in the last third: the fetches stopped"
if grep -q -E "\[CRITICAL\]|_process_tk error" "$log"; then
  problem "dispatcher errors or critical records in the log"
fi
grep -q "APP: quitting" "$log" || problem "no \"APP: quitting\" at the end"

if [ "$fail" -ne 0 ]; then
  echo "soak: the last records of the log:" >&2
  tail -n 30 "$log" >&2 || true
  exit 1
fi
echo "soak: PASS"
