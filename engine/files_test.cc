#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch.h"
#include "test_converter_support.h"
#include "error.h"
#include "files.h"
#include "formats.h"
#include "temp_copy.h"
#include "test_live_set_fixtures.h"
#include "text_scan.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {
namespace {

using CreateFileTest = ConverterTest;

unsigned permission_bits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

void write_to(std::FILE* file, const std::string& data) {
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
}

TEST_F(CreateFileTest, NothingHalfWrittenAndNothingReplaced) {
  const std::string path = work("copy.song");
  const ProjectContext context;
  EXPECT_THROW(
      {
        TempCopy copy(path, "", context);
        write_to(copy.file(), "partial");
        throw Error("packing failed");
      },
      Error);
  EXPECT_FALSE(path_exists(path));

  // Something that appears while the file is being written (another run's
  // copy) stays, and the file is not made.
  {
    TempCopy copy(path, "", context);
    write_to(copy.file(), "new");
    put_file(path, "appeared meanwhile");
    EXPECT_FALSE(copy.commit());
  }
  EXPECT_EQ(read_file(path), "appeared meanwhile");

  {
    TempCopy copy(work("other.song"), "", context);
    write_to(copy.file(), "whole");
    EXPECT_EQ(read_file(copy.read_back()), "whole");
    EXPECT_TRUE(copy.commit());
  }
  EXPECT_EQ(read_file(work("other.song")), "whole");
}

TEST_F(CreateFileTest, PermissionsOfTheModelElseThoseOfAnyNewFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits: a new file takes its folder's access rules";
#endif
  const mode_t old_mask = umask(027);
  put_file(work("model"), "m");
  chmod(work("model").c_str(), 0604);
  {
    const ProjectContext context;
    TempCopy copy(work("like-model"), work("model"), context);
    // Private until it is whole.
    struct stat status {};
    EXPECT_EQ(fstat(fileno(copy.file()), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    write_to(copy.file(), "x");
    copy.commit();
  }
  write_new_file(work("plain"), "x");
  umask(old_mask);
  EXPECT_EQ(permission_bits(work("like-model")), 0604u);
  EXPECT_EQ(permission_bits(work("plain")), 0640u);
}

TEST_F(CreateFileTest, ConvertedCopiesKeepTheirProjectsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits: a new file takes its folder's access rules";
#endif
  struct Project {
    const char* name;
    const Format& format;
    std::function<void(const std::string& path)> write_project;
  } projects[] = {
      {"Set.als", kLiveSet, [](const std::string& path) { write_live_set(path, 1); }},
      {"Track.bwproject", kBitwigProject,
       [&](const std::string& path) {
         put_file(path,
                  "BtWg " + hex_form(kSourceClassId) + "\n" + zip_bytes({{"notes.txt", "notes"}}));
       }},
      {"Demo.song", kStudioOneSong,
       [&](const std::string& path) {
         write_zip(path, {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}});
       }},
  };
  RunPools pools;
  const ProjectContext context{.pools = &pools};
  // Neither is what a new file gets under the usual umask of 022.
  for (unsigned mode : {0600u, 0666u}) {
    for (const Project& each : projects) {
      const std::string project = work(std::to_string(mode) + each.name);
      each.write_project(project);
      chmod(project.c_str(), mode);
      ASSERT_EQ(each.format.convert(project, context), 1u) << project;
      const std::string copy = converted_copy_path(project, each.format.copy_suffix);
      EXPECT_EQ(permission_bits(copy), mode) << copy;
    }
  }
}

#ifndef _WIN32
// What the system calls traced in one thread's trace (strace -ff -y) did, in
// order: "flush <path>" and "name <from> <to>" for those that succeeded.
std::vector<std::string> flushes_and_names(const std::string& trace) {
  static const std::regex flush(R"re(^f(data)?sync\(\d+<(.*)>\) += 0$)re");
  static const std::regex name(
      R"re(^(rename|renameat2?|link|linkat)\([^"]*"([^"]*)", [^"]*"([^"]*)".*\) += 0$)re");
  std::vector<std::string> steps;
  std::istringstream lines(trace);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, flush)) steps.push_back("flush " + match[2].str());
    if (std::regex_match(line, match, name))
      steps.push_back("name " + match[2].str() + " " + match[3].str());
  }
  return steps;
}

