#!/usr/bin/env bash
# The Windows window and the download, tested under Wine and Xvfb:
# scripts/test-windows-window.sh [BUILD-DIR]   (default build-windows-gui)
# Cross-builds both programs with Tcl and Tk and packages them (dist/), runs
# the window's unit tests, checks that the programs need no DLLs but Windows'
# own, runs the window's end-to-end test, packages again signed with a
# throwaway certificate, twice, and tests that download and its signatures.
# Prints how long each step took.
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
  # Under Xvfb, so that the tests of the window's messages have windows to send them to.
  WINEDEBUG=-all xvfb-run -a wine "$build/frontend/frontend_tests.exe"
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

certificates=$(mktemp -d)
trap 'rm -rf "$certificates"' EXIT

# Without a certificate, the packages are unsigned, and the script says so.
package_unsigned() {
  "$root/scripts/package-windows.sh" | tee "$certificates/package.out"
  grep -q "^Not signed" "$certificates/package.out"
}

# A self-signed code-signing certificate made for this run only.
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Update to Quelmira 2 test" \
    -addext extendedKeyUsage=codeSigning -keyout "$certificates/key.pem" -out "$certificates/cert.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$certificates/key.pem" -in "$certificates/cert.pem" \
    -passout pass:throwaway -out "$certificates/cert.p12"
}

# Two packaging runs signed with it give the same downloads, as SHA256SUMS
# lists them.
package_signed_twice() {
  make_certificate
  local package=(env Q2_SIGN_PKCS12="$certificates/cert.p12" Q2_SIGN_PASSWORD=throwaway
                 "$root/scripts/package-windows.sh")
  "${package[@]}"
  cp "$root/dist/SHA256SUMS" "$certificates/first"
  "${package[@]}" >/dev/null
  diff "$certificates/first" "$root/dist/SHA256SUMS"
  (cd "$root/dist" && sha256sum --check SHA256SUMS)
}

step "build and package" package_unsigned
step "unit tests of the Windows window" run_unit_tests
step "DLLs" check_dlls
source "$root/scripts/release-info.sh"
step "manifest and version information" python3 "$root/host/program_resources_test.py" "$version" \
  "$build/stage/UpdateToQuelmira2-$version-win64/updateToQuelmira2.exe" \
  "$build/stage/UpdateToQuelmira2-$version-win64/updateToQuelmira2Win.exe" \
  "$root/dist/UpdateToQuelmira2-$version-setup.exe"
step "window end to end" xvfb-run -a "$root/frontend/window_test_windows.sh" "$build/frontend/updateToQuelmira2Win.exe"
step "package signed, twice" package_signed_twice
step "download" xvfb-run -a "$root/scripts/test-windows-download.sh" \
  "$root/dist/UpdateToQuelmira2-$version-win64.zip" "$root/dist/UpdateToQuelmira2-$version-setup.exe" \
  "$certificates/cert.pem"
echo "Windows window and download: $((SECONDS - started)) s"
