/*
 * Provides the programs' services through POSIX calls, with path separators and text passed
 * through unchanged. Failures of writing and of the viewer come back as std::error_code. The
 * viewer takes the longest path: open_in_text_viewer spawns xdg-open, polls it while the callback
 * allows, has opener_failure translate the status of one that ended, and leaves one still running
 * to a detached thread.
 */
#include "host_services.h"

#include <cerrno>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

// The programs' services on POSIX systems.

extern char** environ;

namespace updateToQuelmira2 {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string with_native_separators(std::string path) { return path; }

std::string text_file_bytes(std::string_view text) { return std::string(text); }

std::error_code write_standard_output(std::string_view text) {
  // Cleared so that a value left by an earlier call cannot pass for this write's error.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return {};
  return stdio_error();
}

void ignore_broken_pipe_signal() { signal(SIGPIPE, SIG_IGN); }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)); }

namespace {

// How the desktop's opener ended, by the exit statuses xdg-open documents.
class OpenerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "xdg-open"; }
  std::string message(int status) const override {
    switch (status) {
      case 2:
        return "xdg-open did not find the file";
      case 3:
        return "xdg-open could not find a program to open it with";
      case 4:
        return "the program that xdg-open started for it failed";
      default:
        return "xdg-open ended with status " + std::to_string(status);
    }
  }
};

std::error_code opener_failure(int wait_status) {
  // Static because an error_code keeps only a pointer to its category, which must outlive every
  // code returned.
  static const OpenerCategory category;
  if (WIFEXITED(wait_status)) {
    const int status = WEXITSTATUS(wait_status);
    return status == 0 ? std::error_code() : std::error_code(status, category);
  }
  // Ended by a signal, numbered as shells do: SIGKILL, 9, gives 137, which message() reports
  // through its default case.
  return std::error_code(128 + WTERMSIG(wait_status), category);
}

}  // namespace

std::error_code open_in_text_viewer(const std::string& path,
                                    const std::function<bool()>& keep_waiting) {
  // In a session of its own, so that it outlives the program's terminal, with
  // no signal blocked (this program blocks its interrupts in every thread).
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes))
    return std::error_code(error, std::generic_category());
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  // posix_spawnp returns the error number itself instead of setting errno.
  const int error =
      posix_spawnp(&pid, "xdg-open", nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (error) return std::error_code(error, std::generic_category());
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return opener_failure(status);
    // waitpid gives 0 while the child runs. The loop has no delay of its own, so keep_waiting sets
    // its pace; without a callback the child is checked just once.
    if ((ended < 0 && errno != EINTR) || !keep_waiting || !keep_waiting()) break;
  }
  // Reaped when it ends, so that it leaves no zombie.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

const char* all_files_pattern() { return "*"; }

}  // namespace updateToQuelmira2
