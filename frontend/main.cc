// updateToQuelmira2Win [<path> ...]: the window; updateToQuelmira2Win --help
// (-h) or --version: a box saying what it is, which F1 (and on Windows the
// system menu) also shows from the window. Tk (and tkdnd, except on
// Windows) are driven through the Tcl C API; paths reach Tcl only as objects,
// never as script text, so braces, "$" and "[" in names mean nothing to it.
#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drop_files.h"
#include "intake.h"
#include "monitor_dpi.h"
#include "portal_chooser.h"
#include "process_files.h"
#include "run_on_thread.h"
#include "session_end.h"
#include "system_menu.h"
#include "tcl_text.h"
// The window's Tcl scripts, constant text built in from their files:
// kWindowScript (window.tcl) builds the window; kDropTargetScript
// (drop_target.tcl) makes it a drop target through tkdnd, except on Windows.
#include "drop_target_script.h"
#include "window_script.h"
#include "host_services.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

constexpr const char* kStartUpQuestionTitle = "Convert Projects";

// What stops the window's runs: the program's interruption flag, which only
// the interruption sets, and the stop flag of the run under way, which the
// Stop button, a close and a session's end set.
struct Stopping {
  const StopFlag& interruption;
  const Intakes& intakes;
  StopFlag* run = nullptr;                  // the run under way's, while there is one
  std::atomic<bool> engine_running{false};  // set on the conversion's thread
};

// Asks the run under way, if any, to stop.
void stop_run(Stopping& stopping) {
  if (!stopping.run) return;
  stopping.run->store(kStoppedByCaller);
  stopping.run->notify_all();
}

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
// closing the window asks the conversion to stop. Interrupted, the program
// ends as a console program does, without a report.
BatchResult run_with_progress(Tcl_Interp* interp, Intakes& intakes, Stopping& stopping,
                              const Conversion& convert) {
  StopFlag stop{0};
  eval_words(interp, {"run_started"});
  intakes.converting = true;
  stopping.run = &stop;
  struct EndOnExit {
    Tcl_Interp* interp;
    Intakes& intakes;
    Stopping& stopping;
    ~EndOnExit() {
      // An interruption wins over the window's own stop, its close and a
      // failure: no report.
      if (const int cause = stopping.interruption.load(); cause != 0) end_as_interrupted(cause);
      intakes.converting = false;
      stopping.run = nullptr;
      Tcl_Eval(interp, "run_ended");
    }
  } end_on_exit{interp, intakes, stopping};
  Progress shown;
  const auto conversion = [&](const ProgressCallback& progress, StopFlag& own) {
    stopping.engine_running = true;
    struct Ended {
      std::atomic<bool>& running;
      ~Ended() {
        running = false;
        running.notify_all();
      }
    } ended{stopping.engine_running};
    return convert(progress, own);
  };
  return run_on_thread(
      conversion,
      [&](const Progress& progress) {
        if (progress != shown) {
          eval_words(interp,
                     {text_obj("show_progress"), size_obj(progress.done), size_obj(progress.found),
                      text_obj(progress_counts_text(progress)), text_obj(progress.current)});
          shown = progress;
        }
        handle_events_briefly();
        return !intakes.closing;
      },
      stop);
}

