wm title . "Update to Quelmira 2"
label .label -text "Click below to select or drag and drop a file or folder onto here." \
    -justify center
button .file_button -text "Select File" -command browse_files
button .folder_button -text "Select Folder" -command browse_folder

# Shown only while a conversion runs; the buttons take no clicks meanwhile.
ttk::progressbar .progress -mode determinate
label .current -justify center -height 3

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
    if {$widget in {.progress .current}} {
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
  .current configure -text ""
  pack .progress -fill x -padx [px 20] -pady [list 0 [px 10]]
  pack .current -padx [px 20] -pady [list 0 [px 10]]
}

proc show_progress {done found current} {
  .progress configure -maximum [expr {max($found, 1)}] -value $done
  # Between two projects the last one stays named.
  if {$current ne ""} { .current configure -text $current }
}

proc run_ended {} {
  set ::busy 0
  pack forget .progress .current
  .file_button configure -state normal
  .folder_button configure -state normal
}

# The desktop's own chooser where its portal answers, else Tk's: portal_choose
# fails where none does, and does not exist on Windows.
proc choose {dialog args} {
  if {[catch {portal_choose $dialog {*}$args} chosen]} { return [$dialog {*}$args] }
  return $chosen
}

wm protocol . WM_DELETE_WINDOW close_window
interp bgerror {} report_error