TEST_F(CreateFileTest, EveryCopyIsOnTheDriveBeforeItIsNamedAndItsNameAfter) {
  if (!succeeds("strace -o /dev/null true")) GTEST_SKIP() << "strace cannot trace here";
  const std::string projects = work("projects");
  write_live_set(projects + "/Set.als", 1);
  put_file(projects + "/Track.bwproject",
           "BtWg " + hex_form(kSourceClassId) + "\n" + zip_bytes({{"notes.txt", "notes"}}));
  write_zip(projects + "/Demo.song",
            {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}});
  const std::string traces = root_ / "traces";
  std::filesystem::create_directories(traces);
  // LeakSanitizer cannot run under a tracer (in the sanitizer build).
  ASSERT_TRUE(
      succeeds("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -ff -y -e "
               "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat -o " +
               shell_quote(traces + "/thread") + " " + CONSOLE_PROGRAM + " " +
               shell_quote(projects) + " > /dev/null"));
  // Paths as the trace gives them, links resolved.
  const std::string folder = std::filesystem::canonical(projects).string();
  std::vector<std::string> named;
  for (const auto& entry : std::filesystem::directory_iterator(traces)) {
    std::set<std::string> flushed;
    std::string unflushed_folder;
    for (const std::string& step : flushes_and_names(read_file(entry.path().string()))) {
      std::istringstream words(step);
      std::string kind, path, to;
      words >> kind >> path >> to;
      if (kind == "flush") {
        flushed.insert(path);
        if (path == unflushed_folder) unflushed_folder.clear();
        continue;
      }
      const std::string temp_name = std::filesystem::path(path).filename().string();
      EXPECT_TRUE(flushed.contains(folder + "/" + temp_name)) << "named unflushed: " << step;
      EXPECT_EQ(unflushed_folder, "") << "a name was not flushed before " << step;
      unflushed_folder = folder;
      named.push_back(std::filesystem::path(to).filename().string());
    }
    EXPECT_EQ(unflushed_folder, "") << "a name was never flushed";
  }
  std::ranges::sort(named);
  EXPECT_EQ(named, (std::vector<std::string>{"Demo_Quelmira2.song", "Set_Quelmira2.als",
                                             "Track_Quelmira2.bwproject"}));
}

// Flips one byte of the file at `path` in the image of the drive that holds
// it, beneath the file system: a drive that lost the byte after it was
// written.
void spoil_on_drive(const std::string& path, const std::string& image, uint64_t offset) {
  alignas(fiemap) char request[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(request);
  map->fm_start = offset;
  map->fm_length = 1;
  map->fm_extent_count = 1;
  const int file = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(ioctl(file, FS_IOC_FIEMAP, map), 0) << error_text(errno);
  close(file);
  ASSERT_EQ(map->fm_mapped_extents, 1u);
  const off_t on_drive =
      static_cast<off_t>(map->fm_extents[0].fe_physical + offset - map->fm_extents[0].fe_logical);
  const int drive = open(image.c_str(), O_RDWR);
  char byte = 0;
  ASSERT_EQ(pread(drive, &byte, 1, on_drive), 1);
  byte = static_cast<char>(~byte);
  ASSERT_EQ(pwrite(drive, &byte, 1, on_drive), 1);
  close(drive);
}

// The check reads the file from the drive, not the system's cache of what
// was written: a byte lost on the drive after the flush fails it.
TEST_F(CreateFileTest, CheckReadsWhatTheDriveHolds) {
  OwnFileSystem drive(root_ / "drive", 32 << 20, true);
  if (!drive.mounted) GTEST_SKIP() << drive.why_not;
  const std::string data = incompressible(1 << 16);
  const std::string path = drive.point + "/copy.song";
  const ProjectContext context{kNoMemoryLimit, nullptr, nullptr,
                               before_check([&](const std::string& temp_path) {
                                 spoil_on_drive(temp_path, drive.image, data.size() / 2);
                               })};
  EXPECT_THROW(
      {
        TempCopy copy(path, "", context);
        write_to(copy.file(), data);
        if (read_file(copy.read_back()) != data) throw Error("read back differently");
        copy.commit();
      },
      Error);
  EXPECT_FALSE(path_exists(path));
}

// What another user who may write in `folder` can do to the temporary file
// there: put a link to `target` at its name. Done as that user (nobody), in
// a process of its own.
void link_in_place_of_temporary_file(const std::string& folder, const std::string& target) {
  std::string name;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".q2tmp-"))
      name = entry.path().filename().string();
  ASSERT_NE(name, "") << "no temporary file in " << folder;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const pid_t child = fork();
  if (child == 0) {
    const gid_t none[] = {65534};
    _exit(setgroups(1, none) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
                  unlinkat(dir, name.c_str(), 0) == 0 &&
                  symlinkat(target.c_str(), dir, name.c_str()) == 0
              ? 0
              : 1);
  }
  close(dir);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link could not be put there";
}