// An interruption (Ctrl-C in the terminal that started the window) while no
// run is under way ends the program; a run under way hears it itself.
void end_on_interruption(Stopping& stopping) {
  const Tcl_AsyncHandler handler = Tcl_AsyncCreate(
      [](ClientData data, Tcl_Interp*, int code) {
        const Stopping& stopping = *static_cast<Stopping*>(data);
        if (!stopping.intakes.converting) end_as_interrupted(stopping.interruption.load());
        return code;
      },
      &stopping);
  std::thread([&stopping, handler, main = Tcl_GetCurrentThread()] {
    stopping.interruption.wait(0);
    Tcl_AsyncMark(handler);
    Tcl_ThreadAlert(main);
  }).detach();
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

// The About box, over the window (withdrawn when it answers --help or
// --version): the name and version, what the program does and where the
// report goes.
void show_about(Tcl_Interp* interp) {
  message_box(interp, "About Update to Quelmira 2",
              std::string("Update to Quelmira 2 ") + program_version(), "info", "ok", about_text());
}

// Once the window is closing, no dialog opens any more: each is answered as
// if cancelled.
Host tk_host(Tcl_Interp* interp, Intakes& intakes, const RunLimits& limits, Stopping& stopping) {
  Host host;
  host.open_file = [interp, &intakes](const std::string& title,
                                      const std::vector<FileType>& types) {
    std::string path =
        eval_words(interp, {text_obj("choose"), text_obj("tk_getOpenFile"), text_obj("-parent"),
                            text_obj("."), text_obj("-title"), text_obj(title),
                            text_obj("-filetypes"), file_types_obj(types)});
    return intakes.closing ? std::string() : path;
  };
  host.choose_folder = [interp, &intakes](const std::string& title) {
    std::string path =
        eval_words(interp, {"choose", "tk_chooseDirectory", "-parent", ".", "-title", title});
    return intakes.closing ? std::string() : path;
  };
  host.ask_yes_no = [interp, &intakes](const std::string& title, const std::string& message,
                                       const std::string& detail) {
    return !intakes.closing &&
           message_box(interp, title, message, "question", "yesno", detail) == "yes";
  };
  host.show_info = [interp, &intakes](const std::string& title, const std::string& message,
                                      const std::string& detail) {
    if (!intakes.closing) message_box(interp, title, message, "info", "ok", detail);
  };
  host.show_error = [interp, &intakes](const std::string& title, const std::string& message) {
    if (!intakes.closing) message_box(interp, title, message, "error", "ok");
  };
  host.run_with_progress = [interp, &intakes, &stopping](const Conversion& convert) {
    return run_with_progress(interp, intakes, stopping, convert);
  };
  // The desktop's opener says at once when it cannot show the file; one still
  // running after a while has shown it, and may wait for its program.
  host.open_report = [&intakes](const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return open_in_text_viewer(path, [&] {
      handle_events_briefly();
      return !intakes.closing && std::chrono::steady_clock::now() < until;
    });
  };
  host.limits = limits;
  return host;
}

// The state of the window's intakes, which its commands are given.
Intakes& intakes_of(ClientData data) { return *static_cast<Intakes*>(data); }

int status(bool ok) { return ok ? TCL_OK : TCL_ERROR; }

int browse_files_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
  return status(intakes_of(data).run(browse_files));
}

int browse_folder_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
  return status(intakes_of(data).run(browse_folder));
}

int run_drops_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
  return status(intakes_of(data).run_drops());
}

// Answers the drag source with the action it takes: a copy, or none.
int acknowledge_drop_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const* objv) {
  if (objc != 2) return TCL_ERROR;
  switch (intakes_of(data).acknowledge_drop(from_tcl(Tcl_GetString(objv[1])))) {
    case Intakes::DropAnswer::kRefused:
      Tcl_SetObjResult(interp, text_obj("refuse_drop"));
      return TCL_OK;
    case Intakes::DropAnswer::kNotScheduled:
      return TCL_ERROR;
    case Intakes::DropAnswer::kTaken:
      break;
  }
  Tcl_SetObjResult(interp, text_obj("copy"));
  return TCL_OK;
}

int report_error_command(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const* objv) {
  print_error(objc > 1 ? from_tcl(Tcl_GetString(objv[1])) : "unknown error");
  return TCL_OK;
}

// The Stop button's, once the user has said so: the run under way stops.
int stop_run_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
  stop_run(*static_cast<Stopping*>(data));
  return TCL_OK;
}

int about_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  try {
    show_about(interp);
  } catch (const std::exception& e) {
    print_error(e.what());
    return TCL_ERROR;
  }
  return TCL_OK;
}

