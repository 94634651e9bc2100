#!/usr/bin/env bash
# Tests the Windows download under Wine on a real X display (run under
# xvfb-run -a): scripts/test-windows-download.sh ZIP SETUP-EXE [CERTIFICATE]
# The zip's window runs from a folder whose path has spaces and non-ASCII
# characters; the installer installs silently, its window does a start-up
# run, installing again waits for the running window and then replaces the
# programs, and its uninstaller leaves nothing behind. With CERTIFICATE, both
# programs, the installer and the uninstaller must carry a valid signature by
# it.
set -euo pipefail
zip_file=$(realpath "$1")
setup=$(realpath "$2")
certificate=${3:-}
here=$(cd "$(dirname "$0")/../frontend" && pwd)
source "$here/window_test_helpers.sh"
# No menu entries on the Linux desktop for what the installer creates.
export WINEPREFIX=$tmp/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# A valid Authenticode signature with SHA-256 digests, by $certificate.
signed() {
  [ -n "$certificate" ] || return 0
  osslsigncode verify -CAfile "$certificate" -in "$1" > "$tmp/verify.out" 2>&1 ||
    { cat "$tmp/verify.out"; fail "no valid signature on $1"; }
  grep -q "^Message digest algorithm *: SHA256" "$tmp/verify.out" || fail "not signed with SHA-256: $1"
  echo "signature verified: $(basename "$1")"
}

# A value of the installer's entry in the Apps list.
entry() {
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}

# Every file and folder of the Wine prefix's drive C, but for scratch files
# and the report, which belongs to the user.
listing() {
  (cd "$WINEPREFIX/drive_c" && find . ! -path '*/Temp/*' ! -name 'Update to Quelmira 2 Report.txt' | sort)
}

wineboot -i >/dev/null 2>&1
wineserver -w
# The installer's welcome page, shown and left (Wine's controls cannot be
# read back; with Q2_SCREENSHOTS=<folder> it is saved as installer-welcome.png).
wine "$setup" > /dev/null 2>&1 &
pids+=("$!")
welcome=$(find_window "Update to Quelmira 2 Setup") || fail "no welcome page"
[ -z "${Q2_SCREENSHOTS:-}" ] || import -window "$welcome" "$Q2_SCREENSHOTS/installer-welcome.png"
wineserver -k
wineserver -w
profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)

# The zip holds what the window uses and a README: no time zones, message
# catalogs or demos (once 921 files). The installer installs the same files.
files=$(unzip -Z1 "$zip_file" | grep -v '/$')
[ "$(wc -l <<< "$files")" -le 250 ] || fail "the zip holds $(wc -l <<< "$files") files"
! grep -E '/(tzdata|msgs|demos)/' <<< "$files" || fail "files the window does not use"
grep -qx '[^/]*/README.txt' <<< "$files" || fail "no README.txt in the zip"
installs=$(7z l -ba "$setup" | grep -v -e 'PLUGINSDIR' -e 'Uninstall.exe' -e ' D\.\.\.\. ')
[ "$(wc -l <<< "$installs")" -eq "$(wc -l <<< "$files")" ] ||
  fail "the installer installs $(wc -l <<< "$installs") files, the zip holds $(wc -l <<< "$files")"

# The zip, unpacked where the path has spaces and non-ASCII characters (Tcl
# 8.6 finds no script library under a name beyond U+FFFF, such as an emoji).
unpacked="$tmp/Mes programmes é"
mkdir -p "$unpacked"
unzip -q "$zip_file" -d "$unpacked"
folder=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d)
signed "$folder/updateToQuelmira2.exe"
signed "$folder/updateToQuelmira2Win.exe"
signed "$setup"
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
entry UninstallString | grep -q Uninstall.exe || fail "no uninstall entry"
[ "$(entry Publisher)" = "the authors of Update to Quelmira 2" ] || fail "publisher: $(entry Publisher)"
# EstimatedSize: the KB of the installed files.
python3 - "$installed" "$(entry EstimatedSize)" <<'PY' || fail "EstimatedSize"
import pathlib, sys
kb = sum(f.stat().st_size for f in pathlib.Path(sys.argv[1]).rglob("*") if f.is_file()) / 1024
assert abs(int(sys.argv[2], 0) - kb) <= 1 + kb / 100, (sys.argv[2], kb)
PY
signed "$installed/Uninstall.exe"
live_set "$tmp/installed/one.als"
start_up_run "$tmp/installed/one.als" wine "$installed/updateToQuelmira2Win.exe" "$(windows_path "$tmp/installed/one.als")"

# Installing again while the window runs: a silent install waits for it
# (here 2 s) and fails, leaving the window's program in place; once the window
# is closed, it installs into the same folder, with the programs replaced.
wine "$installed/updateToQuelmira2Win.exe" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
main=$(find_window "Update to Quelmira 2") || fail "the installed window does not open"
status=0
wine "$setup" /S /WAIT=2 || status=$?
[ "$status" -eq 2 ] || fail "installing over the running window: status $status"
alive "$app_pid" || fail "the window ended during the install"
python3 "$here/close_window.py" "$main"
ends_with_status_0 "$app_pid" "closing the window"
unset app_pid
echo "a file of the user's" > "$installed/notes.txt"
: > "$installed/updateToQuelmira2.exe"
wine "$setup" /S
wineserver -w
cmp "$folder/updateToQuelmira2.exe" "$installed/updateToQuelmira2.exe" || fail "the program was not replaced"
[ -f "$installed/notes.txt" ] || fail "installing again did not keep the folder"
rm "$installed/notes.txt"

wine "$installed/Uninstall.exe" /S
wineserver -w
listing > "$tmp/after"
diff "$tmp/before" "$tmp/after" || fail "the uninstaller leaves files behind"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry stays"
echo "Windows download test passed"
