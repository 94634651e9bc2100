// updateToQuelmira2 <path> [<path> ...]: converts and prints the report.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "interrupt.h"
#include "platform.h"

int main(int argc, char** argv) {
  updateToQuelmira2::install_interrupt_cleanup();
  if (argc < 2) {
    std::fputs("Usage: updateToQuelmira2 <path> [<path> ...]\n", stdout);
    return 0;
  }
  const std::string report =
      updateToQuelmira2::update_recursively(updateToQuelmira2::command_line_arguments(argc, argv))
          .report;
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputs("\n", stdout);
  return 0;
}