// Root converting in a folder that every user may write to: another user
// who puts a link in place of the temporary file, while it is written or
// before it is checked, changes nothing where the link points, and the copy
// is not made.
TEST_F(CreateFileTest, ALinkInPlaceOfTheTemporaryFileIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user on root's files";
  const std::string secret = root_ / "secret";
  put_file(secret, "root's only");
  chmod(secret.c_str(), 0600);
  struct Case {
    const char* when;
    // Converts the set in `folder`, calling `swap` on the way; the error it gives.
    std::function<std::string(const std::string& folder, const PathStep& swap)> convert;
  } cases[] = {
      {"while it is written",
       [&](const std::string& folder, const PathStep& swap) {
         return result_of([&] {
           const ProjectContext context;
           TempCopy copy(folder + "/Set_Quelmira2.als", folder + "/Set.als", context);
           write_to(copy.file(), "first half, ");
           std::fflush(copy.file());
           swap("");
           write_to(copy.file(), "second half");
           copy.commit();
           return std::string();
         });
       }},
      {"before it is checked",
       [&](const std::string& folder, const PathStep& swap) {
         const BatchResult result = update_recursively({folder}, {}, {}, before_check(swap));
         std::string errors;
         for (const auto& [path, message] : result.errors_list) errors += "error: " + message;
         return errors;
       }},
  };
  for (const Case& c : cases) {
    const std::string folder = root_ / c.when;
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0777);
    write_live_set(folder + "/Set.als", 1);
    chmod((folder + "/Set.als").c_str(), 0666);
    const std::string copy = folder + "/Set_Quelmira2.als";
    EXPECT_EQ(
        c.convert(folder,
                  [&](const std::string&) { link_in_place_of_temporary_file(folder, secret); }),
        "error: cannot create " + copy +
            ": its temporary file was removed or replaced "
            "meanwhile")
        << c.when;
    EXPECT_EQ(permission_bits(secret), 0600u) << c.when;
    EXPECT_EQ(read_file(secret), "root's only") << c.when;
    EXPECT_FALSE(path_exists(copy)) << c.when;
  }
}
#endif

TEST(ConvertedCopyPath, CutsTheLastExtensionUnlessOnlyDotsPrecedeIt) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"Song.als", "Song_Quelmira2.als"},
      {"My.Song.als", "My.Song_Quelmira2.als"},
      {".als", ".als_Quelmira2.als"},
      {"..als", "..als_Quelmira2.als"},
      {"dir.v2/Song.als", "dir.v2/Song_Quelmira2.als"},
      {"/abs/x/.hidden.als", "/abs/x/.hidden_Quelmira2.als"},
      {"noext", "noext_Quelmira2.als"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted_copy_path(c.input, "_Quelmira2.als"), c.output);
}

// Joined to names, an empty folder path would name the root of the drive.
TEST(ListFolder, EmptyPathNamesNoFolder) {
  std::vector<FolderEntry> entries;
  EXPECT_TRUE(list_folder("", &entries) == std::errc::no_such_file_or_directory);
  EXPECT_TRUE(entries.empty());
  size_t visited = 0;
  walk_files("", [&](const std::string&) { ++visited; });
  EXPECT_EQ(visited, 0u);
}

}  // namespace
}  // namespace updateToQuelmira2
