#!/usr/bin/env bash
# Formats the C++ sources with .clang-format: scripts/format.sh
# With --check, changes nothing and fails when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}" ||
    { echo "not formatted: run scripts/format.sh"; exit 1; }
else
  clang-format -i "${files[@]}"
fi
