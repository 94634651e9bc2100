#!/usr/bin/env bash
# Tests the Windows download under Wine on a real X display (run under
# xvfb-run -a): scripts/test-windows-download.sh ZIP SETUP-EXE
# The zip's window runs from a folder whose path has spaces and non-ASCII
# characters; the installer installs silently, its window does a start-up
# run, and its uninstaller leaves nothing behind.
set -euo pipefail
zip_file=$(realpath "$1")
setup=$(realpath "$2")
here=$(cd "$(dirname "$0")/../frontend" && pwd)
source "$here/window_test_helpers.sh"
# No menu entries on the Linux desktop for what the installer creates.
export WINEPREFIX=$tmp/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# Every file and folder of the Wine prefix's drive C, but for scratch files
# and the report, which belongs to the user.
listing() {
  (cd "$WINEPREFIX/drive_c" && find . ! -path '*/Temp/*' ! -name 'Update to Quelmira 2 Report.txt' | sort)
}

wineboot -i >/dev/null 2>&1
wineserver -w
profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)

# The zip, unpacked where the path has spaces and non-ASCII characters (Tcl
# 8.6 finds no script library under a name beyond U+FFFF, such as an emoji).
unpacked="$tmp/Mes programmes é"
mkdir -p "$unpacked"
unzip -q "$zip_file" -d "$unpacked"
folder=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d)
live_set "$tmp/zip/one.als"
wine "$folder/updateToQuelmira2.exe" "$(windows_path "$tmp/zip/one.als")" > "$tmp/console.out"
grep -qF "Files generated: 1" "$tmp/console.out" || fail "console program from the zip"
rm "$tmp/zip/one_Quelmira2.als"
start_up_run "$tmp/zip/one.als" wine "$folder/updateToQuelmira2Win.exe" "$(windows_path "$tmp/zip/one.als")"

# The installer, silently; then its window, its entries and the uninstaller.
listing > "$tmp/before"
wine "$setup" /S
wineserver -w
installed="$profile/AppData/Local/Programs/Update to Quelmira 2"
menu="$profile/AppData/Roaming/Microsoft/Windows"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\UpdateToQuelmira2'
for f in "$installed/updateToQuelmira2Win.exe" "$installed/updateToQuelmira2.exe" "$installed/Uninstall.exe" \
         "$menu/Start Menu/Programs/Update to Quelmira 2.lnk" "$menu/SendTo/Update to Quelmira 2.lnk"; do
  [ -f "$f" ] || fail "not installed: $f"
done
wine reg query "$key" 2>/dev/null | grep -q UninstallString || fail "no uninstall entry"
live_set "$tmp/installed/one.als"
start_up_run "$tmp/installed/one.als" wine "$installed/updateToQuelmira2Win.exe" "$(windows_path "$tmp/installed/one.als")"

wine "$installed/Uninstall.exe" /S
wineserver -w
listing > "$tmp/after"
diff "$tmp/before" "$tmp/after" || fail "the uninstaller leaves files behind"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry stays"
echo "Windows download test passed"
