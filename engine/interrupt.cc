#include "update_to_quelmira2.h"

#include <thread>

#include "owned_paths.h"
#include "platform.h"

namespace updateToQuelmira2 {

struct SweepOfDeadRuns {
  std::thread thread;
};

void FinishSweep::operator()(SweepOfDeadRuns* sweep) const {
  sweep->thread.join();
  delete sweep;
}

InterruptCleanup install_interrupt_cleanup() {
  on_interrupt(remove_owned_paths_for_exit);
  InterruptCleanup cleanup(new SweepOfDeadRuns);
  cleanup->thread = std::thread(remove_abandoned_scratch_dirs);
  return cleanup;
}

void end_as_interrupted() {
  remove_owned_paths_for_exit();
  end_process_as_interrupted();
}

}  // namespace updateToQuelmira2
