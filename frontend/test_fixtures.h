// Fixtures shared by the window's tests: a scratch folder used as HOME, Live
// sets, and dialogs that record what they are asked.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "gzip.h"
#include "process_files.h"

namespace updateToQuelmira2 {

inline constexpr const char* kQuelmira1Uid =
    "<Uid><Fields.0 Value=\"1448301649\" /><Fields.1 Value=\"1683126134\" />"
    "<Fields.2 Value=\"1936994911\" /><Fields.3 Value=\"1718185061\" /></Uid>";

inline void write_live_set(const std::string& path, int uids) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><Devices>";
  for (int i = 0; i < uids; ++i) xml += kQuelmira1Uid;
  write_new_file(path, gzip_compress(xml + "</Devices></Ableton>\n", 6));
}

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
    root_ = std::filesystem::temp_directory_path() /
            ("q2_frontend_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "work");
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  std::string home() const { return (root_ / "home").string(); }
  std::string work(const std::string& name) const { return (root_ / "work" / name).string(); }
  std::string report_path() const { return home() + "/" + kReportFileName; }

  std::filesystem::path root_;
  std::string old_home_;
};

}  // namespace updateToQuelmira2
