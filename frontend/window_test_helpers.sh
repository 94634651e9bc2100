# The helpers of the window tests, sourced by them: a private folder $tmp,
# removed at exit with the processes listed in $pids and a Wine prefix made in
# $tmp/wine; they drive dialogs and drops through xdotool and name files in
# $tmp; drag_onto_main needs $main (the window's id), $source_window and the
# drag source's output in $tmp/source.out.

tmp=$(mktemp -d)
pids=()
# How long any wait lasts before the test fails. Only a fault should reach it:
# the first window of a fresh Wine prefix on a loaded machine can take minutes.
patience=600
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -d "$tmp/wine" ]; then WINEPREFIX=$tmp/wine wineserver -k 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in app.out app.err source.out; do [ -f "$tmp/$f" ] && { echo "--- $f"; cat "$tmp/$f"; }; done
  exit 1
}

# Whether process $1 still runs (a child that has ended but was not waited
# for is a zombie, which kill -0 still finds).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ $stat != Z* ]]
}

# The ids of the visible windows whose title matches the pattern $1. A search
# dies of an X error when a window vanishes while it looks at that window,
# which says nothing about the windows sought, so it is repeated.
visible_windows_named() {
  local ids error_file=$tmp/search.$BASHPID
  while :; do
    ids=$(xdotool search --onlyvisible --name "$1" 2>"$error_file") || true
    grep -q "^X Error" "$error_file" || break
  done
  echo "$ids"
}

# The ids of the visible windows titled exactly $1.
windows_titled() { visible_windows_named "^$1\$"; }

# The titles of the visible windows, for a failure's message.
visible_windows() {
  echo "visible windows:"
  for id in $(visible_windows_named ''); do
    echo "  $(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# The id of the visible window titled exactly $1. It waits while the program
# ($app_pid, when set) runs, up to $patience seconds.
find_window() {
  local id start=$SECONDS
  until id=$(windows_titled "$1" | head -n 1) && [ -n "$id" ]; do
    local why=
    if [ -n "${app_pid:-}" ] && ! alive "$app_pid"; then
      why="the program ended"
    elif [ $((SECONDS - start)) -ge "$patience" ]; then
      why="none within $patience s"
    fi
    [ -z "$why" ] || { echo "no window titled '$1': $why" >&2; visible_windows >&2; return 1; }
    sleep 0.1
  done
  echo "$id"
}

window_gone() {
  local start=$SECONDS
  while [ -n "$(windows_titled "$1")" ]; do
    [ $((SECONDS - start)) -lt "$patience" ] || fail "window '$1' stays open"
    sleep 0.05
  done
}

wait_for_text() {  # file text
  timeout "$patience" bash -c 'until grep -qF -- "$2" "$1" 2>/dev/null; do sleep 0.05; done' _ "$1" "$2" ||
    fail "no '$2' in $1"
}

# Focuses the dialog titled $1, presses the keys $2..., and waits until it closes.
answer() {
  local id
  id=$(find_window "$1") || fail "no dialog '$1'"
  xdotool windowfocus --sync "$id"
  xdotool key "${@:2}"
  window_gone "$1"
}

# Types the path $2 into the chooser titled $1 and confirms it with the keys
# $3... (the folder chooser enters a typed folder on the first Return and
# takes it on the second).
choose() {
  local id
  id=$(find_window "$1") || fail "no chooser '$1'"
  xdotool windowfocus --sync "$id"
  xdotool type --delay 2 "$2"
  xdotool key "${@:3}"
  window_gone "$1"
}

# Drags the drag source's paths onto the main window and drops them there;
# sets drop_action to the action the window answered the drop with, and
# drag_feedback to the label's relief while the paths were over the window
# (not under Wine).
drag_onto_main() {
  local sx sy at statuses drops
  statuses=$(grep -c "status accept" "$tmp/source.out" || true)
  drops=$(grep -c "drop finished" "$tmp/source.out" || true)
  read -r sx sy < <(xdotool getwindowgeometry "$source_window" |
                    awk '/Position/ { split($2, p, ","); print p[1] + 40, p[2] + 40 }')
  xdotool mousemove --sync "$sx" "$sy" mousedown 1
  xdotool mousemove --sync $((sx + 20)) $((sy + 20))
  at=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x + 30, y + 30 }')
  xdotool mousemove --sync ${at% *} ${at#* }
  timeout "$patience" bash -c 'until [ "$(grep -c "status accept 1" "$1")" -gt "$2" ]; do sleep 0.05; done' _ "$tmp/source.out" "$statuses" ||
    fail "the window does not answer the drag"
  # The Windows program under Wine is out of reach of Tk's send.
  [ -n "${under_wine:-}" ] || drag_feedback=$(ask_window '.label cget -relief')
  xdotool mouseup 1
  timeout "$patience" bash -c 'until [ "$(grep -c "drop finished" "$1")" -gt "$2" ]; do sleep 0.05; done' _ "$tmp/source.out" "$drops" ||
    fail "the drop does not finish"
  drop_action=$(grep "drop finished" "$tmp/source.out" | tail -n 1 | cut -d' ' -f3)
}

# Drops each of the paths $@ on its own onto the window program, all within
# one turn of its event loop (through Tk's send), as drops made in quick
# succession reach it before the first one's run starts; prints the actions
# that the drops were answered with.
drops_at_once() {
  wish /dev/stdin "$@" <<'TCL'
wm withdraw .
foreach app [winfo interps] {
  if {$app ne [tk appname] && ![catch {send $app {info commands acknowledge_drop}} found] &&
      $found ne ""} break
}
set calls {}
foreach path $argv { append calls " \[[list acknowledge_drop [list $path]]\]" }
puts [send $app "list $calls"]
exit
TCL
}

# The result of the Tcl script $1 in the window program (the one with the
# window's commands or a message box open), through Tk's send.
ask_window() {
  wish /dev/stdin "$1" <<'TCL'
wm withdraw .
foreach app [winfo interps] {
  if {$app ne [tk appname] && ![catch {send $app {
        expr {[llength [info commands browse_files]] || [winfo exists .__tk__messagebox]}
      }} found] && $found} break
}
puts [send $app [lindex $argv 0]]
exit
TCL
}

# The message and the detail of the message box open in the window program,
# each on a line of its own (line breaks inside them as "|"); a box without
# a detail has no widget for it.
message_box_text() {
  ask_window 'join [lmap part {msg dtl} {
    if {![winfo exists .__tk__messagebox.$part]} continue
    string map {"\n" |} [.__tk__messagebox.$part cget -text]
  }] "\n"'
}

