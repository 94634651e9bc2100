wm title . "Update to Quelmira 2"
label .label -text "Click below to select or drag and drop a file or folder onto here." \
    -justify center
button .file_button -text "Select File" -command browse_files
button .folder_button -text "Select Folder" -command browse_folder

# Shown only while a conversion runs; the buttons take no clicks meanwhile,
# but Stop (or Esc), which asks first.
ttk::progressbar .progress -mode determinate
label .counts -justify center
label .current -justify center -height 3
button .stop_button -text "Stop" -command ask_to_stop

# Sizes are given in pixels at 96 dots per inch and scaled to the screen's.
set pixel_scale 1.0
proc px {pixels} { expr {round($pixels * $::pixel_scale)} }

proc apply_sizes {} {
  .label configure -wraplength [px 400]
  .current configure -wraplength [px 400]
  .progress configure -length [px 200]
  pack configure .label -padx [px 20] -pady [px 10]
  pack configure .file_button -pady [list 0 [px 10]]
  pack configure .folder_button -pady [list 0 [px 10]]
  foreach widget [pack slaves .] {
    if {$widget in {.progress .counts .current .stop_button}} {
      pack configure $widget -padx [px 20] -pady [list 0 [px 10]]
    }
  }
}
apply_sizes

# An X server's resolution sets Tk's scaling, and so the fonts, from the
# start: the sizes above follow it in quarter steps, so that at 96 dots per
# inch, or near it, they stay as they are.
proc follow_screen_scaling {} {
  set ::pixel_scale [expr {max(1.0, round([tk scaling] * 72 / 96.0 * 4) / 4.0)}]
  apply_sizes
}

# Fonts sized in points, and the sizes above, follow the monitor's resolution;
# a font takes the new scaling when it is configured again.
proc follow_dpi {dpi} {
  set ::pixel_scale [expr {$dpi / 96.0}]
  tk scaling [expr {$dpi / 72.0}]
  foreach font [font names] { font configure $font -size [font configure $font -size] }
  apply_sizes
}

set busy 0
proc run_started {} {
  set ::busy 1
  .file_button configure -state disabled
  .folder_button configure -state disabled
  .progress configure -maximum 1 -value 0
  .counts configure -text ""
  .current configure -text ""
  pack .progress -fill x -padx [px 20] -pady [list 0 [px 10]]
  pack .counts -padx [px 20] -pady [list 0 [px 10]]
  pack .current -padx [px 20] -pady [list 0 [px 10]]
  pack .stop_button -padx [px 20] -pady [list 0 [px 10]]
  bind . <Escape> ask_to_stop
}

# "12 of 40 projects, 310 of 1,200 MB, about 2 min left" above the project.
proc show_progress {done found counts current} {
  .progress configure -maximum [expr {max($found, 1)}] -value $done
  .counts configure -text $counts
  # Between two projects the last one stays named.
  if {$current ne ""} { .current configure -text $current }
}

proc run_ended {} {
  set ::busy 0
  pack forget .progress .counts .current .stop_button
  bind . <Escape> {}
  .file_button configure -state normal
  .folder_button configure -state normal
}

# The desktop's own chooser where its portal answers, else Tk's: portal_choose
# fails where none does, and does not exist on Windows.
proc choose {dialog args} {
  if {[catch {portal_choose $dialog {*}$args} chosen]} { return [$dialog {*}$args] }
  return $chosen
}

# Whether the user wants the run to stop, leaving the projects under way.
proc stop_wanted {} {
  expr {[tk_messageBox -parent . -title "Stop Converting" -icon question -type yesno \
      -default yes -message "Stop converting?" \
      -detail "The projects under way are left unconverted; the copies written so far stay,\
complete."] eq "yes"}
}

proc ask_to_stop {} {
  if {$::busy && [stop_wanted] && $::busy} stop_run
}

# The About box, with no widget of its own: F1, as help is reached elsewhere
# (and on Windows the system menu's entry).
bind . <F1> about

# Closed during a run, the window asks first; then it stops the run, saves the
# report of what was done and quits.
wm protocol . WM_DELETE_WINDOW {if {!$::busy || [stop_wanted]} close_window}
interp bgerror {} report_error
