#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests into DIR with mingw-w64:
# scripts/build-windows.sh DIR [cmake options...]
# Installs what is missing; the cross-built libraries go to DIR/deps.
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" windows
mkdir -p "$dir"
"$root/scripts/build-windows-deps.sh" "$dir/deps"
"$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQ2_WINDOWS_PREFIX="$(cd "$dir" && pwd)/deps" -DQ2_GUI=OFF "$@"
