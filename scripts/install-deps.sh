#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Quorvane.
# Idempotent: does nothing when all packages are already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config ca-certificates openssl tzdata
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  libgumbo-dev libuchardet-dev libhowardhinnant-date-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-bs4 python3-lxml
  xvfb xauth x11-utils imagemagick xcompmgr trayer xdotool fonts-noto-cjk
  # scripts/screenshot.sh switches "미니 차트" and the theme on in the sample configuration
  jq
  dbus dbus-x11 qt6-qpa-plugins libglib2.0-bin
  # the accessibility bus that a test of the price rows' table runs under
  at-spi2-core
  g++-mingw-w64-x86-64-posix libxcb1-dev
  # the Windows program's libraries (scripts/windows-deps.sh): Debian's source packages fetched
  # with apt-get source and unpacked with dpkg-source, Qt's configure (perl for its syncqt)
  dpkg-dev debian-archive-keyring xz-utils perl
  # the Debian package and its checks
  lintian appstream
  # the Windows platform layer's tests: run under Wine, programs signed for the signature check
  wine64 osslsigncode
  # the Windows installer (NSIS) and the installed program's tests under Wine: the wine
  # command, and the fonts Wine does not load by itself
  wine nsis fonts-wine
  # the market-open CPU benchmark, the soak run (make soak) and scripts/screenshot.sh start the
  # program at a fixed time
  faketime libfaketime
  # the fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # make bench measures a Qt tray tool (a clipboard manager) beside the program in the same run
  copyq
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
