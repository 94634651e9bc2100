#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the window and the
# Debian package need, only those that are missing:
# scripts/install-deps.sh [windows]
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libdeflate-dev libbz2-dev liblzma-dev zlib1g-dev libgtest-dev
  tcl8.6-dev tk8.6-dev tkdnd libsystemd-dev libx11-dev dbus-daemon python3-gi
  xvfb xauth xdotool x11-utils imagemagick xdg-utils
  zip unzip p7zip-full python3 clang-format
  tcl8.6 dpkg-dev lintian desktop-file-utils appstream shared-mime-info
)
# With "windows": what cross-building the Windows programs and testing them
# under Wine, the window test, the installer and signing need instead (the
# libraries come from source packages).
if [ "${1:-}" = windows ]; then
  packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev googletest
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
    nsis osslsigncode openssl zip unzip xvfb xauth xdotool x11-utils imagemagick tk8.6 tkdnd python3
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
