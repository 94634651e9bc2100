// updateToQuelmira2Win [<path> ...]: the window; updateToQuelmira2Win --help
// (-h) or --version: a box saying what it is. Tk (and tkdnd, except on
// Windows) are driven through the Tcl C API; paths reach Tcl only as objects,
// never as script text, so braces, "$" and "[" in names mean nothing to it.
#include <tcl.h>
#include <tk.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drop_files.h"
#include "intake.h"
#include "monitor_dpi.h"
#include "portal_chooser.h"
#include "process_files.h"
#include "run_on_thread.h"
#include "session_end.h"
#include "tcl_text.h"
#include "host_services.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

#ifndef _WIN32
// Makes the window a drop target through tkdnd. Constant text only.
constexpr const char* kDropTargetScript = R"tcl(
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
)tcl";
#endif

// Builds the window. Constant text only.
constexpr const char* kWindowScript = R"tcl(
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
)tcl";

constexpr const char* kStartUpQuestionTitle = "Convert Projects";

bool running = false;     // a run, or a chooser that may start one, is under way
bool converting = false;  // the engine runs
bool closing = false;     // the window was closed during a run: quit when it ends
// Drops answered before their run started, which runs them all.
std::vector<std::string> pending_drops;
RunLimits run_limits;  // read once, at the start

Tcl_Obj* text_obj(const std::string& text) {
  const std::string converted = to_tcl(text);
  return Tcl_NewStringObj(converted.data(), static_cast<int>(converted.size()));
}

// Runs one command given word by word; throws Error with Tcl's message.
std::string eval_words(Tcl_Interp* interp, std::vector<Tcl_Obj*> words) {
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  int status = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  if (status != TCL_OK) throw Error(from_tcl(Tcl_GetStringResult(interp)));
  return from_tcl(Tcl_GetStringResult(interp));
}

// Runs constant script text; throws Error with Tcl's message.
void eval_script(Tcl_Interp* interp, const char* script) {
  if (Tcl_Eval(interp, script) != TCL_OK) throw Error(from_tcl(Tcl_GetStringResult(interp)));
}

std::string eval_words(Tcl_Interp* interp, std::initializer_list<std::string> words) {
  std::vector<Tcl_Obj*> objs;
  for (const std::string& word : words) objs.push_back(text_obj(word));
  return eval_words(interp, objs);
}

Tcl_Obj* size_obj(size_t value) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)); }

// Handles the next event, or returns after a short while without one.
void handle_events_briefly() {
  Tcl_TimerToken timer = Tcl_CreateTimerHandler(
      50, [](ClientData) {}, nullptr);
  Tcl_DoOneEvent(TCL_ALL_EVENTS);
  Tcl_DeleteTimerHandler(timer);
}

// The window shows the bar while the conversion runs on a thread of its own;
// closing the window asks the conversion to stop.
BatchResult run_with_progress(Tcl_Interp* interp, const Conversion& convert) {
  eval_words(interp, {"run_started"});
  converting = true;
  struct EndOnExit {
    Tcl_Interp* interp;
    ~EndOnExit() {
      converting = false;
      Tcl_Eval(interp, "run_ended");
    }
  } end_on_exit{interp};
  Progress shown;
  return run_on_thread(convert, [&](const Progress& progress) {
    if (progress.done != shown.done || progress.found != shown.found ||
        progress.current != shown.current) {
      eval_words(interp, {text_obj("show_progress"), size_obj(progress.done),
                          size_obj(progress.found), text_obj(progress.current)});
      shown = progress;
    }
    handle_events_briefly();
    return !closing;
  });
}

Tcl_Obj* file_types_obj(const std::vector<FileType>& types) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const FileType& type : types) {
    Tcl_Obj* patterns = Tcl_NewListObj(0, nullptr);
    for (size_t start = 0; start <= type.patterns.size();) {
      size_t end = type.patterns.find(';', start);
      if (end == std::string::npos) end = type.patterns.size();
      Tcl_ListObjAppendElement(nullptr, patterns,
                               text_obj(type.patterns.substr(start, end - start)));
      start = end + 1;
    }
    Tcl_Obj* pair[] = {text_obj(type.label), patterns};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  return list;
}

// A message box modal to the window; returns the button pressed.
std::string message_box(Tcl_Interp* interp, const std::string& title, const std::string& message,
                        const std::string& icon, const std::string& buttons,
                        const std::string& detail = "") {
  return eval_words(interp, {"tk_messageBox", "-parent", ".", "-title", title, "-message", message,
                             "-detail", detail, "-icon", icon, "-type", buttons});
}

