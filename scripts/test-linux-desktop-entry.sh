#!/usr/bin/env bash
# Opens the window as a file manager does from its desktop entry, on a real X
# display (run under xvfb-run -a): scripts/test-linux-desktop-entry.sh ENTRY
# The entry's Exec line, with a project in a folder whose name has a space for
# its %F, must find the program on PATH and convert the project at start-up.
set -euo pipefail
entry=$1
source "$(dirname "$0")/../frontend/window_test_helpers.sh"
project="$tmp/My projects/one.als"
live_set "$project"
read -ra words <<< "$(sed -n 's/^Exec=//p' "$entry")"
command=()
for word in "${words[@]}"; do
  if [ "$word" = %F ]; then command+=("$project"); else command+=("$word"); fi
done
echo "Exec: ${words[*]} ($(command -v "${command[0]}"))"
mkdir -p "$tmp/home"
start_up_run "$project" env HOME="$tmp/home" "${command[@]}"
echo "Desktop entry test passed"
