# A drag source for the window test: wish drag_source.tcl <path> ...
# Offers the paths as file URIs and prints what the drop target answers.
package require tkdnd

proc file_uri {path} {
  set uri file://
  foreach byte [split [encoding convertto utf-8 $path] ""] {
    if {[string match {[A-Za-z0-9/._~-]} $byte]} {
      append uri $byte
    } else {
      binary scan $byte H2 hex
      append uri %[string toupper $hex]
    }
  }
  return $uri
}

set uris {}
foreach path $argv { lappend uris [file_uri $path] }

wm title . "Drag Source"
wm geometry . +600+400
label .source -text "drag me" -width 20 -height 5 -relief raised
pack .source
tkdnd::drag_source register .source DND_Files
bind .source <<DragInitCmd>> {list copy DND_Files $::uris}

# Tells the test when the target has answered a position with its acceptance.
rename ::tkdnd::xdnd::_HandleXdndStatus ::tkdnd::xdnd::_HandleXdndStatusOriginal
proc ::tkdnd::xdnd::_HandleXdndStatus {event} {
  _HandleXdndStatusOriginal $event
  puts "status accept [dict get $event accept]"
  flush stdout
}

# Tells the test the action the target answered the drop with.
rename ::tkdnd::xdnd::_HandleXdndFinished ::tkdnd::xdnd::_HandleXdndFinishedOriginal
proc ::tkdnd::xdnd::_HandleXdndFinished {event} {
  _HandleXdndFinishedOriginal $event
  if {[dict exists $event action]} {
    puts "drop finished: [dict get $event action]"
    flush stdout
  }
}
