#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a set time each, one after another.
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

mkdir -p "$build/artifacts" "$build/logs"
failed=()
for t in "${targets[@]}"; do
  bin="$build/bin/fuzz_$t"
  corpus="$build/corpus/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  case $t in
    # Pages as large as real ones and larger (256 KiB), with a time per input that a scan
    # growing with the square of the page overruns at that size.
    kr_page | index_page) args+=(-dict="$here/dicts/html.dict" -max_len=262144 -timeout=5) ;;
    charset) args+=(-max_len=262144 -timeout=5) ;;
    *) args+=(-dict="$here/dicts/json.dict" -timeout=25) ;;
  esac
  echo "fuzz: $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin" "${args[@]}" "$corpus" "$here/corpus/$t" >"$log" 2>&1
  status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  echo "fuzz: $t: status $status, ${execs:-?} runs, ${cov:-cov: ?}, corpus $(ls "$corpus" | wc -l) new inputs"
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    tail -n 60 "$log"
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
