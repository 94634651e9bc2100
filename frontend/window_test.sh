#!/usr/bin/env bash
# End-to-end test of the window on a real X display (run under xvfb-run -a):
# window_test.sh <updateToQuelmira2Win>
# Drives the start-up run, both choosers (Tk's, and the desktop's through a
# stand-in portal), an XDND drop from a second Tk process, two drops at once, a
# report file that cannot be written, and a long run: its progress bar, the
# window redrawing meanwhile, and closing the window during it and during a
# long walk.
# With Q2_SCREENSHOTS=<folder> it saves window.png and window-progress.png there.
set -euo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_test_helpers.sh"

# Clicks the main window's button $1 (1: Select File, 2: Select Folder): the
# children of the window's frame, ordered top to bottom, are the label, the
# two buttons and (below them, unmapped) the progress display, whose windows
# stay 1x1 until they are first shown.
click_button() {
  local at
  at=$(xwininfo -tree -id "$main" |
       awk '$NF ~ /^\+[0-9]+\+[0-9]+$/ { split($(NF-1), g, /[x+]/); split($NF, p, "+");
                                         if (g[1] > 1 && g[2] > 1)
                                           print p[3], int(p[2] + g[1] / 2), int(p[3] + g[2] / 2) }' |
       tail -n +2 | sort -n | sed -n "$(($1 + 1))p")
  [ -n "$at" ] || fail "no button $1"
  set -- $at
  xdotool mousemove --sync "$2" "$3" click 1
}

home=$tmp/home
report="$home/Update to Quelmira 2 Report.txt"
# Tk's own choosers: no desktop portal answers on a bus that is not there
# (never the session's own, where a real one may).
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
mkdir -p "$home" "$tmp/bin" "$tmp/empty" "$tmp/scratch"
# Records what the report would be opened with instead of starting a viewer.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' "$tmp/opened" > "$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
live_set "$tmp/start/one.als"
live_set "$tmp/start/two {x} \$y [z].als"
live_set "$tmp/chosen/pick.als"
live_set "$tmp/chosen/second.als"
live_set "$tmp/chosen/third.als"
live_set "$tmp/projects/a.als"
live_set "$tmp/projects/sub dir/b.als"
echo "not gzip" > "$tmp/projects/bad.als"
live_set "$tmp/with space.als"
live_set "$tmp/café/naïve é.als"
live_set "$tmp/keys 🎹.als"  # above U+FFFF: Tcl holds it as a surrogate pair
live_set "$tmp/My {old} set.als"  # reaches the window as {…/My {old} set.als}
live_set "$tmp/a}b.als"  # reaches the window as …/a\}b.als
library "$tmp/library" 150

# Start-up run over both arguments, each one path however it is spelt. Two
# workers at most, so that the long run below outlasts the checks made
# during it on any machine.
HOME=$home PATH="$tmp/bin:$PATH" TMPDIR="$tmp/scratch" QUELMIRA2_JOBS=2 "$app" "$tmp/start/one.als" "$tmp/start/two {x} \$y [z].als" \
  > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
answer "Processing Complete" Return  # Yes
wait_for_text "$tmp/opened" "$report"
wait_for_text "$report" "Files generated: 2"
[ -f "$tmp/start/two {x} \$y [z]_Quelmira2.als" ] || fail "start-up argument was split"

main=$(find_window "Update to Quelmira 2") || fail "no main window"
# Docks match the window to its desktop entry by this.
xprop -id "$main" WM_CLASS | grep -qF '"updateToQuelmira2Win"' || fail "$(xprop -id "$main" WM_CLASS)"
[ -z "${Q2_SCREENSHOTS:-}" ] || import -window "$main" "$Q2_SCREENSHOTS/window.png"
idle_height=$(xwininfo -id "$main" | awk '/Height/ { print $NF }')

# "Select File", answered No.
click_button 1
choose "Select A File" "$tmp/chosen/pick.als" Return
answer "Processing Complete" alt+n
grep -qF "$tmp/chosen/pick.als: 1 replacement" "$report" || fail "report of the chosen file"
[ "$(wc -l < "$tmp/opened")" -eq 1 ] || fail "No opened the report"

