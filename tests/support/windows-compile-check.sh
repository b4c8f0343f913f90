#!/usr/bin/env bash
# Compile-checks sources as the Windows build sees them (the Windows platform implementations in
# place of the Linux ones) with the MinGW-w64 cross compiler.
# Usage: windows-compile-check.sh [--qt] SOURCE_DIR FILE...
#   --qt: the files need Qt. Debian has no Qt for MinGW, so they are syntax-checked against the
#         Linux Qt headers (-Wno-attributes: the Windows build's dllimport attributes on them).
set -euo pipefail
qt=0
if [ "${1:-}" = "--qt" ]; then
  qt=1
  shift
fi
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
flags=(-std=c++20 -Wall -Wextra -Werror -fsyntax-only -DSPDLOG_FMT_EXTERNAL -I"$src/src" -isystem "$inc")
if [ $qt -eq 1 ]; then
  q=/usr/include/x86_64-linux-gnu/qt6
  flags+=(-Wno-attributes -isystem "$q" -isystem "$q/QtCore" -isystem "$q/QtGui" -isystem "$q/QtWidgets")
fi
status=0
for f in "$@"; do
  f=${f/platform\/linux\//platform\/windows\/}
  if ! "$cxx" "${flags[@]}" "$src/src/$f"; then
    echo "FAILED: $f" >&2
    status=1
  fi
done
exit $status
