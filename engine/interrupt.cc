#include "update_to_quelmira2.h"

#include <cstdlib>
#include <thread>

#include "owned_paths.h"
#include "platform.h"
#include "scratch.h"

namespace updateToQuelmira2 {

namespace {

// Removes what killed runs left while this one works. Never destroyed, and
// joined as the process exits, before the static objects that existed when it
// started are destroyed (it uses no other).
std::thread* sweeper = nullptr;

void finish_sweeping() { sweeper->join(); }

}  // namespace

void install_interrupt_cleanup() {
  on_interrupt(remove_owned_paths_for_exit);
  sweeper = new std::thread(remove_abandoned_scratch_dirs);
  std::atexit(finish_sweeping);
}

void end_as_interrupted() {
  remove_owned_paths_for_exit();
  end_process_as_interrupted();
}

}  // namespace updateToQuelmira2
