#!/usr/bin/env bash
# Builds the Windows program's third-party libraries from Debian's source packages with
# MinGW-w64, statically, into a cache folder outside the tree:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/windows-<key>
# The key carries the packages' versions and a hash of this script and the toolchain file, so a
# change to either builds a new folder. With the cache present this takes a second; a folder
# without the stamp written last (an interrupted run) is built again from nothing.
#   windows-deps.sh             builds what is missing, then prints the folder
#   windows-deps.sh --prefix    prints the folder only (the CMake toolchain file asks this)
# Only the Debian archive is contacted, through apt with a configuration of its own (its own
# source list and state under the cache folder): the machine's package sources stay as they are
# and no root is needed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64.cmake

# Upstream versions; each is in one suite (bookworm, with its security updates, for Qt, curl and
# uchardet; trixie for gumbo: bookworm's gumbo-parser 0.10.1 is no longer served), and the newest
# Debian revision of it is built.
qt_version=6.4.2
curl_version=7.88.1
uchardet_version=0.0.7
gumbo_version=0.13.0

cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvane
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || echo none)
hash=$(cat "${BASH_SOURCE[0]}" "$toolchain" <(echo "$compiler") | sha256sum | cut -c1-12)
key=qt$qt_version-curl$curl_version-uchardet$uchardet_version-gumbo$gumbo_version-$hash
prefix=$cache/windows-$key
stamp=$prefix/.complete

if [ "${1:-}" = "--prefix" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One build at a time per key; a second run waits for the first and then finds its stamp.
exec 9>"$prefix.lock"
flock 9
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

started=$(date +%s)
say() { echo "windows-deps: $*" >&2; }
logs=$cache/logs-$key
# What an interrupted run of this key left (the lock says none is running).
rm -rf "$prefix" "$logs" "$cache/build-$key".*
mkdir -p "$prefix" "$logs"
work=$(mktemp -d "$cache/build-$key.XXXXXX")
# (set -e stops a trap at its first failure: the kill of no job must not be one)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# step NAME COMMAND...: runs a step in a subshell that stops at its first failure, with its
# output in the log, and shows the log's end if it fails.
step() {
  local name=$1 t0 status
  shift
  t0=$(date +%s)
  set +e
  (
    set -e
    "$@"
  ) >>"$logs/$name.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    say "$name FAILED after $(($(date +%s) - t0)) s; the end of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" >&2
    exit 1
  fi
  say "$name done in $(($(date +%s) - t0)) s"
}

# ---- sources ------------------------------------------------------------------------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie main
LIST
apt_options=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Debug::NoLocking=1
  # As root apt would fetch as the _apt user, who cannot write to this folder.
  -o APT::Sandbox::User="$(id -un)"
)
step apt-update apt-get "${apt_options[@]}" update

# newest PACKAGE UPSTREAM: the newest Debian version of PACKAGE for that upstream version.
newest() {
  local best="" v
  while read -r v; do
    case $v in "$2"-* | "$2"+* | "${2}") ;; *) continue ;; esac
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}')
  if [ -z "$best" ]; then
    say "no source of $1 $2 in the archive"
    exit 1
  fi
  echo "$best"
}

sources=$cache/sources
mkdir -p "$sources"
fetch() {
  local package=$1 upstream=$2 version
  version=$(newest "$package" "$upstream")
  echo "$package $version" >>"$work/versions"
  (cd "$sources" && apt-get "${apt_options[@]}" source --download-only "$package=$version")
}
step fetch-qt6-base fetch qt6-base $qt_version
step fetch-curl fetch curl $curl_version
step fetch-uchardet fetch uchardet $uchardet_version
# The archive serves trixie's gumbo-parser tarball but not its .dsc: the upstream tarball alone
# (Debian's changes to it are packaging only).
fetch_tarball() {
  local package=$1 upstream=$2 version
  version=$(newest "$package" "$upstream")
  echo "$package $version (upstream tarball only)" >>"$work/versions"
  (cd "$sources" && apt-get "${apt_options[@]}" source --download-only --tar-only "$package=$version")
}
step fetch-gumbo-parser fetch_tarball gumbo-parser $gumbo_version

