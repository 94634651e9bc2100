// Fixtures shared by the window's tests: a scratch folder used as HOME, and
// dialogs that record what they are asked.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "live_set_fixtures.h"
#include "process_files.h"
#include "test_support.h"

namespace updateToQuelmira2 {

// Answers every dialog as told and records what was shown.
struct RecordingDialogs {
  std::string chosen_file, chosen_folder;
  bool answer_yes = false;
  std::vector<std::string> titles, messages, opened;
  std::vector<FileType> file_types;

  Dialogs dialogs() {
    Dialogs d;
    d.open_file = [this](const std::string& title, const std::vector<FileType>& types) {
      titles.push_back(title);
      file_types = types;
      return chosen_file;
    };
    d.choose_folder = [this](const std::string& title) {
      titles.push_back(title);
      return chosen_folder;
    };
    d.ask_yes_no = [this](const std::string& title, const std::string& message) {
      titles.push_back(title);
      messages.push_back(message);
      return answer_yes;
    };
    d.show_info = [this](const std::string& title, const std::string& message) {
      titles.push_back(title);
      messages.push_back(message);
    };
    d.open_report = [this](const std::string& path) { opened.push_back(path); };
    return d;
  }
};

// A fresh folder holding "home/" (HOME points there) and "work/".
class FrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(work(""));
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
  }
  std::string home() const { return root_ / "home"; }
  std::string work(const std::string& name) const { return root_ / ("work/" + name); }
  std::string report_path() const { return home() + "/" + kReportFileName; }

  TestDir root_;
  std::string old_home_;
};

}  // namespace updateToQuelmira2
