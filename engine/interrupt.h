// Ending a run early without leaving scratch folders and temporary files.
#pragma once

namespace updateToQuelmira2 {

// From now on, an interruption (Ctrl-C, SIGTERM, SIGHUP; on Windows also
// closing the console, logging off, shutting down) removes the run's scratch
// folders and temporary files and ends the program, without a report. Also
// starts removing, on a thread of its own, the scratch folders that killed
// runs left. Call once at the start of `main`, before any other thread
// starts.
void install_interrupt_cleanup();

}  // namespace updateToQuelmira2