# fetched PACKAGE: the Debian version of PACKAGE fetched above, without its epoch (as in the
# file names).
fetched() {
  local v
  v=$(awk -v p="$1" '$1 == p {print $2}' "$work/versions")
  echo "${v#*:}"
}

# unpack PACKAGE: the source tree with Debian's patches applied, in the work folder.
unpack() {
  # apt checked every file against the archive's signed index.
  dpkg-source --no-check -x "$sources/${1}_$(fetched "$1").dsc" "$work/$1"
}

cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_PREFIX_PATH="$prefix"
  -DBUILD_SHARED_LIBS=OFF
)

# ---- curl: Schannel, Unicode file names -----------------------------------------------------------
build_curl() {
  unpack curl
  # No CA file or folder built in: curl's CMake would take the build machine's Linux paths.
  cmake -S "$work/curl" -B "$work/curl-build" "${cmake_common[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake --build "$work/curl-build" -j "$JOBS"
  cmake --install "$work/curl-build"
}

# ---- uchardet -----------------------------------------------------------------------------------
build_uchardet() {
  unpack uchardet
  cmake -S "$work/uchardet" -B "$work/uchardet-build" "${cmake_common[@]}" \
    -DBUILD_BINARY=OFF -DBUILD_STATIC=ON
  cmake --build "$work/uchardet-build" -j "$JOBS"
  cmake --install "$work/uchardet-build"
}

# ---- gumbo: its C sources compiled directly (its configure.ac wants a newer autoconf) ------------
build_gumbo() {
  local version out=$work/gumbo-build tarball
  version=$(fetched gumbo-parser)
  tarball=("$sources/gumbo-parser_${version%-*}".orig.tar.*)
  mkdir -p "$work/gumbo" "$out"
  tar -xf "${tarball[0]}" -C "$work/gumbo" --strip-components=1
  local objects=()
  for c in "$work"/gumbo/src/*.c; do
    x86_64-w64-mingw32-gcc-posix -std=c99 -O2 -DNDEBUG -c "$c" -o "$out/$(basename "$c" .c).o" &
    objects+=("$out/$(basename "$c" .c).o")
  done
  wait
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libgumbo.a" "${objects[@]}"
  cp "$work/gumbo/src/gumbo.h" "$work/gumbo/src/tag_enum.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/gumbo.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: gumbo
Description: HTML5 parsing library
Version: $gumbo_version
Libs: -L\${libdir} -lgumbo
Cflags: -I\${includedir}
PC
}

# ---- Qt: static, the Windows platform plugin and style, only the modules the program uses ---------
# (Core, Gui, Widgets; of the image formats the program reads .ico, Qt itself PNG)
build_qt() {
  unpack qt6-base
  mkdir -p "$work/qt-build"
  cd "$work/qt-build"
  # Debian's tarball has no wintab headers, which tablet events need. Without Direct2D (a
  # platform plugin of its own) Qt 6.4 also needs DirectWrite off: its DirectWrite font database
  # is then referred to but not built. Fonts are drawn through GDI.
  "$work/qt6-base/configure" -prefix "$prefix" -release -static -static-runtime \
    -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -no-glib \
    -no-feature-sql -no-feature-network -no-feature-concurrent -no-feature-xml \
    -no-feature-printsupport -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite \
    -no-feature-testlib -no-feature-jpeg \
    -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-freetype -qt-doubleconversion \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  cmake --build . --parallel "$JOBS"
  cmake --install .
  cd "$root"
}
# The small libraries beside Qt: curl's configure checks are mostly waiting.
(
  step curl build_curl
  step uchardet build_uchardet
  step gumbo build_gumbo
) &
small=$!
step qt6-base build_qt
wait $small

cp "$work/versions" "$prefix/versions.txt"
say "$(du -sh "$prefix" | cut -f1) in $prefix after $(($(date +%s) - started)) s"
# Written last: only a finished folder counts.
touch "$stamp"
echo "$prefix"
