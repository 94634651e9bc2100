#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "converter_test_support.h"
#include "error.h"
#include "files.h"
#include "live_set_fixtures.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {
namespace {

using CreateFileTest = ConverterTest;

unsigned permission_bits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

TEST_F(CreateFileTest, NothingHalfWrittenAndNothingReplaced) {
  const std::string path = work("copy.song");
  EXPECT_THROW(create_file_via_temp(path,
                                    [](const std::string& temp_path) {
                                      put_file(temp_path, "partial");
                                      throw Error("packing failed");
                                    }),
               Error);
  EXPECT_FALSE(path_exists(path));

  // Something that appears while the file is being written stays.
  EXPECT_THROW(create_file_via_temp(path,
                                    [&](const std::string& temp_path) {
                                      put_file(temp_path, "new");
                                      put_file(path, "appeared meanwhile");
                                    }),
               Error);
  EXPECT_EQ(read_file(path), "appeared meanwhile");

  create_file_via_temp(work("other.song"),
                       [](const std::string& temp_path) { put_file(temp_path, "whole"); });
  EXPECT_EQ(read_file(work("other.song")), "whole");
}

TEST_F(CreateFileTest, PermissionsOfTheModelElseThoseOfAnyNewFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits: a new file takes its folder's access rules";
#endif
  const mode_t old_mask = umask(027);
  put_file(work("model"), "m");
  chmod(work("model").c_str(), 0604);
  create_file_via_temp(
      work("like-model"),
      [](const std::string& temp_path) {
        // Private until it is whole.
        EXPECT_EQ(permission_bits(temp_path), 0600u);
        put_file(temp_path, "x");
      },
      work("model"));
  write_new_file(work("plain"), "x");
  umask(old_mask);
  EXPECT_EQ(permission_bits(work("like-model")), 0604u);
  EXPECT_EQ(permission_bits(work("plain")), 0640u);
}

TEST_F(CreateFileTest, ConvertedCopiesKeepTheirProjectsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits: a new file takes its folder's access rules";
#endif
  struct Format {
    const char* name;
    const char* copy_suffix;
    std::function<void(const std::string& path)> write_project;
    size_t (*convert)(const std::string& path);
  } formats[] = {
      {"Set.als", "_Quelmira2.als", [](const std::string& path) { write_live_set(path, 1); },
       update_ableton_file},
      {"Track.bwproject", "_Quelmira2.bwproject",
       [&](const std::string& path) {
         put_file(path,
                  "BtWg " + hex_form(kSourceClassId) + "\n" + zip_bytes({{"notes.txt", "notes"}}));
       },
       update_bitwig_file},
      {"Demo.song", "_Quelmira2.song",
       [&](const std::string& path) {
         write_zip(path, {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}});
       },
       update_studio_one_file},
  };
  // Neither is what a new file gets under the usual umask of 022.
  for (unsigned mode : {0600u, 0666u}) {
    for (const Format& format : formats) {
      const std::string project = work(std::to_string(mode) + format.name);
      format.write_project(project);
      chmod(project.c_str(), mode);
      ASSERT_EQ(format.convert(project), 1u) << project;
      const std::string copy = converted_copy_path(project, format.copy_suffix);
      EXPECT_EQ(permission_bits(copy), mode) << copy;
    }
  }
}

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
  walk_files("", [&](const std::string&, const std::string&) { ++visited; });
  EXPECT_EQ(visited, 0u);
}

}  // namespace
}  // namespace updateToQuelmira2
