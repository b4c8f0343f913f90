#!/usr/bin/env bash
# Compile-checks the core library's sources as the Windows build sees them (the Windows
# platform implementations in place of the Linux ones) with the MinGW-w64 cross compiler.
# Usage: windows-compile-check.sh SOURCE_DIR FILE...
set -euo pipefail
src=$1
shift
cxx=x86_64-w64-mingw32-g++-posix
inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
# Only the portable third-party headers, never the host's C library headers.
for h in spdlog fmt nlohmann curl date gumbo.h tag.h uchardet; do
  for d in /usr/include /usr/include/x86_64-linux-gnu; do
    if [ -e "$d/$h" ] && [ ! -e "$inc/$h" ]; then ln -s "$d/$h" "$inc/$h"; fi
  done
done
status=0
for f in "$@"; do
  f=${f/platform\/linux\//platform\/windows\/}
  if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -DSPDLOG_FMT_EXTERNAL \
      -I"$src/src" -isystem "$inc" "$src/src/$f"; then
    echo "FAILED: $f" >&2
    status=1
  fi
done
exit $status
