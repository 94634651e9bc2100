// updateToQuelmira2 <path> [<path> ...]: converts and prints the report.
#include <string>

#include "batch.h"
#include "interrupt.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace updateToQuelmira2;
  install_interrupt_cleanup();
  if (argc < 2) {
    write_standard_output("Usage: updateToQuelmira2 <path> [<path> ...]\n");
    return 0;
  }
  write_standard_output(update_recursively(command_line_arguments(argc, argv)).report + "\n");
  return 0;
}
