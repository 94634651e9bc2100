// updateToQuelmira2 <path> [<path> ...]: converts and prints the report;
// updateToQuelmira2 --help (-h) or --version: says what it is.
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
  StopFlag& interrupted = install_interrupt_handler();
  const std::vector<std::string> paths = command_line_arguments(argc, argv);
  if (paths.empty()) return print_to_standard_output(kUsageLine, "the usage");
  switch (request_of(paths)) {
    case Request::kHelp:
      return print_to_standard_output(help_text(), "the help");
    case Request::kVersion:
      return print_to_standard_output(std::string("updateToQuelmira2 ") + program_version() + "\n",
                                      "the version");
    case Request::kConvert:
      break;
  }
  std::string warning;
  RunLimits limits = run_limits_for_jobs(std::getenv("QUELMIRA2_JOBS"), &warning);
  limits.interruption = &interrupted;
  if (!warning.empty()) write_standard_error(warning + "\n");
  const int status = run_console(
      paths,
      [&](const ProgressCallback& progress, StopFlag& stop) {
        RunLimits run = limits;
        run.stop = &stop;
        return update_recursively(paths, progress, run);
      },
      is_terminal(stderr));
  if (const int cause = interrupted.load(); cause != 0) end_as_interrupted(cause);
  return status;
}
