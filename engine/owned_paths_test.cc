#include "owned_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "error.h"
#include "files.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;

TEST(Scratch, NewPrivateEmptyFoldersInTheTemporaryArea) {
  TestDir temp;
  std::string a, b;
  {
    TemporaryArea area(temp.path);
    a = make_scratch_dir(), b = make_scratch_dir();
  }
  EXPECT_NE(a, b);
  for (const std::string& dir : {a, b}) {
    EXPECT_EQ(dir.rfind(join_path(temp.path, ""), 0), 0u) << dir;
    EXPECT_TRUE(fs::is_empty(dir));
#ifndef _WIN32  // on Windows the folder inherits the temporary area's owner-only access list
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  }
}

// The name of the user's private folder in a temporary folder, and its
// alternates.
std::string private_folder_name(int alternate = 0) {
  const std::string name = "quelmira2-" + current_user_tag();
  return alternate == 0 ? name : name + "-" + std::to_string(alternate);
}

// What may stand at the private folder's name without being it: each is
// passed over for the next name, and left as it is.
struct Impostor {
  std::string what;
  std::function<void(const std::string& path)> make;
  std::function<bool(const std::string& path)> still_there;
};

std::vector<Impostor> impostors(const std::string& outside) {
  std::vector<Impostor> list = {
      {"a file", [](const std::string& path) { put_file(path, "notes"); },
       [](const std::string& path) { return read_file(path) == "notes"; }},
  };
  if (make_link(outside, join_path(outside, "probe"), true)) {
    fs::remove(to_native(join_path(outside, "probe")));
    list.push_back({"a link to a folder of the user's",
                    [=](const std::string& path) { make_link(outside, path, true); },
                    [](const std::string& path) { return fs::is_symlink(to_native(path)); }});
  }
#ifndef _WIN32
  list.push_back({"a pipe",
                  [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                  [](const std::string& path) { return fs::is_fifo(fs::symlink_status(path)); }});
  list.push_back({"a folder open to others",
                  [](const std::string& path) {
                    fs::create_directory(path);
                    fs::permissions(path, fs::perms(0755));
                    put_file(join_path(path, "shared.txt"), "shared");
                  },
                  [](const std::string& path) {
                    return read_file(join_path(path, "shared.txt")) == "shared";
                  }});
#endif
  return list;
}

TEST(Scratch, WhatStandsAtThePrivateFolderNameIsPassedOverUntouched) {
  TestDir outside;
  for (const Impostor& impostor : impostors(outside.path)) {
    SCOPED_TRACE(impostor.what);
    TestDir temp;
    const std::string taken = join_path(temp.path, private_folder_name());
    impostor.make(taken);
    {
      TemporaryArea area(temp.path);
      const std::string dir = make_scratch_dir();
      EXPECT_EQ(dir.rfind(join_path(join_path(temp.path, private_folder_name(1)), ""), 0), 0u)
          << dir;
      put_file(join_path(dir, "x.als"), "x");
      remove_abandoned_scratch_dirs();
      remove_scratch_tree(dir);
    }
    EXPECT_TRUE(impostor.still_there(taken));
    EXPECT_TRUE(fs::is_empty(to_native(outside.path)));
    EXPECT_FALSE(is_run_area(taken));
    EXPECT_TRUE(is_run_area(join_path(temp.path, private_folder_name(1))));
  }
}

TEST(Scratch, EveryPrivateFolderNameTakenIsAnErrorThatSaysWhy) {
  TestDir temp;
  for (int alternate = 0; alternate <= 4; ++alternate)
    put_file(join_path(temp.path, private_folder_name(alternate)), "notes");
  TemporaryArea area(temp.path);
  try {
    make_scratch_dir();
    FAIL() << "no error";
  } catch (const Error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(join_path(temp.path, private_folder_name())), std::string::npos)
        << message;
    EXPECT_NE(message.find("not a private folder of yours"), std::string::npos) << message;
  }
}

#ifndef _WIN32
// A dead run's record that lists what is no longer a file of the run's: the
// sweep neither waits on it nor removes it, and removes the area.
TEST(Scratch, SweepNeverWaitsOnWhatARecordLists) {
  TestDir temp, work;
  const std::string pipe = work / ".q2tmp-abcdefghijklmnop",
                    copy = work / ".q2tmp-abcdefghijkl0000";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  put_file(copy, "partial");
  const std::string area =
      join_path(join_path(temp.path, private_folder_name()), "run-abcdefghijklmnop");
  fs::create_directories(to_native(join_path(area, "scratch-abcdefghijklmnop")));
  fs::permissions(to_native(join_path(temp.path, private_folder_name())), fs::perms(0700));
  put_file(join_path(area, "record"),
           "+" + pipe + std::string(1, '\0') + "+" + copy + std::string(1, '\0'));
  TemporaryArea in(temp.path);
  remove_abandoned_scratch_dirs();
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  EXPECT_FALSE(path_exists(copy));
  EXPECT_FALSE(path_exists(area));
}
#endif

TEST(Scratch, UnusableTemporaryAreaIsAnError) {
#ifdef _WIN32
  TestDir temp;
  TemporaryArea area(temp / "missing");
#else
  TemporaryArea area("/proc");  // no folder can be made there
#endif
  EXPECT_THROW(make_scratch_dir(), Error);
}

TEST(Scratch, RemovesEverythingButNotWhatLinksPointTo) {
  TestDir outside;
  put_file(outside / "keep.txt", "keep");
  const std::string dir = make_scratch_dir();
  put_file(dir + "/a/b/c.txt", "c");
  put_file(dir + "/top.txt", "t");
  fs::create_directories(dir + "/empty/nested");
  make_link(outside.path, dir + "/a/link", /*to_folder=*/true);
  remove_scratch_tree(dir);
  EXPECT_FALSE(path_exists(dir));
  EXPECT_EQ(read_file(outside.path + "/keep.txt"), "keep");
  try {
    remove_scratch_tree(dir);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot remove a scratch folder in the temporary folder: " + error_text(ENOENT));
  }
}

bool refuses_passes(WriteGate& gate) {
  try {
    const WriteGate::Pass pass(gate);
    return false;
  } catch (const Error&) {
    return true;
  }
}

TEST(WriteGate, OnceClosedRefusesPassesAndStopsWritesUnderWay) {
  WriteGate gate;
  EXPECT_FALSE(refuses_passes(gate));
  EXPECT_NO_THROW(gate.check());
  gate.close();
  EXPECT_TRUE(refuses_passes(gate));
  try {
    gate.check();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "stopped: the run is being interrupted");
  }
}

TEST(WriteGate, ClosingWaitsForThePassesHeld) {
  WriteGate gate;
  std::optional<WriteGate::Pass> first(std::in_place, gate), second(std::in_place, gate);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.close();
    closed = true;
  });
  // Closing has begun once the gate refuses passes.
  while (!refuses_passes(gate)) std::this_thread::yield();
  first.reset();
  EXPECT_FALSE(closed) << "one pass is still held";
  second.reset();
  closer.join();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace updateToQuelmira2
