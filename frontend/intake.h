// The window's intakes: the two choosers and drops. Each hands one path list
// to process_files; Intakes takes them in one at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "process_files.h"

namespace updateToQuelmira2 {

void browse_files(const Host& host);
void browse_folder(const Host& host);

// `drops` are the drops made before their run started, in order, each one's
// paths as one Tcl list, as tkdnd delivers them: one run takes the paths of
// all. Throws Error with Tcl's message before any run when one is not a
// well-formed list.
void on_drops(const std::vector<std::string>& drops, const Host& host);

// What the window does with the intakes that its events start (a click on a
// button, a drop, a close, the paths it was opened with): their state, and
// what each event does to it. The window (main.cc) gives it Tk's dialogs and
// does with Tk what it asks of the window; tests give their own.
struct Intakes {
  // The dialogs and progress display of one intake.
  std::function<Host()> host;
  // Has run_drops() called once the event loop is idle; false when that
  // could not be asked.
  std::function<bool()> schedule_drops;
  // Destroys the window, which ends the program; false when it could not.
  std::function<bool()> destroy_window;

  bool running = false;     // a run, or a chooser that may start one, is under way
  bool converting = false;  // the engine runs
  bool closing = false;     // the window was closed during a run: quit when it ends
  // Drops answered before their run started, which runs them all.
  std::vector<std::string> pending_drops;

  // Runs one intake; a failure leaving it goes to standard error. Intakes met
  // while one is under way (in the nested event loops of its progress display
  // and dialogs) are ignored, but drops answered before it began run after it.
  // A close met meanwhile takes effect at the end. False when the window
  // failed to do what followed.
  bool run(const std::function<void(const Host&)>& intake);

  // Runs the drops answered so far, together. Behind another intake, the
  // drops wait for its end.
  bool run_drops();

  // The answer to a drop.
  enum class DropAnswer {
    kTaken,         // it joins the next run of drops
    kRefused,       // an intake is under way
    kNotScheduled,  // the run of drops could not be scheduled; not taken
  };
  // The drag source waits for the answer to a drop, so the drop is answered at
  // once and handled when the event loop is idle again; a drop made before
  // then joins that run. `drop` is its paths as one Tcl list.
  DropAnswer acknowledge_drop(const std::string& drop);

  // The window was closed: it is destroyed now, or at the end of the intake
  // under way. False when the window failed to be destroyed.
  bool close();
};

}  // namespace updateToQuelmira2
