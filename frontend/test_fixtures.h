// Fixtures shared by the window's tests: a scratch folder used as HOME, and
// dialogs that record what they are asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "error.h"
#include "files.h"
#include "test_live_set_fixtures.h"
#include "process_files.h"
#include "test_support.h"

namespace updateToQuelmira2 {

// Answers every dialog as told and records what was shown. The conversion
// runs on the calling thread.
struct RecordingHost {
  std::string chosen_file, chosen_folder;
  bool answer_yes = false;
  size_t stop_when_done = SIZE_MAX;  // projects done before the run is asked to stop
  std::string run_failure;           // when set, the run fails with it
  std::error_code open_failure;      // what opening the report gives
  std::vector<std::string> titles, messages, opened;
  std::vector<std::string> details;  // of the question and information boxes
  std::vector<FileType> file_types;
  std::vector<Progress> progress;

  Host host() {
    Host d;
    d.open_file = [this](const std::string& title, const std::vector<FileType>& types) {
      titles.push_back(title);
      file_types = types;
      return chosen_file;
    };
    d.choose_folder = [this](const std::string& title) {
      titles.push_back(title);
      return chosen_folder;
    };
    d.ask_yes_no = [this](const std::string& title, const std::string& message,
                          const std::string& detail) {
      titles.push_back(title);
      messages.push_back(message);
      details.push_back(detail);
      return answer_yes;
    };
    d.show_info = [this](const std::string& title, const std::string& message,
                         const std::string& detail) {
      titles.push_back(title);
      messages.push_back(message);
      details.push_back(detail);
    };
    d.show_error = [this](const std::string& title, const std::string& message) {
      titles.push_back(title);
      messages.push_back(message);
    };
    d.run_with_progress = [this](const Conversion& convert) {
      if (!run_failure.empty()) throw Error(run_failure);
      StopFlag stop{0};
      return convert(
          [this](const Progress& now) {
            progress.push_back(now);
            return now.done < stop_when_done;
          },
          stop);
    };
    d.open_report = [this](const std::string& path) {
      opened.push_back(path);
      return open_failure;
    };
    return d;
  }
};

// A fresh folder holding "home/" (the home folder while the test runs) and "work/".
class FrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(work(""));
  }
  std::string home() const { return root_ / "home"; }
  std::string work(const std::string& name) const { return root_ / ("work/" + name); }
  std::string report_path() const { return join_path(home(), kReportFileName); }

  TestDir root_;
  ScopedVariable home_variable_{kHomeVariable, home()};
};

#ifdef _WIN32
// A plain top-level window for a test to subclass; null where no window can
// be made (no display).
inline HWND make_plain_window() {
  return CreateWindowExW(0, L"STATIC", L"test", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Messages that a subclass leaves alone reach the window's own procedure.
inline void expect_own_procedure_answers(HWND window) {
  EXPECT_TRUE(SetWindowTextW(window, L"still a static control"));
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  EXPECT_STREQ(text, L"still a static control");
}
#endif

}  // namespace updateToQuelmira2
