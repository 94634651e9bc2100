/*
 * Tests the console program at three levels: run_console called here with a made-up conversion,
 * the built program started as a child whose standard output has no reader, and request_of given
 * argument lists. The first captures both output streams and splits standard error into the
 * closing message and the progress line before it. The second needs a real process, because it
 * checks the exit status and that no signal ended it. The third changes the current folder, which
 * the whole process shares, and puts it back at the end.
 */
#include "console.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_services.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

// A run that reports progress, then ends as `end` does, and what the console
// program says of it (as captured, in "\n" line ends).
struct ConsoleCase {
  // Called with a result that already holds the report; a function that does nothing stands for a
  // run that ends normally.
  std::function<void(BatchResult* result)> end;  // returns it, or throws why the run failed
  std::string output;
  // Only the end is compared, because what the progress thread wrote before it depends on timing.
  std::string errors_end;
  int status;
};

TEST(Console, RunThatFailsOrStopsSaysSoWithTheLineCleared) {
  const std::string failed = "updateToQuelmira2: the conversion failed: ";
  const std::string copies_stay =
      "; the converted copies written before it stay beside their projects\n";
  // The report already ends in a line end and run_console adds one more, hence the two in the
  // first case. In the cases that fail or stop, standard output must stay empty.
  const std::vector<ConsoleCase> cases = {
      {[](BatchResult*) {}, "the report\n\n", "", 0},
      {[](BatchResult*) { throw Error("the drive is gone"); }, "",
       failed + "the drive is gone" + copies_stay, 1},
      {[](BatchResult*) { throw std::bad_alloc(); }, "",
       failed + std::bad_alloc().what() + copies_stay, 1},
      {[](BatchResult*) { throw std::runtime_error("the display is gone"); }, "",
       failed + "the display is gone" + copies_stay, 1},
      // Interrupted: no report.
      {[](BatchResult* result) {
         // 10 projects less 7 unconverted are the 3 that the message counts as done.
         result->projects = 10;
         result->unconverted = 7;
         result->stopped = true;
       },
       "", "interrupted: 3 of 10 projects done; the copies written are complete\n",
       kInterruptedStatus},
  };
  for (const ConsoleCase& c : cases) {
    for (const bool show_progress : {false, true}) {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int status = run_console(
          {},
          [&](const ProgressCallback& progress, StopFlag&) {
            // Without a progress line the callback is empty, and calling an empty std::function
            // throws, so it is tested first. The same holds if the line's thread could not start.
            for (size_t done = 0; progress && done < 3; ++done)
              EXPECT_TRUE(progress({3, done, "/music/set.als", 1}));
            BatchResult result;
            result.report = "the report\n";
            c.end(&result);
            return result;
          },
          show_progress);
      // By now ProgressLine has gone out of scope inside run_console, which joined its thread, so
      // nothing can still be writing to standard error.
      const std::string errors = testing::internal::GetCapturedStderr();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
      EXPECT_EQ(status, c.status);
      EXPECT_TRUE(errors.ends_with(c.errors_end)) << errors;
      // If the output is shorter than the expected end, the subtraction wraps to a huge count and
      // substr returns the whole text, so the check above reports the failure without a crash. The
      // rest is empty when the run ended before the thread showed anything.
      const std::string line = errors.substr(0, errors.size() - c.errors_end.size());
      // A line that was shown is cleared before anything else is said.
      EXPECT_TRUE(line.empty() || (show_progress && line.ends_with(" \r"))) << line;
    }
  }
}

// Runs the console program with `args` and standard output a pipe that
// nobody reads any more (`| head -0`) and standard error into the file at
// `errors`; returns its exit status, -1 when it did not start or exit.
#ifdef _WIN32
int run_into_closed_pipe(const std::vector<std::string>& args, const std::string& errors) {
  // The TRUE makes the handles inheritable; without it the child could not use them as its
  // standard streams.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return -1;
  // Closed before the child starts. A read end inherited by the child would keep the pipe open,
  // and its writes would not fail.
  CloseHandle(read_end);
  HANDLE errors_file = CreateFileW(to_native(errors).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = errors_file;
  std::string command_line = shell_quote(CONSOLE_PROGRAM);
  for (const std::string& arg : args) command_line += " " + shell_quote(arg);
  // CreateProcessW may write into the command line it is given, so it gets a buffer of our own.
  std::wstring command = utf8_to_utf16(command_line);
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write_end);
  CloseHandle(errors_file);
  if (!started) return -1;
  // Until the process has ended, GetExitCodeProcess would give STILL_ACTIVE instead of its status.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
#else
int run_into_closed_pipe(const std::vector<std::string>& args, const std::string& errors) {
  int out[2];
  if (pipe(out) != 0) return -1;
  // With no read end left in either process, a write to the pipe raises SIGPIPE or, where that is
  // ignored, fails with EPIPE.
  close(out[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // SIGPIPE at its default and not blocked, as a shell starts a pipeline.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // The attributes took their copy of the set while it was empty, which is the mask that blocks
  // nothing. The same variable can now name the one signal to reset.
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<const char*> argv = {CONSOLE_PROGRAM};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, CONSOLE_PROGRAM, &actions, &attributes,
                                  const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  int status = 0;
  // posix_spawn returns an error number, and `pid` is then not to be used; testing it first keeps
  // waitpid from waiting for some other child.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Whatever cannot be written to a pipe is said, and no signal ends the
// program.
TEST(Console, ClosedPipeIsAFailedWrite) {
  TestDir temp;
  const std::string errors = temp / "errors.txt";
  // The names are those main passes to print_to_standard_output. The folder in the first case
  // holds no project, so a report is still due.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{temp.path}, "the report"},
      {{}, "the usage"},
      {{"--help"}, "the help"},
      {{"--version"}, "the version"},
  };
  // Each run empties the errors file when it opens it, so the whole content can be compared. No
  // progress line is in it, since standard error is a file and not a terminal.
  for (const auto& [args, what] : cases) {
    EXPECT_EQ(run_into_closed_pipe(args, errors), 1) << what;
    EXPECT_EQ(read_file(errors), console_text("updateToQuelmira2: cannot write " + what +
                                              " to standard output: " + error_text(EPIPE) + "\n"));
  }
}

// A lone word asks for help or the version unless it names something.
TEST(Console, HelpAndVersionOnlyAsTheLoneArgumentNamingNothing) {
  TestDir temp;
  write_new_file(temp / "-h", "a file of that name");
  // Kept so that it can be restored: "-h" names the new file only relative to the folder the test
  // moves into.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(to_native(temp.path));
  const std::vector<std::pair<std::vector<std::string>, Request>> cases = {
      {{"--help"}, Request::kHelp},
      {{"--version"}, Request::kVersion},
      {{"-h"}, Request::kConvert},  // the file in the current folder
      {{"--help", "--version"}, Request::kConvert},
      {{"--HELP"}, Request::kConvert},
      {{"-help"}, Request::kConvert},
      {{"/?"},
#ifdef _WIN32
       Request::kHelp
#else
       Request::kConvert
#endif
      },
  };
  for (const auto& [args, request] : cases)
    EXPECT_EQ(request_of(args), request) << args[0] << " (" << args.size() << " arguments)";
  // Reached also after a failed EXPECT_EQ, which does not leave the test, and before `temp` goes
  // out of scope, so the folder is no longer the current one by then.
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace updateToQuelmira2
