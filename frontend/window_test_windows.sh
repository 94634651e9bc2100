#!/usr/bin/env bash
# End-to-end test of the Windows window under Wine on a real X display (run
# under xvfb-run -a): window_test_windows.sh <updateToQuelmira2Win.exe>
# Drives the start-up run and Notepad opening the report, both of Wine's
# choosers, an XDND drop from a Linux Tk program (Wine turns it into
# WM_DROPFILES), a report file that cannot be written, closing the window, and
# the session ending during a run.
# Each run starts a Wine prefix of its own. With Q2_SCREENSHOTS=<folder> it
# saves window-windows.png there.
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_test_helpers.sh"
under_wine=1  # the window runs under Wine: see drag_onto_main
export WINEPREFIX=$tmp/wine WINEDEBUG=-all

# The path Wine's programs see for the Linux path $1 (drive Z: is /).
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# Clicks the main window's button $1 (1: Select File, 2: Select Folder). Under
# Wine the buttons are no X windows of their own; they sit at the bottom of
# the window, one below the other.
click_button() {
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$main" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  xdotool mousemove --sync $((x + width / 2)) $((y + height - button_offset[$1])) click 1
}

wineboot -i >/dev/null 2>&1
wineserver -w
# A crash writes its backtrace to standard error instead of opening a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
report="$profile/Update to Quelmira 2 Report.txt"
live_set "$tmp/start/one.als"
live_set "$tmp/start/two {x} \$y [z].als"
live_set "$tmp/chosen/pick.als"
live_set "$tmp/chosen/second.als"
live_set "$tmp/folder/sub/in folder.als"
live_set "$tmp/projects/a.als"
live_set "$tmp/projects/sub dir/b.als"
live_set "$tmp/with space.als"
live_set "$tmp/café/naïve é.als"
live_set "$tmp/keys 🎹.als"

# Start-up run, answered Yes: Notepad shows the report.
wine "$app" "$(windows_path "$tmp/start/one.als")" "$(windows_path "$tmp/start/two {x} \$y [z].als")" \
  > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
answer "Processing Complete" Return
notepad=$(find_window "Update to Quelmira 2 Report.txt - Notepad") || fail "Notepad does not show the report"
grep -qF "Files generated: 2" "$report" || fail "report of the start-up run"
[ "$(grep -c $'\r$' "$report")" -eq "$(wc -l < "$report")" ] || fail "report lines do not end in CR LF"
[ -f "$tmp/start/two {x} \$y [z]_Quelmira2.als" ] || fail "start-up argument was split"
# Wine's Notepad, asked to close without a window manager, only empties its
# window, so it is ended.
kill "$(xdotool getwindowpid "$notepad")"
window_gone "Update to Quelmira 2 Report.txt - Notepad"

main=$(find_window "Update to Quelmira 2") || fail "no main window"
[ -z "${Q2_SCREENSHOTS:-}" ] || import -window "$main" "$Q2_SCREENSHOTS/window-windows.png"
button_offset=(0 57 23)

# A drop of a folder, a path with a space and names beyond ASCII from a Linux
# Tk program over XDND; Wine hands it to the window as WM_DROPFILES.
wish "$here/drag_source.tcl" "$tmp/projects" "$tmp/with space.als" "$tmp/café/naïve é.als" "$tmp/keys 🎹.als" \
  > "$tmp/source.out" 2>&1 &
pids+=("$!")
source_window=$(find_window "Drag Source") || fail "no drag source"
drag_onto_main
answer "Processing Complete" alt+n
for copy in "projects/a" "projects/sub dir/b" "with space" "café/naïve é" "keys 🎹"; do
  [ -f "$tmp/${copy}_Quelmira2.als" ] || fail "no converted copy of $copy"
done
grep -qF "Files generated: 5" "$report" || fail "drop report"

# "Select File", answered No.
click_button 1
choose "Select A File" "$(windows_path "$tmp/chosen/pick.als")" Return
answer "Processing Complete" alt+n
grep -qF "$(windows_path "$tmp/chosen/pick.als"): 1 replacement" "$report" || fail "report of the chosen file"

# "Select Folder" on a folder with a project below it.
click_button 2
choose "Select A Folder" "$(windows_path "$tmp/folder")" Return
answer "Processing Complete" alt+n
grep -qF "$(windows_path "$tmp/folder")\\sub\\in folder.als: 1 replacement" "$report" || fail "report of the chosen folder"

# A report file that cannot be written: an error box says why, and the
# window takes the next run.
rm "$report"
mkdir "$report"
click_button 1
choose "Select A File" "$(windows_path "$tmp/chosen/second.als")" Return
answer "Processing Failed" Return
wait_for_text "$tmp/app.err" "Update to Quelmira 2 Report.txt"
[ -z "$(windows_titled "Processing Complete")" ] || fail "question after a failed write"
rmdir "$report"

# Closing the window ends the program with status 0.
python3 "$here/close_window.py" "$main"
ends_with_status_0 "$app_pid" "close"
grep -v -e "Update to Quelmira 2 Report.txt" "$tmp/app.err" && fail "unexpected errors"

# The session ending during a run (as logging off does): the window holds the
# end back, stops the projects in flight, saves the report of what was done and
# ends with status 0.
library "$tmp/library" 150
rm -f "$report"
wine "$app" "$(windows_path "$tmp/library")" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
copies_exceed "$tmp/library" 0 || fail "the long run converts nothing"
! wineboot --end-session || fail "the session ended during the run"
ends_with_status_0 "$app_pid" "the session's end"
done_copies=$(copies "$tmp/library")
[ "$done_copies" -lt 153 ] || fail "the run did not stop"
find "$tmp/library" -name '*_Quelmira2.als' -exec gzip -t {} + || fail "a copy is incomplete"
[ -z "$(find "$tmp/library" -name '.q2tmp-*')" ] || fail "a temporary copy stays"
[ -z "$(find "$WINEPREFIX/drive_c/users" -path '*/Update to Quelmira 2/run-*')" ] || fail "a record of the stopped run stays"
grep -qF "Files generated: $done_copies" "$report" || fail "the report of the run the session's end stopped"
[ ! -s "$tmp/app.err" ] || fail "unexpected errors"
echo "Windows window test passed"