live_set() {  # path: a Live set naming Quelmira 1 once
  mkdir -p "$(dirname "$1")"
  python3 - "$1" <<'PY'
import gzip, sys
uid = ('<Uid><Fields.0 Value="1448301649" /><Fields.1 Value="1683126134" />'
       '<Fields.2 Value="1936994911" /><Fields.3 Value="1718185061" /></Uid>')
xml = '<?xml version="1.0" encoding="UTF-8"?>\n<Ableton><Devices>' + uid + '</Devices></Ableton>\n'
open(sys.argv[1], 'wb').write(gzip.compress(xml.encode()))
PY
}

# library folder count: `count` Live sets of 2.8 MB of XML each, so that
# converting one takes a noticeable while, and three songs.
library() {
  python3 - "$1" "$2" <<'PY'
import gzip, io, os, random, sys, zipfile
folder, count = sys.argv[1], int(sys.argv[2])
uid = ('<Uid><Fields.0 Value="1448301649" /><Fields.1 Value="1683126134" />'
       '<Fields.2 Value="1936994911" /><Fields.3 Value="1718185061" /></Uid>')
rng = random.Random(1)
tracks = ''.join('<MidiTrack Id="%d"><Automation>%s</Automation>%s</MidiTrack>\n'
                 % (i, ''.join('<Event Time="%d" Value="%.4f" />' % (t, rng.random()) for t in range(200)),
                    uid if i == 0 else '') for i in range(400))
xml = '<?xml version="1.0" encoding="UTF-8"?>\n<Ableton><LiveSet><Tracks>\n' + tracks + '</Tracks></LiveSet></Ableton>\n'
live_set = gzip.compress(xml.encode(), compresslevel=1, mtime=0)
device = ('<AudioSynthFolder><Attributes name="Quelmira" '
          'classID="{56535451-6452-7776-7374-325F66696C65}"/></AudioSynthFolder>\n')
song = io.BytesIO()
with zipfile.ZipFile(song, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('Song/song.xml', '<Song/>\n')
    z.writestr('Devices/audiosynthfolder.xml', device)
    z.writestr('Media/take.wav', rng.randbytes(8 << 20))
os.makedirs(folder)
for i in range(count):
    open(os.path.join(folder, 'set %03d.als' % i), 'wb').write(live_set)
for i in range(3):
    open(os.path.join(folder, 'song %d.song' % i), 'wb').write(song.getvalue())
PY
}

# The number of converted copies in folder $1.
copies() { find "$1" -name '*_Quelmira2.*' | wc -l; }

# Waits until window $1 looks other than the screenshot $2; fails when it
# does not within $patience s or is gone.
changes() {  # window screenshot
  timeout "$patience" bash -c 'while import -window "$1" "$2.now.png" && cmp -s "$2" "$2.now.png"; do sleep 0.05; done
                       [ -f "$2.now.png" ] && ! cmp -s "$2" "$2.now.png"' _ "$1" "$2" 2>/dev/null
}

# Waits until folder $1 holds more than $2 converted copies.
copies_exceed() {  # folder count
  timeout "$patience" bash -c 'until [ "$(find "$1" -name "*_Quelmira2.*" | wc -l)" -gt "$2" ]; do sleep 0.05; done' _ "$1" "$2"
}

# Waits for the program `pid` to end, which `what` asked of it, and checks
# that it ended with status 0.
ends_with_status_0() {  # pid what
  timeout "$patience" tail --pid="$1" -f /dev/null || fail "program still running after $2"
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# start_up_run PROJECT COMMAND...: starts the window with COMMAND, whose
# start-up run converts the Live set PROJECT; answers its question No, closes
# the window, and checks the exit status and the converted copy.
start_up_run() {
  local project=$1
  shift
  "$@" > "$tmp/app.out" 2> "$tmp/app.err" &
  local app_pid=$!
  pids+=("$app_pid")
  local started=$SECONDS
  find_window "Processing Complete" >/dev/null || fail "no question from $*"
  echo "the start-up run's question after $((SECONDS - started)) s"
  answer "Processing Complete" alt+n
  python3 "$(dirname "${BASH_SOURCE[0]}")/close_window.py" "$(find_window "Update to Quelmira 2")"
  local status=0
  wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status of $*"
  [ -f "${project%.als}_Quelmira2.als" ] || fail "no converted copy of $project"
}
