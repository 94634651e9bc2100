#!/usr/bin/env bash
# The window on a 192 dpi X display (run under xvfb-run -a -s "-dpi 192"):
# window_dpi_test.sh <updateToQuelmira2Win>
# Its sizes grow with the text: twice the wrap width and the margins that it
# has at 96 dpi, so that the label wraps as it does there.
set -euo pipefail
app=$1
source "$(dirname "$0")/window_test_helpers.sh"
HOME=$tmp "$app" > "$tmp/app.out" 2> "$tmp/app.err" &
app_pid=$!
pids+=("$app_pid")
main=$(find_window "Update to Quelmira 2") || fail "no main window"
sizes=$(ask_window 'list [.label cget -wraplength] [dict get [pack info .label] -padx] [dict get [pack info .label] -pady]')
[ "$sizes" = "800 40 20" ] || fail "wrap width and margins at 192 dpi: $sizes"
lines=$(ask_window 'expr {[winfo reqheight .label] / [font metrics [.label cget -font] -linespace]}')
[ "$lines" -le 2 ] || fail "the label wraps into $lines lines"
python3 "$(dirname "$0")/close_window.py" "$main"
ends_with_status_0 "$app_pid" "the close"
echo "window dpi test passed"
