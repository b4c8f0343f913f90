#!/usr/bin/env bash
# The build finds a library both ways: configures tests/cmake/find_library with a CMake package
# for gumbo on the prefix path (as vcpkg installs it on Windows) and without one (Debian, where
# pkg-config finds it), and checks which target each run linked.
# Usage: find-library-check.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/prefix/share/unofficial-gumbo"
cat >"$tmp/prefix/share/unofficial-gumbo/unofficial-gumbo-config.cmake" <<'CONFIG'
add_library(unofficial::gumbo::gumbo STATIC IMPORTED)
set_target_properties(unofficial::gumbo::gumbo PROPERTIES
  IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/gumbo.lib")
CONFIG
status=0
check() {  # check WHAT BUILD_DIR EXPECTED [cmake options]
  local what=$1 dir=$2 expected=$3
  shift 3
  if ! cmake -S "$src/tests/cmake/find_library" -B "$dir" -DQUORVANE_SOURCE_DIR="$src" "$@" \
      >"$dir.log" 2>&1; then
    echo "FAILED: $what: configure failed" >&2
    cat "$dir.log" >&2
    status=1
    return
  fi
  local linked
  linked=$(cat "$dir/linked.txt")
  if [ "$linked" != "$expected" ]; then
    echo "FAILED: $what: linked '$linked', expected '$expected'" >&2
    status=1
  else
    echo "ok: $what: $linked"
  fi
}
check "CMake package" "$tmp/package" "unofficial::gumbo::gumbo" -DCMAKE_PREFIX_PATH="$tmp/prefix"
check "pkg-config" "$tmp/pkg-config" "PkgConfig::gumbo_PC"
exit $status
