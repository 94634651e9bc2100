package require tkdnd

# File URIs carry percent-escaped UTF-8 bytes; tkdnd's own version turns each
# byte into a character of its own.
proc ::tkdnd::urn_unquote {url} {
  set bytes [encoding convertto utf-8 $url]
  set result ""
  set start 0
  while {[regexp -start $start -indices {%[0-9a-fA-F]{2}} $bytes match]} {
    lassign $match first last
    append result [string range $bytes $start [expr {$first - 1}]]
    append result [binary format H2 [string range $bytes [expr {$first + 1}] $last]]
    set start [expr {$last + 1}]
  }
  append result [string range $bytes $start end]
  return [encoding convertfrom utf-8 $result]
}

# While files are dragged over it, the window shows that it takes them: the
# label gets a frame (the label is the same size with or without it).
proc drag_over {over} {
  .label configure -relief [expr {$over && !$::busy ? "solid" : "flat"}]
}

# tkdnd refuses a drop on a child that is not a target itself. What the
# binding of the drop returns goes back to the drag source as the action.
foreach widget {. .label .file_button .folder_button} {
  tkdnd::drop_target register $widget DND_Files
  bind $widget <<DropEnter>> {drag_over 1}
  bind $widget <<DropLeave>> {drag_over 0}
  bind $widget <<Drop>> {drag_over 0; acknowledge_drop %D}
}
