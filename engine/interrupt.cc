#include "update_to_quelmira2.h"

#include "platform.h"

namespace updateToQuelmira2 {

StopFlag& install_interrupt_handler() {
  // Never destroyed: the handler may set it while the process ends.
  static StopFlag* flag = new StopFlag(0);
  on_interrupt(flag);
  return *flag;
}

void end_as_interrupted(int cause) { end_process_as_interrupted(cause); }

}  // namespace updateToQuelmira2