# "Select Folder" on a folder without projects: only the information box,
# and the earlier report stays.
cp "$report" "$tmp/report.before"
click_button 2
choose "Select A Folder" "$tmp/empty" Return Return
answer "Processing Complete" Return
wait_for_text "$tmp/app.out" 'processing returned: {}, {}, '
cmp -s "$report" "$tmp/report.before" || fail "report changed by a run with nothing to report"

# Again over the converted sets: the box says why nothing was generated.
click_button 2
choose "Select A Folder" "$tmp/start" Return Return
box=$(find_window "Processing Complete") || fail "no outcome box"
[ "$(message_box_text)" = "No updated project files were generated.
2 projects already had a converted copy, which is never written over" ] ||
  fail "outcome box: $(message_box_text)"
[ -z "${Q2_SCREENSHOTS:-}" ] || import -window "$box" "$Q2_SCREENSHOTS/outcome-reason.png"
answer "Processing Complete" Return

# A desktop opener that fails: an information box says so and names the report.
mv "$tmp/bin/xdg-open" "$tmp/xdg-open.recording"
printf '#!/bin/sh\necho "x-terminal-emulator: not found" >&2\nexit 3\n' > "$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
live_set "$tmp/chosen/unseen.als"
click_button 1
choose "Select A File" "$tmp/chosen/unseen.als" Return
xdotool windowfocus --sync "$(find_window "Processing Complete")"
xdotool key Return  # Yes; the box that follows has the same title
start=$SECONDS
until [[ $(message_box_text) == "The report could not be opened: "* ]]; do
  [ $((SECONDS - start)) -lt "$patience" ] || fail "no word of the failed opener"
  sleep 0.1
done
[ "$(message_box_text)" = "The report could not be opened: xdg-open could not find a program to open it with||It was saved as: $report" ] ||
  fail "opener failure box: $(message_box_text)"
answer "Processing Complete" Return
mv "$tmp/xdg-open.recording" "$tmp/bin/xdg-open"

# A drop of a folder, paths with spaces, braces and non-ASCII characters, and
# one that does not exist, from another Tk program over XDND.
wish "$here/drag_source.tcl" "$tmp/projects" "$tmp/with space.als" "$tmp/café/naïve é.als" "$tmp/keys 🎹.als" \
  "$tmp/My {old} set.als" "$tmp/a}b.als" "$tmp/no such folder" \
  > "$tmp/source.out" 2>&1 &
pids+=("$!")
source_window=$(find_window "Drag Source") || fail "no drag source"
drag_onto_main
[ "$drop_action" = copy ] || fail "the drop was answered with $drop_action"
[ "$drag_feedback" = solid ] || fail "no sign that the window takes the drag: $drag_feedback"
[ "$(ask_window '.label cget -relief')" = flat ] || fail "the sign stays after the drop"
answer "Processing Complete" alt+n
wait_for_text "$tmp/app.out" "$tmp/projects {$tmp/with space.als} {$tmp/café/naïve é.als} {$tmp/keys 🎹.als} {$tmp/My {old} set.als} $tmp/a\\}b.als {$tmp/no such folder}"
for copy in "projects/a" "projects/sub dir/b" "with space" "café/naïve é" "keys 🎹" "My {old} set" "a}b"; do
  [ -f "$tmp/${copy}_Quelmira2.als" ] || fail "no converted copy of $copy"
done
grep -qF "$tmp/projects/bad.als: " "$report" || fail "no error entry for bad.als"
grep -qF "Files generated: 7" "$report" || fail "drop report"
grep -qF "no such folder" "$report" && fail "missing path in the report"
grep -qxF "updateToQuelmira2Win: no such file or folder: $tmp/no such folder" "$tmp/app.err" ||
  fail "no diagnostic for the missing path"

# Two drops made before the first one's run starts: one run converts both.
live_set "$tmp/twice/first.als"
live_set "$tmp/twice/second {x}.als"
[ "$(drops_at_once "$tmp/twice/first.als" "$tmp/twice/second {x}.als")" = "copy copy" ] ||
  fail "two drops at once were not both taken"
answer "Processing Complete" alt+n
grep -qF "Files generated: 2" "$report" || fail "two drops at once: $(cat "$report")"

# A report file that cannot be written: an error box says why, the cause
# goes to standard error too, and the window takes the next run.
rm "$report"
mkdir "$report"
click_button 1
choose "Select A File" "$tmp/chosen/second.als" Return
answer "Processing Failed" Return
wait_for_text "$tmp/app.err" "Update to Quelmira 2 Report.txt"
[ -z "$(windows_titled "Processing Complete")" ] || fail "question after a failed write"
rmdir "$report"
click_button 1
choose "Select A File" "$tmp/chosen/third.als" Return
answer "Processing Complete" alt+n
grep -qF "$tmp/chosen/third.als: 1 replacement" "$report" || fail "run after a failed write"

# A long run: the window grows a progress bar and keeps redrawing while the
# sets are converted, and takes no clicks or drops.
click_button 2
choose "Select A Folder" "$tmp/library" Return Return
copies_exceed "$tmp/library" 0 || fail "the long run converts nothing"
timeout "$patience" bash -c 'until [ "$(xwininfo -id "$1" | awk "/Height/ { print \$NF }")" -gt "$2" ]; do sleep 0.05; done' \
  _ "$main" "$idle_height" || fail "no progress bar"
[ -z "${Q2_SCREENSHOTS:-}" ] || import -window "$main" "$Q2_SCREENSHOTS/window-progress.png"
import -window "$main" "$tmp/early.png"
click_button 1
seen=$(copies "$tmp/library")
copies_exceed "$tmp/library" "$seen" || fail "the long run stalls"
changes "$main" "$tmp/early.png" || fail "the window did not redraw during the run"
[ -z "$(windows_titled "Select A File")" ] || fail "a click started a chooser during the run"
drag_onto_main
[ "$drop_action" = refuse_drop ] || fail "a drop during the run was answered with $drop_action"
[ "$drag_feedback" = flat ] || fail "the window shows it takes a drag during the run"

# The window counts the projects done of those found.
[[ $(ask_window '.counts cget -text') == [0-9]*" of 153 projects, "*" MB"* ]] ||
  fail "the counts shown: $(ask_window '.counts cget -text')"
# Closing the window during the run asks first; then the projects in flight
# stop, the report of what was done is written without asking, and the
# program ends with status 0.
python3 "$here/close_window.py" "$main"
answer "Stop Converting" Return
ends_with_status_0 "$app_pid" "close"
done_copies=$(copies "$tmp/library")
[ "$done_copies" -lt 153 ] || fail "the run did not stop"
find "$tmp/library" -name '*_Quelmira2.als' -exec gzip -t {} + || fail "a copy is incomplete"
find "$tmp/library" -name '*_Quelmira2.song' -exec unzip -tqq {} \; || fail "a song copy is incomplete"
[ -z "$(find "$tmp/library" -name '.q2tmp-*')" ] || fail "a temporary copy stays"
left=$(find "$tmp/scratch" -mindepth 1)
[ -z "$left" ] || fail "left in the temporary folder: $left"
[ -z "$(find "$home/.local/state/updateToQuelmira2" -type f)" ] || fail "a record of the stopped run stays"
grep -qF "Files generated: $done_copies" "$report" || fail "the report of the stopped run"
grep -qF "The run was stopped: $((153 - done_copies)) projects were not converted." "$report" ||
  fail "the report does not say that the run was stopped"
[ ! -s "$tmp/app.err" ] || ! grep -v -e "Update to Quelmira 2 Report.txt" -e "no such file or folder" -e "x-terminal-emulator: not found" "$tmp/app.err" ||
  fail "unexpected errors"

# Where the desktop's portal answers (a stand-in on a bus of its own), "Select
# File" shows its chooser instead, for the window; the window keeps answering
# while that is open, and converts the file it gives.
portal_pick="$tmp/portal/naïve é {1}.als"
live_set "$portal_pick"
mkfifo "$tmp/portal.in"
"$here/portal_stand_in.py" --on-line \
  "file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$portal_pick")" \
  < "$tmp/portal.in" > "$tmp/portal.out" &
