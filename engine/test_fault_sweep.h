// Shared by the fault sweeps: a small folder of projects, a conversion of
// it, and what must hold after any fault, whatever it met.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_converter_support.h"
#include "test_live_set_fixtures.h"
#include "owned_paths.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace updateToQuelmira2 {

// A failure made at the k-th call of a kind during a run: that call only,
// or that one and every later one (until the run takes it back).
struct FaultPoint {
  uint64_t k = 0;
  bool persistent = false;
};

class FaultSweep : public ConverterTest {
 protected:
#ifndef _WIN32
  // The sweeps' thousands of runs in a RAM-backed folder where there is
  // one: on a drive they would wait mostly on its flushes.
  static void SetUpTestSuite() {
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
    if (std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
      setenv("TMPDIR", "/dev/shm", 1);
  }
  static void TearDownTestSuite() {
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  static inline std::optional<std::string> saved_tmpdir_;
#endif

  // A Live set, a Bitwig project with a preset, and a song with presets and
  // data that does not compress, in pieces; each project in its own folder.
  void put_projects(size_t song_data) {
    write_live_set(work("live/Set.als"), 2);
    put_file(work("bitwig/Track.bwproject"),
             "BtWg " + hex_form(kSourceClassId) + "\n" +
                 zip_bytes({{"plugin-states/Lead.vstpreset", preset(kSourceClassId)},
                            {"notes.txt", std::string(3000, 'n')}}));
    write_zip(work("song/Demo.song"), {{"Devices/audiosynthfolder.xml",
                                        "<A classID=\"{" + dashed_form(kSourceClassId) + "}\"/>"},
                                       {"Presets/Lead.vstpreset", preset(kSourceClassId)},
                                       {"Presets/Pad.vstpreset", preset(kSourceClassId), true},
                                       {"Media/noise.wav", incompressible(song_data)},
                                       {"Media/hiss.wav", incompressible(song_data / 3), true}});
    projects_ = read_tree(work_);
  }

  // Converts the folder with `workers` (each run with a fresh memory of
  // what it reached, so a fault is made at the same point whatever ran
  // before).
  BatchResult convert(size_t workers, const ProgressCallback& progress = {}) {
    RunLimits limits;
    limits.workers = workers;
    try {
      return update_recursively({work_}, progress, limits);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the run ended with " << e.what();
      return {};
    }
  }

  // What must hold after a run that met a fault: every project unchanged,
  // every copy intact, and nothing else beside them; an error for each
  // project without a copy. A temporary file that the run could not remove
  // stays listed in its record; a run with no fault then removes it, and
  // leaves no record.
  // With `listing_refused`, a folder could not be read: its projects go
  // unreported, as for any folder that the user may not read.
  void expect_nothing_left(const BatchResult& result, bool listing_refused = false) {
    std::set<std::string> left;
    for (const auto& [relative, content] : read_tree(work_)) {
      const std::string path = work(relative);
      if (projects_.count(relative)) {
        EXPECT_EQ(content, projects_.at(relative)) << relative << " changed";
      } else if (relative.find(".q2tmp-") != std::string::npos) {
        left.insert(path);
      } else if (!checked_.insert(std::hash<std::string>{}(content)).second) {
        // The same bytes as a copy checked before (a failed check ends the sweep).
      } else if (relative.ends_with(".als")) {
        EXPECT_TRUE(gzip_intact(path));
      } else if (relative.ends_with(".bwproject")) {
        // Its archive, whose offsets count from its own first byte.
        put_file(root_ / "archive.zip", content.substr(content.find("PK\x03\x04")));
        EXPECT_TRUE(zip_intact(root_ / "archive.zip")) << relative;
      } else {
        EXPECT_TRUE(zip_intact(path)) << relative;
      }
    }
    for (const auto& [relative, content] : projects_) {
      bool reported = false;
      for (std::string path = work(relative); !reported && path.size() >= work_.size();
           path = from_native(to_native(path).parent_path()))
        for (const auto& [listed, message] : result.errors_list) reported |= listed == path;
      for (const auto& [listed, count] : result.replacements_list)
        reported |= listed == work(relative);
      EXPECT_TRUE(reported || listing_refused) << relative << " not reported:\n" << result.report;
    }
    for (const std::string& path : left) {
      bool recorded = false;
      for (const std::string& record : names_in(state_area_->records()))
        recorded |=
            read_file(join_path(state_area_->records(), record)).find(path) != std::string::npos;
      EXPECT_TRUE(recorded) << path << " left and not recorded";
    }
    remove_what_dead_runs_left();
    for (const std::string& path : left) EXPECT_FALSE(path_exists(path)) << path;
    EXPECT_EQ(names_in(state_area_->records()), std::set<std::string>{}) << "a record left";
  }

  // Removes the copies, so that the next run converts every project again.
  void remove_copies() {
    for (const auto& [relative, content] : read_tree(work_))
      if (!projects_.count(relative)) std::filesystem::remove(to_native(work(relative)));
  }

  std::map<std::string, std::string> projects_;
  std::set<size_t> checked_;  // the copies checked, by their bytes' hash
};

}  // namespace updateToQuelmira2
