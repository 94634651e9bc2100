#!/usr/bin/env bash
# Opens the window as a file manager does from its desktop entry, on a real X
# display (run under xvfb-run -a): scripts/test-linux-desktop-entry.sh ENTRY
# The entry's Exec line, with a project in a folder whose name has a space for
# its %F, must find the program on PATH, show what it was given and ask
# before converting: answered No, it converts nothing; answered Yes, it
# converts the project.
set -euo pipefail
entry=$1
source "$(dirname "$0")/../frontend/window_test_helpers.sh"
project="$tmp/My projects/one.als"
copy="$tmp/My projects/one_Quelmira2.als"
live_set "$project"
read -ra words <<< "$(sed -n 's/^Exec=//p' "$entry")"
command=()
for word in "${words[@]}"; do
  if [ "$word" = %F ]; then command+=("$project"); else command+=("$word"); fi
done
echo "Exec: ${words[*]}"
mkdir -p "$tmp/home"
for answer in No Yes; do
  HOME="$tmp/home" "${command[@]}" > "$tmp/app.out" 2> "$tmp/app.err" &
  app_pid=$!
  pids+=("$app_pid")
  find_window "Convert Projects" >/dev/null || fail "no question before converting"
  [[ "$(message_box_text)" == *"$project|"* ]] || fail "the question: $(message_box_text)"
  [ ! -e "$copy" ] || fail "converted before the answer"
  if [ "$answer" = Yes ]; then
    answer "Convert Projects" alt+y
    answer "Processing Complete" alt+n
    [ -f "$copy" ] || fail "no converted copy after Yes"
  else
    answer "Convert Projects" alt+n
  fi
  python3 "$(dirname "$0")/../frontend/close_window.py" "$(find_window "Update to Quelmira 2")"
  ends_with_status_0 "$app_pid" "the close"
  [ "$answer" = Yes ] || [ ! -e "$copy" ] || fail "converted after No"
done
echo "Desktop entry test passed"
