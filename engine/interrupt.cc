#include "update_to_quelmira2.h"

#include <thread>

#include "owned_paths.h"
#include "platform.h"
#include "scratch.h"

namespace updateToQuelmira2 {

void install_interrupt_cleanup() {
  on_interrupt(remove_owned_paths_for_exit);
  std::thread(remove_abandoned_scratch_dirs).detach();
}

}  // namespace updateToQuelmira2