// Once the window is closing, no dialog opens any more: each is answered as
// if cancelled.
Host tk_host(Tcl_Interp* interp) {
  Host host;
  host.open_file = [interp](const std::string& title, const std::vector<FileType>& types) {
    std::string path =
        eval_words(interp, {text_obj("choose"), text_obj("tk_getOpenFile"), text_obj("-parent"),
                            text_obj("."), text_obj("-title"), text_obj(title),
                            text_obj("-filetypes"), file_types_obj(types)});
    return closing ? std::string() : path;
  };
  host.choose_folder = [interp](const std::string& title) {
    std::string path =
        eval_words(interp, {"choose", "tk_chooseDirectory", "-parent", ".", "-title", title});
    return closing ? std::string() : path;
  };
  host.ask_yes_no = [interp](const std::string& title, const std::string& message,
                             const std::string& detail) {
    return !closing && message_box(interp, title, message, "question", "yesno", detail) == "yes";
  };
  host.show_info = [interp](const std::string& title, const std::string& message,
                            const std::string& detail) {
    if (!closing) message_box(interp, title, message, "info", "ok", detail);
  };
  host.show_error = [interp](const std::string& title, const std::string& message) {
    if (!closing) message_box(interp, title, message, "error", "ok");
  };
  host.run_with_progress = [interp](const Conversion& convert) {
    return run_with_progress(interp, convert);
  };
  // The desktop's opener says at once when it cannot show the file; one still
  // running after a while has shown it, and may wait for its program.
  host.open_report = [](const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return open_in_text_viewer(path, [&] {
      handle_events_briefly();
      return !closing && std::chrono::steady_clock::now() < until;
    });
  };
  host.limits = run_limits;
  return host;
}

// Has the pending drops run once the event loop is idle.
int schedule_drops(Tcl_Interp* interp) { return Tcl_Eval(interp, "after idle run_drops"); }

// Runs one intake; a failure leaving it goes to standard error. Intakes met
// while one is under way (in the nested event loops of its progress display
// and dialogs) are ignored, but drops answered before it began run after it.
// A close met meanwhile takes effect at the end.
int run_intake(Tcl_Interp* interp, const std::function<void(const Host&)>& intake) {
  if (running) return TCL_OK;
  running = true;
  try {
    intake(tk_host(interp));
  } catch (const std::exception& e) {
    print_error(e.what());
  }
  running = false;
  if (closing) return Tcl_Eval(interp, "destroy .");
  return pending_drops.empty() ? TCL_OK : schedule_drops(interp);
}

int browse_files_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  return run_intake(interp, browse_files);
}

int browse_folder_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  return run_intake(interp, browse_folder);
}

// Behind another intake, the drops wait for its end.
int run_drops_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  if (running) return TCL_OK;
  const std::vector<std::string> drops = std::exchange(pending_drops, {});
  return run_intake(interp, [&](const Host& host) { on_drops(drops, host); });
}

// The drag source waits for the answer to a drop, so the drop is answered at
// once and handled when the event loop is idle again; a drop made before
// then joins that run.
int acknowledge_drop_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const* objv) {
  if (objc != 2) return TCL_ERROR;
  if (running) {
    Tcl_SetObjResult(interp, text_obj("refuse_drop"));
    return TCL_OK;
  }
  if (pending_drops.empty() && schedule_drops(interp) != TCL_OK) return TCL_ERROR;
  pending_drops.push_back(from_tcl(Tcl_GetString(objv[1])));
  Tcl_SetObjResult(interp, text_obj("copy"));
  return TCL_OK;
}

int report_error_command(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const* objv) {
  print_error(objc > 1 ? from_tcl(Tcl_GetString(objv[1])) : "unknown error");
  return TCL_OK;
}

int close_window_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  closing = true;
  return running ? TCL_OK : Tcl_Eval(interp, "destroy .");
}

#ifdef _WIN32
// The top-level window of the Windows system that holds Tk's window.
HWND window_frame(Tcl_Interp* interp) {
  return reinterpret_cast<HWND>(std::stoull(eval_words(interp, {"wm", "frame", "."}), nullptr, 16));
}

// Runs the command; a failure goes to standard error, as from a handler.
void eval_from_window_procedure(Tcl_Interp* interp, std::vector<Tcl_Obj*> words) {
  try {
    eval_words(interp, std::move(words));
  } catch (const std::exception& e) {
    print_error(e.what());
  }
}