pids+=("$!")
exec {portal_input}> "$tmp/portal.in"
wait_for_text "$tmp/portal.out" "ready "
HOME=$home DBUS_SESSION_BUS_ADDRESS=$(sed -n 's/^ready //p' "$tmp/portal.out") "$app" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
main=$(find_window "Update to Quelmira 2") || fail "no main window"
click_button 1
wait_for_text "$tmp/portal.out" "end"
grep -qxF "title: Select A File" "$tmp/portal.out" || fail "the portal was asked: $(cat "$tmp/portal.out")"
grep -qxF "parent_window: x11:$(printf %x "$main")" "$tmp/portal.out" ||
  fail "the portal was asked for another window than $main: $(cat "$tmp/portal.out")"
[ "$(ask_window 'set busy')" = 0 ] || fail "the window does not answer while the portal's chooser is open"
echo >&"$portal_input"
answer "Processing Complete" alt+n
grep -qF "$portal_pick: 1 replacement" "$report" || fail "report of the file the portal gave"
python3 "$here/close_window.py" "$main"
ends_with_status_0 "$app_pid" "close"
[ ! -s "$tmp/app.err" ] || fail "unexpected errors"
exec {portal_input}>&-

# A lone --help or --version: a box says what the program is, and no window
# opens.
for word in --help --version; do
  "$app" "$word" > "$tmp/app.out" 2> "$tmp/app.err" &
  app_pid=$!
  pids+=("$app_pid")
  find_window "About Update to Quelmira 2" >/dev/null || fail "no About box for $word"
  about=$(message_box_text)
  [[ $about == "Update to Quelmira 2 "[0-9]*.[0-9]*.[0-9]*"
Converts Ableton Live sets, "*"the report is saved as $HOME/Update to Quelmira 2 Report.txt." ]] ||
    fail "About box: $about"
  [ -z "$(windows_titled "Update to Quelmira 2")" ] || fail "the window opened for $word"
  answer "About Update to Quelmira 2" Return
  ends_with_status_0 "$app_pid" "the About box"
done

# Closed while the outcome question is open, the window quits once it has
# been answered, without complaint. The toolkit's buttons speak the window's
# English, whatever the language of the session.
live_set "$tmp/late/one.als"
LANG=de_DE.UTF-8 HOME=$home PATH="$tmp/bin:$PATH" TMPDIR="$tmp/scratch" "$app" "$tmp/late/one.als" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
question=$(find_window "Processing Complete") || fail "no question"
[ "$(ask_window '.__tk__messagebox.yes cget -text')" = Yes ] ||
  fail "the question's button: $(ask_window '.__tk__messagebox.yes cget -text')"
xdotool windowfocus --sync "$question"
import -window "$question" "$tmp/asked.png"
python3 "$here/close_window.py" "$(find_window "Update to Quelmira 2")"
# The program takes a key sent after the close after it: once the question
# shows the key's effect, the close has been handled.
xdotool key Tab
changes "$question" "$tmp/asked.png" || true
[ -n "$(windows_titled "Processing Complete")" ] || fail "the question vanished"
answer "Processing Complete" alt+n
ends_with_status_0 "$app_pid" "the answer"
[ ! -s "$tmp/app.err" ] || fail "unexpected errors"

# Closed during a long walk that meets no project, the window closes at once:
# the walk stops between two folders. (A tree of 6,000 folders named 30,000
# times, made in a second, would be walked for far longer than the patience.)
mkdir -p "$tmp/tree"/{0..9}/{0..9}/{0..9}/{0..4}
mapfile -t trees < <(yes "$tmp/tree" | head -n 30000)
HOME=$home TMPDIR="$tmp/scratch" "$app" "${trees[@]}" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
python3 "$here/close_window.py" "$(find_window "Update to Quelmira 2")"
answer "Stop Converting" Return
ends_with_status_0 "$app_pid" "the close during the walk"
[ ! -s "$tmp/app.err" ] || fail "unexpected errors"
echo "window test passed"
