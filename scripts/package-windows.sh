#!/usr/bin/env bash
# Makes the Windows download, from the project root: scripts/package-windows.sh
# dist/UpdateToQuelmira2-<version>-win64.zip holds a folder with both programs
# and Tcl's and Tk's script libraries (it runs from wherever it is unpacked);
# dist/UpdateToQuelmira2-<version>-setup.exe installs the same for the
# current user; dist/SHA256SUMS lists the downloads' digests. With a
# certificate in $Q2_SIGN_PKCS12 (see scripts/sign-windows.sh) the programs,
# the installer and the uninstaller it writes are signed. Builds what it needs
# in build-windows-gui (or $Q2_WINDOWS_BUILD).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${Q2_WINDOWS_BUILD:-$root/build-windows-gui}
source "$root/scripts/release-info.sh"
name=UpdateToQuelmira2-$version
"$root/scripts/install-deps.sh" windows
"$root/scripts/build-windows-deps.sh" "$build/deps"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQ2_WINDOWS_PREFIX="$build/deps" -DQ2_GUI=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target updateToQuelmira2 updateToQuelmira2Win >/dev/null

stage=$build/stage
folder=$stage/$name-win64
rm -rf "$stage"
umask 022
mkdir -p "$folder/lib" "$root/dist"
install -m 755 "$build/updateToQuelmira2.exe" "$build/frontend/updateToQuelmira2Win.exe" "$folder/"
x86_64-w64-mingw32-strip "$folder"/*.exe
cp -r "$build/frontend/lib/tcl8.6" "$build/frontend/lib/tk8.6" "$folder/lib/"
# Only what the window uses: no time zones or clock formats, no message
# catalogs (it speaks English), no demos or sample code, and of the
# encodings only Windows' code pages, one of which is the system's.
(cd "$folder/lib" && rm -rf tcl8.6/tzdata tcl8.6/msgs tcl8.6/http1.0 tcl8.6/opt0.4 tk8.6/msgs \
  tk8.6/demos tk8.6/images tk8.6/tkAppInit.c && find tcl8.6/encoding -type f ! -name 'cp*.enc' -delete)
sed 's/$/\r/; s/@VERSION@/'"$version"'/' "$root/packaging/windows/README.txt" > "$folder/README.txt"
sign=()
if [ -n "${Q2_SIGN_PKCS12:-}" ]; then
  for exe in "$folder"/*.exe; do "$root/scripts/sign-windows.sh" "$exe"; done
  sign=(-DSIGN="$root/scripts/sign-windows.sh")
else
  echo "Not signed: Q2_SIGN_PKCS12 and Q2_SIGN_PASSWORD name no certificate"
fi
# The zip and the installer keep the files' times.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

zip_file=$root/dist/$name-win64.zip
rm -f "$zip_file"
(cd "$stage" && find "$name-win64" | LC_ALL=C sort | TZ=UTC zip -qX -@ "$zip_file")
makensis -V2 -DVERSION="$version" -DSTAGE="$folder" -DICON="$root/frontend/updateToQuelmira2Win.ico" \
  "${sign[@]}" -DOUTFILE="$root/dist/$name-setup.exe" "$root/scripts/installer.nsi"
list_downloads
ls -l "$zip_file" "$root/dist/$name-setup.exe"