// Windows has no tkdnd: the window's frame takes the drops itself. It follows
// the monitor's resolution from the start. A session that ends during a run
// ends it as a close does (Tk would let it end the program where it is).
void adapt_to_windows(Tcl_Interp* interp) {
  const HWND frame = window_frame(interp);
  auto follow = [interp](unsigned dpi) {
    eval_from_window_procedure(interp, {text_obj("follow_dpi"), size_obj(dpi)});
  };
  follow(window_dpi(frame));
  handle_window_messages(
      frame,
      {accept_dropped_files(
           frame,
           [interp](const std::string& paths) {
             eval_from_window_procedure(interp, {text_obj("acknowledge_drop"), text_obj(paths)});
           }),
       follow_monitor_dpi(follow),
       follow_session_end(
           {[] { return converting; }, [] { closing = true; }, [] { end_as_interrupted(); }})});
}
#endif

Tcl_Interp* start_toolkit(const char* program) {
  Tcl_FindExecutable(program);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Paths are UTF-8 throughout the program; file names in Tcl must agree.
  Tcl_SetSystemEncoding(interp, "utf-8");
#ifdef _WIN32
  // Tcl's and Tk's script libraries ship in lib/ beside the program.
  Tcl_Eval(
      interp,
      "set tcl_library [file join [file dirname [info nameofexecutable]] lib tcl[info tclversion]]");
#endif
  // Tk names the window's instance after it (WM_CLASS), which the desktop
  // entry's StartupWMClass gives, so that docks show the entry's name and icon.
  Tcl_SetVar(interp, "argv0", "updateToQuelmira2Win", TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK)
    throw Error(from_tcl(Tcl_GetStringResult(interp)));
  // The window speaks English: so do the toolkit's dialogs, whatever LANG
  // says. Without the msgcat package (the Windows build ships none) Tk's
  // texts are English anyway.
  eval_script(interp, "if {[llength [info commands ::msgcat::mclocale]]} {::msgcat::mclocale en}");
  return interp;
}

// Answers --help or --version with a box of its own, without the window.
void show_about(Tcl_Interp* interp) {
  eval_script(interp, "wm withdraw .");
  eval_words(interp,
             {"tk_messageBox", "-title", "About Update to Quelmira 2", "-icon", "info", "-message",
              std::string("Update to Quelmira 2 ") + program_version(), "-detail", about_text()});
}

// Asks whether to convert the paths that the program was opened with.
bool start_up_run_wanted(Tcl_Interp* interp, const std::vector<std::string>& paths) {
  constexpr size_t kMostShown = 10;
  std::string shown;
  for (size_t i = 0; i < paths.size() && i < kMostShown; ++i) shown += paths[i] + "\n";
  if (paths.size() > kMostShown)
    shown += "and " + std::to_string(paths.size() - kMostShown) + " more\n";
  return message_box(interp, kStartUpQuestionTitle,
                     "Convert the projects among these files and folders?", "question", "yesno",
                     shown +
                         "\nEach project that uses Quelmira 1 gets a converted copy beside it; "
                         "the projects themselves are never changed.") == "yes";
}

void build_window(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "browse_files", browse_files_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "browse_folder", browse_folder_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "run_drops", run_drops_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "acknowledge_drop", acknowledge_drop_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "report_error", report_error_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "close_window", close_window_command, nullptr, nullptr);
  eval_script(interp, kWindowScript);
#ifdef _WIN32
  // The frame exists once the window has been mapped.
  eval_script(interp, "update idletasks");
  adapt_to_windows(interp);
#else
  eval_script(interp, "follow_screen_scaling");
  eval_script(interp, kDropTargetScript);
  register_portal_chooser(interp);
#endif
}

}  // namespace

}  // namespace updateToQuelmira2

int main(int argc, char** argv) {
  using namespace updateToQuelmira2;
  // Before Tk starts any thread: they inherit the blocked signals.
  const InterruptCleanup cleanup = install_interrupt_cleanup();
  std::string warning;
  run_limits = run_limits_for_jobs(std::getenv("QUELMIRA2_JOBS"), &warning);
  if (!warning.empty()) print_error(warning);
  const std::vector<std::string> args = command_line_arguments(argc, argv);
  // Set by the desktop entry: a double-click on a project, which a desktop
  // may route here without a question, must not convert unasked.
  const char* ask = std::getenv("QUELMIRA2_ASK_FIRST");
  const bool ask_first = ask && std::string(ask) == "1";
  Tcl_Interp* interp;
  try {
    interp = start_toolkit(argv[0]);
    if (request_of(args) != Request::kConvert) {
      show_about(interp);
      Tcl_DeleteInterp(interp);
      return 0;
    }
    build_window(interp);
  } catch (const std::exception& e) {
    print_error(std::string("cannot open the window: ") + e.what());
    return 1;
  }
  // A failed start-up run is reported like a failed handler; the window still opens.
  if (!args.empty())
    run_intake(interp, [&](const Host& host) {
      if (!ask_first || start_up_run_wanted(interp, args)) process_files(args, host);
    });
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  return 0;
}
