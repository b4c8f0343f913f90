#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a set time each, FUZZ_JOBS of them at once (one per
# core by default: each fuzzer is one process on one thread).
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# New inputs go to BUILD_DIR/corpus/<target> (the committed seeds in fuzz/corpus are only read);
# crashes, hangs and leaks go to BUILD_DIR/artifacts. Exits non-zero when any target failed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(config kr_page index_page chart charset version notice ticker_list)
fi

jobs=${FUZZ_JOBS:-$(nproc)}

mkdir -p "$build/artifacts" "$build/logs"

# Runs one target; its summary goes to the log's last line, its status to the exit status.
run_one() {
  local t=$1
  local bin="$build/bin/fuzz_$t"
  local corpus="$build/corpus/$t"
  local log="$build/logs/$t.log"
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$build/artifacts/$t-")
  case $t in
    # Pages as large as real ones and larger (256 KiB), with a time per input that a scan
    # growing with the square of the page overruns at that size.
    kr_page | index_page) args+=(-dict="$here/dicts/html.dict" -max_len=262144 -timeout=5) ;;
    charset) args+=(-max_len=262144 -timeout=5) ;;
    *) args+=(-dict="$here/dicts/json.dict" -timeout=25) ;;
  esac
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin" "${args[@]}" "$corpus" "$here/corpus/$t" >"$log" 2>&1
}

# Reports on a target that has ended.
report() {
  local t=$1 status=$2
  local log="$build/logs/$t.log"
  local execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  echo "fuzz: $t: status $status, ${execs:-?} runs, ${cov:-cov: ?}, corpus $(ls "$build/corpus/$t" | wc -l) new inputs"
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    tail -n 60 "$log"
  fi
}

failed=()
declare -A running=()  # pid -> target
for t in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$jobs" ]; do
    status=0
    wait -n -p done_pid "${!running[@]}" || status=$?
    report "${running[$done_pid]}" "$status"
    unset "running[$done_pid]"
  done
  echo "fuzz: $t for ${seconds}s"
  run_one "$t" &
  running[$!]=$t
done
while [ "${#running[@]}" -gt 0 ]; do
  status=0
  wait -n -p done_pid "${!running[@]}" || status=$?
  report "${running[$done_pid]}" "$status"
  unset "running[$done_pid]"
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
