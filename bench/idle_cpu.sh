#!/usr/bin/env bash
# CPU time of the real program with an empty watch list over a minute under Xvfb: user+system
# clock ticks from /proc/PID/stat between the 5th second (after start-up) and the end.
#   bench/idle_cpu.sh [BIN_DIR]      (default build/dev/bin; QUORVANE_IDLE_SECONDS, default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/dev/bin}")
seconds=${QUORVANE_IDLE_SECONDS:-60}

if [ -z "${QUORVANE_IDLE_DISPLAY:-}" ]; then
  [ -x "$bin/quorvane" ] || { echo "idle: $bin/quorvane is missing; run make build-dev" >&2; exit 1; }
  export QUORVANE_IDLE_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 +extension Composite" \
    "$0" "$bin"
fi

work=$(mktemp -d)
app=
cleanup() {
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/Quorvane"
echo '{"watchlist": []}' >"$work/Quorvane/config.json"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

APPDATA=$work QUORVANE_NAVER_URL=http://127.0.0.1:9 QUORVANE_YAHOO_URL=http://127.0.0.1:9 \
  QUORVANE_SERVER_URL=http://127.0.0.1:9 "$bin/quorvane" 2>"$work/stderr" &
app=$!
sleep 5
kill -0 "$app" 2>/dev/null || { echo "idle: the program ended early" >&2; cat "$work/stderr" >&2; exit 1; }
start=$(ticks "$app")
sleep "$seconds"
end=$(ticks "$app")
hz=$(getconf CLK_TCK)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle: %d ticks (%.2f s CPU) in %d s: %.3f %% of a core\n", t, t / hz, s, 100 * t / hz / s }'
