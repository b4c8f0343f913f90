#!/usr/bin/env bash
# Start-up under Xvfb: from the exec to the price window mapped (the X MapNotify), and to the
# first prices painted in it, with 30 watch items served on loopback (HTTPS, real-size pages);
# beside it, from the exec to the window of a Qt Widgets program with one empty window mapped, and
# to CopyQ's main window mapped (a Qt clipboard manager that lives in the tray, started clean; with
# its tray icon turned off it shows that window at start, as this program shows its own).
# Each is started QUORVANE_STARTUP_RUNS times (default 5), alternately; the medians are printed,
# as JSON with --json.
#   bench/startup.sh [--json] [BIN_DIR]      (default build/dev/bin)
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
runs=${QUORVANE_STARTUP_RUNS:-5}
items=30

if [ -z "${QUORVANE_STARTUP_DISPLAY:-}" ]; then
  for p in quorvane quorvane-fixture-quotes quorvane_bench_minimal_window \
    quorvane_bench_startup_watch; do
    [ -x "$bin/$p" ] || { echo "startup: $bin/$p is missing; run make build-dev" >&2; exit 1; }
  done
  copyq_check startup
  export QUORVANE_STARTUP_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 +extension Composite" \
    "$0" $json "$bin"
fi

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/quorvane-fixture-quotes" --config "$work/config.json" --count "$items" --https 1 \
  --full-size 1 >"$work/url" &
server=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/url")" -ge 2 ] && break
  sleep 0.1
done
url=$(sed -n 1p "$work/url")
ca=$(sed -n 2p "$work/url")
[ -n "$ca" ] || { echo "startup: fixture server did not start" >&2; exit 1; }
export QUORVANE_NAVER_URL=$url QUORVANE_YAHOO_URL=$url QUORVANE_CA_FILE=$ca
export QUORVANE_SERVER_URL=http://127.0.0.1:9

: >"$work/app.json"
: >"$work/floor.json"
: >"$work/copyq.json"
for run in $(seq "$runs"); do
  # Each start finds only its config.json, as on a first start with that list.
  mkdir -p "$work/run$run/Quorvane"
  cp "$work/config.json" "$work/run$run/Quorvane/config.json"
  APPDATA=$work/run$run "$bin/quorvane_bench_startup_watch" --coloured 20 Quorvane \
    "$bin/quorvane" >>"$work/app.json" 2>>"$work/stderr" ||
    { echo "startup: run $run failed" >&2; cat "$work/stderr" >&2; exit 1; }
  "$bin/quorvane_bench_startup_watch" minimal "$bin/quorvane_bench_minimal_window" \
    >>"$work/floor.json" 2>/dev/null
  copyq_env "$work/run$run/copyq" disable_tray=true
  env "${COPYQ_ENV[@]}" "$bin/quorvane_bench_startup_watch" CopyQ "$(command -v copyq)" \
    >>"$work/copyq.json" 2>>"$work/stderr" ||
    { echo "startup: CopyQ's run $run failed" >&2; cat "$work/stderr" >&2; exit 1; }
done

/usr/bin/python3 - "$work/app.json" "$work/floor.json" "$work/copyq.json" "$json" <<'PY'
import json, statistics, sys
app = [json.loads(l) for l in open(sys.argv[1])]
floor = [json.loads(l) for l in open(sys.argv[2])]
copyq = [json.loads(l) for l in open(sys.argv[3])]
out = {
    "runs": len(app),
    "mapped_ms": statistics.median(r["mapped_ms"] for r in app),
    "prices_ms": statistics.median(r["prices_ms"] for r in app),
    "floor_mapped_ms": statistics.median(r["mapped_ms"] for r in floor),
    "copyq_mapped_ms": statistics.median(r["mapped_ms"] for r in copyq),
}
if sys.argv[4] == "--json":
    print(json.dumps(out))
else:
    print(f"start-up, median of {out['runs']} runs (ms from exec)")
    print(f"  price window mapped            {out['mapped_ms']:8.1f}")
    print(f"  first prices painted           {out['prices_ms']:8.1f}")
    print(f"  one empty Qt window mapped     {out['floor_mapped_ms']:8.1f}")
    print(f"  CopyQ's main window mapped     {out['copyq_mapped_ms']:8.1f}")
PY
