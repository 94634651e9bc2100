// updateToQuelmira2Win [<path> ...]: the window. Tk and tkdnd are driven
// through the Tcl C API; paths reach Tcl only as objects, never as script
// text, so braces, "$" and "[" in names mean nothing to it.
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "intake.h"
#include "platform.h"
#include "process_files.h"

namespace updateToQuelmira2 {

namespace {

// Builds the window. Constant text only.
constexpr const char* kWindowScript = R"tcl(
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

wm title . "Update to Quelmira 2"
label .label -text "Click below to select or drag and drop a file or folder onto here." \
    -wraplength 400 -justify center
pack .label -padx 20 -pady 10
button .file_button -text "Select File" -command browse_files
pack .file_button -pady {0 10}
button .folder_button -text "Select Folder" -command browse_folder
pack .folder_button -pady {0 10}

# tkdnd refuses a drop on a child that is not a target itself. What the
# binding returns goes back to the drag source as the action.
foreach widget {. .label .file_button .folder_button} {
  tkdnd::drop_target register $widget DND_Files
  bind $widget <<Drop>> {acknowledge_drop %D}
}

interp bgerror {} report_error
)tcl";

bool running = false;  // a run, or a chooser that may start one, is under way

void report_error(const std::string& message) {
  std::fprintf(stderr, "updateToQuelmira2Win: %s\n", message.c_str());
  std::fflush(stderr);
}

// Tcl keeps characters above U+FFFF as surrogate pairs, so its strings are
// not quite UTF-8: every string crosses between Tcl and the engine converted.
Tcl_Encoding utf8() {
  static const Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

Tcl_Obj* text_obj(const std::string& text) {
  Tcl_DString converted;
  Tcl_ExternalToUtfDString(utf8(), text.data(), static_cast<int>(text.size()), &converted);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return obj;
}

std::string from_tcl(const char* text) {
  Tcl_DString converted;
  Tcl_UtfToExternalDString(utf8(), text, -1, &converted);
  std::string result(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return result;
}

// Runs one command given word by word; throws Error with Tcl's message.
std::string eval_words(Tcl_Interp* interp, std::vector<Tcl_Obj*> words) {
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  int status = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  if (status != TCL_OK) throw Error(from_tcl(Tcl_GetStringResult(interp)));
  return from_tcl(Tcl_GetStringResult(interp));
}

std::string eval_words(Tcl_Interp* interp, std::initializer_list<std::string> words) {
  std::vector<Tcl_Obj*> objs;
  for (const std::string& word : words) objs.push_back(text_obj(word));
  return eval_words(interp, objs);
}

Tcl_Obj* file_types_obj(const std::vector<FileType>& types) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const FileType& type : types) {
    Tcl_Obj* patterns = Tcl_NewListObj(0, nullptr);
    for (size_t start = 0; start <= type.patterns.size();) {
      size_t end = type.patterns.find(';', start);
      if (end == std::string::npos) end = type.patterns.size();
      Tcl_ListObjAppendElement(nullptr, patterns, text_obj(type.patterns.substr(start, end - start)));
      start = end + 1;
    }
    Tcl_Obj* pair[] = {text_obj(type.label), patterns};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  return list;
}

Dialogs tk_dialogs(Tcl_Interp* interp) {
  Dialogs dialogs;
  dialogs.open_file = [interp](const std::string& title, const std::vector<FileType>& types) {
    return eval_words(interp, {text_obj("tk_getOpenFile"), text_obj("-parent"), text_obj("."),
                               text_obj("-title"), text_obj(title), text_obj("-filetypes"),
                               file_types_obj(types)});
  };
  dialogs.choose_folder = [interp](const std::string& title) {
    return eval_words(interp, {"tk_chooseDirectory", "-parent", ".", "-title", title});
  };
  dialogs.ask_yes_no = [interp](const std::string& title, const std::string& message) {
    return eval_words(interp, {"tk_messageBox", "-parent", ".", "-title", title, "-message", message,
                               "-icon", "question", "-type", "yesno"}) == "yes";
  };
  dialogs.show_info = [interp](const std::string& title, const std::string& message) {
    eval_words(interp, {"tk_messageBox", "-parent", ".", "-title", title, "-message", message,
                        "-icon", "info", "-type", "ok"});
  };
  dialogs.open_report = [](const std::string& path) { open_in_text_viewer(path); };
  return dialogs;
}

// Runs one intake; a failure leaving it becomes the command's error, which
// the event loop hands to report_error. Intakes met while one is under way
// (in the nested loops of its dialogs) are ignored.
int run_intake(Tcl_Interp* interp, const std::function<void(const Dialogs&)>& intake) {
  if (running) return TCL_OK;
  running = true;
  try {
    intake(tk_dialogs(interp));
  } catch (const std::exception& e) {
    running = false;
    Tcl_SetObjResult(interp, text_obj(e.what()));
    return TCL_ERROR;
  }
  running = false;
  return TCL_OK;
}

int browse_files_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  return run_intake(interp, browse_files);
}

int browse_folder_command(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  return run_intake(interp, browse_folder);
}

int on_drop_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const* objv) {
  if (objc != 2) return TCL_ERROR;
  std::string drop_data = from_tcl(Tcl_GetString(objv[1]));
  return run_intake(interp, [&](const Dialogs& dialogs) { on_drop(drop_data, dialogs); });
}

// The drag source waits for the answer to a drop, so the drop is answered at
// once and handled when the event loop is idle again.
int acknowledge_drop_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const* objv) {
  if (objc != 2) return TCL_ERROR;
  if (running) {
    Tcl_SetObjResult(interp, text_obj("refuse_drop"));
    return TCL_OK;
  }
  Tcl_Obj* handler[] = {text_obj("on_drop"), objv[1]};
  try {
    eval_words(interp, {text_obj("after"), text_obj("idle"), Tcl_NewListObj(2, handler)});
  } catch (const std::exception&) {
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, text_obj("copy"));
  return TCL_OK;
}

int report_error_command(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const* objv) {
  report_error(objc > 1 ? from_tcl(Tcl_GetString(objv[1])) : "unknown error");
  return TCL_OK;
}

Tcl_Interp* create_window(const char* program) {
  Tcl_FindExecutable(program);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // Paths are UTF-8 throughout the program; file names in Tcl must agree.
  Tcl_SetSystemEncoding(interp, "utf-8");
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) throw Error(from_tcl(Tcl_GetStringResult(interp)));
  Tcl_CreateObjCommand(interp, "browse_files", browse_files_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "browse_folder", browse_folder_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "on_drop", on_drop_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "acknowledge_drop", acknowledge_drop_command, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "report_error", report_error_command, nullptr, nullptr);
  if (Tcl_Eval(interp, kWindowScript) != TCL_OK) throw Error(from_tcl(Tcl_GetStringResult(interp)));
  return interp;
}

}  // namespace

}  // namespace updateToQuelmira2

int main(int argc, char** argv) {
  using namespace updateToQuelmira2;
  Tcl_Interp* interp;
  try {
    interp = create_window(argv[0]);
  } catch (const std::exception& e) {
    report_error(std::string("cannot open the window: ") + e.what());
    return 1;
  }
  const std::vector<std::string> args = command_line_arguments(argc, argv);
  // A failed start-up run is reported like a failed handler; the window still opens.
  if (!args.empty() && run_intake(interp, [&](const Dialogs& d) { process_files(args, d); }) != TCL_OK)
    report_error(from_tcl(Tcl_GetStringResult(interp)));
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  return 0;
}
