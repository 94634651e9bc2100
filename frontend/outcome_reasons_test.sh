#!/usr/bin/env bash
# Why a run gave nothing, as both programs say it (run under xvfb-run -a):
# outcome_reasons_test.sh <updateToQuelmira2> <updateToQuelmira2Win>
# Each case goes through the console program on a terminal (its line on
# standard error) and through the window (the detail of its outcome box).
# Then F1 shows the About box over the window.
# With Q2_SCREENSHOTS=<folder> it saves the outcome boxes of an empty folder
# and of Set.ALS, and the About box, there.
set -euo pipefail
console=$1
app=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_test_helpers.sh"

home=$tmp/home
mkdir -p "$home" "$tmp/empty"
echo "notes" > "$tmp/notes.txt"
mkdir -p "$tmp/presets" && echo "a preset" > "$tmp/presets/Lead.vstpreset"
live_set "$tmp/Set.ALS"
none="no Live sets (.als), Bitwig projects (.bwproject) or Studio One songs (.song) were found in the given paths"

# name | path | the reason line ("" for none: a missing project is an error
# in the report, and only there)
cases=(
  "missing x.als|$tmp/x.als|"
  "missing folder|$tmp/gone|1 path does not exist"
  "a .txt named directly|$tmp/notes.txt|$none"
  "Set.ALS|$tmp/Set.ALS|1 file ends in .ALS and was not read; project endings are lower case"
  "empty folder|$tmp/empty|$none"
  "folder of presets only|$tmp/presets|$none"
)

# The line that the console program wrote last on the terminal ($1), after
# its progress line was cleared; nothing when it ended with the clearing, or
# with the line naming a missing path, which it writes before the run.
last_terminal_line() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1], newline="").read()
line = re.split(r"[\r\n]", text[:-2])[-1] if text.endswith("\r\n") else ""
print("" if line.startswith("updateToQuelmira2: ") else line)
PY
}

for case in "${cases[@]}"; do
  IFS='|' read -r name path why <<< "$case"
  errors=0
  [[ $name != missing\ x.als ]] || errors=1

  script -qec "$(printf '%q ' "$console" "$path") > $(printf '%q' "$tmp/report.txt")" /dev/null \
    > "$tmp/terminal"
  terminal=$(cat "$tmp/terminal")
  [ "$(last_terminal_line "$tmp/terminal")" = "$why" ] ||
    fail "$name: the console says $(printf '%q' "$terminal")"
  [[ $name != missing* ]] || [[ $terminal == *"updateToQuelmira2: $path: No such file or directory"* ]] ||
    fail "$name: no line for the missing path: $(printf '%q' "$terminal")"
  tail -n 3 "$tmp/report.txt" | grep -qxF "Errors occurred: $errors" ||
    fail "$name: the console's report: $(cat "$tmp/report.txt")"

  HOME=$home "$app" "$path" > "$tmp/app.out" 2> "$tmp/app.err" &
  app_pid=$!
  pids+=("$app_pid")
  box=$(find_window "Processing Complete") || fail "$name: no outcome box"
  text=$(message_box_text)
  if [ "$errors" -eq 0 ]; then
    [ "$text" = "No updated project files were generated.${why:+
$why}" ] || fail "$name: the outcome box says: $text"
  else
    [[ $text == "0 updated project files were created.||1 errors occurred.||"* ]] &&
      [ "$(wc -l <<< "$text")" -eq 1 ] || fail "$name: the outcome box says: $text"
  fi
  shot=$(tr ' .' '--' <<< "$name")
  [ -z "${Q2_SCREENSHOTS:-}" ] || [[ $name != "empty folder" && $name != Set.ALS ]] ||
    import -window "$box" "$Q2_SCREENSHOTS/outcome-$shot.png"
  # No: the report is not opened.
  answer "Processing Complete" "$([ "$errors" -eq 0 ] && echo Return || echo alt+n)"
  python3 "$here/close_window.py" "$(find_window "Update to Quelmira 2")"
  ends_with_status_0 "$app_pid" "the close after $name"
  echo "$name: ${why:-(an error in the report)}"
done

# F1 shows the About box over the window, which stays as it was.
HOME=$home "$app" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
main=$(find_window "Update to Quelmira 2") || fail "no main window"
xdotool windowfocus --sync "$main"
xdotool key F1
about=$(find_window "About Update to Quelmira 2") || fail "F1 shows no About box"
[[ $(message_box_text) == "Update to Quelmira 2 "[0-9]*"
Converts Ableton Live sets, "* ]] || fail "About box: $(message_box_text)"
[ -z "${Q2_SCREENSHOTS:-}" ] || import -window "$about" "$Q2_SCREENSHOTS/about-f1.png"
answer "About Update to Quelmira 2" Return
python3 "$here/close_window.py" "$(find_window "Update to Quelmira 2")"
ends_with_status_0 "$app_pid" "the close after the About box"
[ ! -s "$tmp/app.err" ] || fail "unexpected errors"
echo "outcome reasons test passed"
