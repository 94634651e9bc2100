#!/usr/bin/env bash
# Runs a Windows test program under Wine: scripts/wine-run.sh PROGRAM [ARGS...]
# On a busy machine Wine now and then fails to start a program, which then
# ends at once without a word of output; such a start is tried once more,
# and said so. A program that printed anything keeps its outcome.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-run.sh: $1 ended with status $status and no output (attempt $attempt)" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
