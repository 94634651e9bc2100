// updateToQuelmira2 <path> [<path> ...]: converts and prints the report.
#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "host_services.h"
#include "update_to_quelmira2.h"

int main(int argc, char** argv) {
  using namespace updateToQuelmira2;
  // Standard output piped to a program that has ended is a failed write.
  ignore_broken_pipe_signal();
  const InterruptCleanup cleanup = install_interrupt_cleanup();
  if (argc < 2) {
    return write_standard_output("Usage: updateToQuelmira2 <path> [<path> ...]\n") ? 1 : 0;
  }
  std::string warning;
  const RunLimits limits = run_limits_for_jobs(std::getenv("QUELMIRA2_JOBS"), &warning);
  if (!warning.empty()) write_standard_error(warning + "\n");
  const std::vector<std::string> paths = command_line_arguments(argc, argv);
  return run_console(
      paths,
      [&](const ProgressCallback& progress) { return update_recursively(paths, progress, limits); },
      is_terminal(stderr));
}