int close_window_command(ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
  return status(intakes_of(data).close());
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
// ends it as a close does (Tk would let it end the program where it is). The
// system menu's About entry shows the box once the menu's message is handled.
void adapt_to_windows(Tcl_Interp* interp, Intakes& intakes, Stopping& stopping) {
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
       add_about_entry(frame,
                       [interp] {
                         eval_from_window_procedure(
                             interp, {text_obj("after"), text_obj("idle"), text_obj("about")});
                       }),
       follow_session_end({[&intakes] { return intakes.converting; },
                           [&intakes] { intakes.closing = true; },
                           [&stopping] {
                             // The workers remove their temporary copies first.
                             stop_run(stopping);
                             stopping.engine_running.wait(true);
                             end_as_interrupted(kStoppedByCaller);
                           }})});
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

// The window's intakes in the window: Tk's dialogs and progress display, and
// what they ask of the window done with Tk.
void connect(Intakes& intakes, Tcl_Interp* interp, const RunLimits& limits, Stopping& stopping) {
  intakes.host = [interp, &intakes, limits, &stopping] {
    return tk_host(interp, intakes, limits, stopping);
  };
  // Has the pending drops run once the event loop is idle.
  intakes.schedule_drops = [interp] { return Tcl_Eval(interp, "after idle run_drops") == TCL_OK; };
  intakes.destroy_window = [interp] { return Tcl_Eval(interp, "destroy .") == TCL_OK; };
}

void build_window(Tcl_Interp* interp, Intakes& intakes, Stopping& stopping) {
  Tcl_CreateObjCommand(interp, "browse_files", browse_files_command, &intakes, nullptr);
  Tcl_CreateObjCommand(interp, "browse_folder", browse_folder_command, &intakes, nullptr);
  Tcl_CreateObjCommand(interp, "run_drops", run_drops_command, &intakes, nullptr);
  Tcl_CreateObjCommand(interp, "acknowledge_drop", acknowledge_drop_command, &intakes, nullptr);
  Tcl_CreateObjCommand(interp, "report_error", report_error_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "close_window", close_window_command, &intakes, nullptr);
  Tcl_CreateObjCommand(interp, "stop_run", stop_run_command, &stopping, nullptr);
  Tcl_CreateObjCommand(interp, "about", about_command, nullptr, nullptr);
  eval_script(interp, kWindowScript);
#ifdef _WIN32
  // The frame exists once the window has been mapped.
  eval_script(interp, "update idletasks");
  adapt_to_windows(interp, intakes, stopping);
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
  StopFlag& interruption = install_interrupt_handler();
  std::string warning;
  RunLimits run_limits = run_limits_for_jobs(std::getenv("QUELMIRA2_JOBS"), &warning);
  run_limits.interruption = &interruption;
  if (!warning.empty()) print_error(warning);
  const std::vector<std::string> args = command_line_arguments(argc, argv);
  // Set by the desktop entry: a double-click on a project, which a desktop
  // may route here without a question, must not convert unasked.
  const char* ask = std::getenv("QUELMIRA2_ASK_FIRST");
  const bool ask_first = ask && std::string(ask) == "1";
  Tcl_Interp* interp;
  Intakes intakes;
  Stopping stopping{interruption, intakes};
  try {
    interp = start_toolkit(argv[0]);
    if (request_of(args) != Request::kConvert) {
      eval_script(interp, "wm withdraw .");
      show_about(interp);
      Tcl_DeleteInterp(interp);
      return 0;
    }
    connect(intakes, interp, run_limits, stopping);
    build_window(interp, intakes, stopping);
    end_on_interruption(stopping);
  } catch (const std::exception& e) {
    print_error(std::string("cannot open the window: ") + e.what());
    return 1;
  }
  // A failed start-up run is reported like a failed handler; the window still opens.
  if (!args.empty())
    intakes.run([&](const Host& host) {
      if (!ask_first || start_up_run_wanted(interp, args)) process_files(args, host);
    });
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  return 0;
}
