#!/usr/bin/env bash
# The Windows window and the download, tested under Wine and Xvfb:
# scripts/test-windows-window.sh [BUILD-DIR]   (default build-windows-gui)
# Cross-builds both programs with Tcl and Tk and packages them (dist/), runs
# the window's unit tests, checks that the programs need no DLLs but Windows'
# own, runs the window's end-to-end test and tests the download. Prints how
# long each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows-gui}")
export Q2_WINDOWS_BUILD=$build
started=$SECONDS
step() {
  local from=$SECONDS
  echo "== $1"
  "${@:2}"
  echo "== $1: $((SECONDS - from)) s"
}

run_unit_tests() {
  cmake --build "$build" -j"$(nproc)" --target frontend_tests >/dev/null
  WINEDEBUG=-all wine "$build/frontend/frontend_tests.exe"
}

# The DLLs each program imports, all of them part of Windows.
check_dlls() {
  local exe dll
  for exe in "$build/updateToQuelmira2.exe" "$build/frontend/updateToQuelmira2Win.exe"; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p'); do
      echo "$(basename "$exe"): $dll"
      case "${dll,,}" in
        advapi32.dll | comctl32.dll | comdlg32.dll | gdi32.dll | imm32.dll | kernel32.dll | msvcrt.dll | \
        netapi32.dll | ole32.dll | oleaut32.dll | shell32.dll | user32.dll | userenv.dll | winspool.drv | \
        ws2_32.dll | bcrypt.dll | api-ms-win-*) ;;
        *) echo "FAIL: $exe needs $dll" >&2; return 1 ;;
      esac
    done
  done
}

step "build and package" "$root/scripts/package-windows.sh"
step "unit tests of the Windows window" run_unit_tests
step "DLLs" check_dlls
version=$(sed -n 's/^project(UpdateToQuelmira2 VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
step "manifest and version information" python3 "$root/engine/program_resources_test.py" "$version" \
  "$build/stage/UpdateToQuelmira2-$version-win64/updateToQuelmira2.exe" \
  "$build/stage/UpdateToQuelmira2-$version-win64/updateToQuelmira2Win.exe" \
  "$root/dist/UpdateToQuelmira2-$version-setup.exe"
step "window end to end" xvfb-run -a "$root/frontend/window_test_windows.sh" "$build/frontend/updateToQuelmira2Win.exe"
step "download" xvfb-run -a "$root/scripts/test-windows-download.sh" \
  "$root/dist/UpdateToQuelmira2-$version-win64.zip" "$root/dist/UpdateToQuelmira2-$version-setup.exe"
echo "Windows window and download: $((SECONDS - started)) s"
