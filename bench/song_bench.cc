// Converts generated Studio One songs and compares the times with the
// reference tools run on the same songs in the same run:
//   50mb     a 50 MB song of 500 entries, against unzip + zip -6 -r;
//   200mb    a 200 MB song of text, incompressible takes and clips, presets
//            and small files, against unzip + zip -6 -r;
//   small    a song of 30,000 small files, against unzip + zip -6 -r + rm -rf;
//   presets  songs of 10,000 and 20,000 presets: the second's time over the
//            first's (re-labelling is linear);
//   deep     a 13 MB song of 100 entries named a/a/.../a/fN, 32,000 components
//            deep, against the same song with flat names (planning is linear).
// Peak memory is this process's, after each song: every song before it counts.
//   song_bench [50mb] [200mb] [small] [presets] [deep]   (all when none is named)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "class_ids.h"
#include "update_to_quelmira2.h"

using namespace updateToQuelmira2;

namespace {

constexpr size_t kMiB = 1 << 20;

// The device document that makes a song one to convert.
void write_device_document(const std::string& tree) {
  bench::write_generated(
      tree + "/Devices/audiosynthfolder.xml", 20000, 1,
      "<AudioSynthFolder><Attributes classID=\"{" + dashed_form(kSourceClassId) + "}\"/>");
}

// Packs `tree` with Info-ZIP into `song` and removes the tree.
void pack(const std::string& tree, const std::string& song) {
  bench::run_or_exit("cd '" + tree + "' && zip -6 -r -qq '" + song + "' .");
  std::filesystem::remove_all(tree);
}

// The time of converting `song`, its copy removed afterwards.
double conversion_seconds(const std::string& song, size_t* replacements = nullptr) {
  size_t count = 0;
  const double seconds = bench::seconds_of([&] { count = update_studio_one_file(song); });
  if (replacements) *replacements = count;
  std::filesystem::remove(song.substr(0, song.size() - 5) + "_Quelmira2.song");
  return seconds;
}

// The reference: unzip + zip -6 -r, and with `remove` the unpacked tree
// removed too, as converting by unpacking must.
double reference_seconds(const std::string& song, const std::string& work, bool remove) {
  const double seconds = bench::seconds_of([&] {
    bench::run_or_exit("unzip -qq '" + song + "' -d '" + work + "/ref'");
    bench::run_or_exit("cd '" + work + "/ref' && zip -6 -r -qq ../ref.zip .");
    if (remove) bench::run_or_exit("rm -rf '" + work + "/ref'");
  });
  std::filesystem::remove_all(work + "/ref");
  std::filesystem::remove(work + "/ref.zip");
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_peak(size_t largest) {
  const size_t peak = bench::peak_memory();
  std::printf("  peak memory: %.1f MB, %.2f x largest entry (target < 3)\n", bench::megabytes(peak),
              static_cast<double>(peak) / largest);
}

// Converts `song` once, then runs the reference once, and prints the ratio.
void compare(const std::string& name, const std::string& song, const std::string& work, bool remove,
             const char* reference) {
  size_t count = 0;
  const double cpu_before = bench::cpu_seconds();
  const double ours = conversion_seconds(song, &count);
  const double our_cpu = bench::cpu_seconds() - cpu_before;
  const double reference_cpu_before = bench::cpu_seconds(/*of_children=*/true);
  const double theirs = reference_seconds(song, work, remove);
  const double their_cpu = bench::cpu_seconds(/*of_children=*/true) - reference_cpu_before;
  std::printf("%s: %.1f MB packed, %zu replacements\n", name.c_str(),
              bench::megabytes(std::filesystem::file_size(song)), count);
  std::printf("  ours: %.2f s, %s: %.2f s, ratio %.2f (target <= 0.30)\n", ours, reference, theirs,
              ours / theirs);
  std::printf("  CPU time: ours %.2f s, reference %.2f s, ratio %.2f\n", our_cpu, their_cpu,
              our_cpu / their_cpu);
}

void song_of_500_entries(const std::string& work) {
  const std::string tree = work + "/tree";
  const size_t largest = 8 * kMiB;
  write_device_document(tree);
  bench::write_generated(tree + "/Media/long-take.wav", largest, 2);
  const std::string preset_head = bench::preset_head(kSourceClassId);
  for (int i = 0; i < 498; ++i) {
    bool is_preset = i % 50 == 0;
    std::string name = is_preset ? "Presets/Quelmira/p" + std::to_string(i) + ".vstpreset"
                                 : "Media/clip" + std::to_string(i) + ".wav";
    bench::write_generated(tree + "/" + name, is_preset ? 4096 : 86000, i + 3,
                           is_preset ? preset_head : "");
  }
  const std::string song = work + "/Bench.song";
  pack(tree, song);
  compare("song of 50 MB, 500 entries, largest 8 MB", song, work, false, "unzip + zip -6 -r");
  print_peak(largest);
  std::filesystem::remove(song);
}

void song_of_200_mb(const std::string& work) {
  const std::string tree = work + "/tree";
  const size_t largest = 24 * kMiB;
  write_device_document(tree);
  uint64_t seed = 10;
  for (int i = 0; i < 3; ++i)  // 72 MB of arrangement text
    bench::write_generated(tree + "/Song/arrangement" + std::to_string(i) + ".xml", largest, seed++,
                           "<Song>");
  for (int i = 0; i < 2; ++i)  // 48 MB of rendered takes
    bench::write_noise(tree + "/Media/take" + std::to_string(i) + ".wav", largest, seed++);
  for (int i = 0; i < 60; ++i)  // 60 MB of clips, half incompressible
    if (i % 2)
      bench::write_noise(tree + "/Media/clip" + std::to_string(i) + ".wav", kMiB, seed++);
    else
      bench::write_generated(tree + "/Media/clip" + std::to_string(i) + ".wav", kMiB, seed++);
  for (int i = 0; i < 2000; ++i)  // 8 MB of presets, half of Quelmira
    bench::write_generated(
        tree + "/Presets/Bank" + std::to_string(i % 20) + "/p" + std::to_string(i) + ".vstpreset",
        4096, seed++, bench::preset_head(i % 2 ? kSourceClassId : kTargetClassId));
  for (int i = 0; i < 1000; ++i)  // 10 MB of small documents
    bench::write_generated(tree + "/Song/Parts/part" + std::to_string(i) + ".xml", 10000, seed++);
  const std::string song = work + "/Large.song";
  pack(tree, song);
  compare("song of 200 MB (text, incompressible takes and clips, 2,000 presets), largest 24 MB",
          song, work, false, "unzip + zip -6 -r");
  print_peak(largest);
  std::filesystem::remove(song);
}

void song_of_small_files(const std::string& work) {
  const std::string tree = work + "/tree";
  write_device_document(tree);
  for (int i = 0; i < 30000; ++i) {
    const bool is_preset = i % 10 == 0;
    const std::string folder = "/Media/Folder" + std::to_string(i % 100) + "/";
    if (is_preset)
      bench::write_generated(tree + "/Presets/Quelmira/p" + std::to_string(i) + ".vstpreset", 1000,
                             i + 3, bench::preset_head(kSourceClassId));
    else
      bench::write_generated(tree + folder + "f" + std::to_string(i) + ".xml",
                             200 + (i * 37) % 1800, i + 3);
  }
  const std::string song = work + "/Small.song";
  pack(tree, song);
  compare("song of 30,000 small files", song, work, true, "unzip + zip -6 -r + rm -rf");
  std::filesystem::remove(song);
}

// A song of `count` Quelmira presets.
std::string song_of_presets(const std::string& work, int count) {
  const std::string tree = work + "/tree";
  write_device_document(tree);
  const std::string head = bench::preset_head(kSourceClassId);
  for (int i = 0; i < count; ++i)
    bench::write_generated(
        tree + "/Presets/Bank" + std::to_string(i % 50) + "/p" + std::to_string(i) + ".vstpreset",
        2000, i + 3, head);
  const std::string song = work + "/Presets" + std::to_string(count) + ".song";
  pack(tree, song);
  return song;
}

void presets_scaling(const std::string& work) {
  const std::string ten = song_of_presets(work, 10000), twenty = song_of_presets(work, 20000);
  std::vector<double> times_ten, times_twenty;
  for (int round = 0; round < 3; ++round) {
    times_ten.push_back(conversion_seconds(ten));
    times_twenty.push_back(conversion_seconds(twenty));
  }
  const double t10 = median(times_ten), t20 = median(times_twenty);
  std::printf(
      "presets: 10,000 in %.2f s, 20,000 in %.2f s (medians of 3), ratio %.2f "
      "(target <= 2.5)\n",
      t10, t20, t20 / t10);
  std::filesystem::remove(ten);
  std::filesystem::remove(twenty);
}

// A song of the device document and 99 files of generated text, packed by
// Python's zipfile (no file system holds paths as deep), each file's name
// under `folders`.
std::string song_of_names(const std::string& work, const std::string& name,
                          const std::string& folders) {
  const std::string tree = work + "/tree";
  write_device_document(tree);
  for (int i = 0; i < 99; ++i)
    bench::write_generated(tree + "/f" + std::to_string(i), 170000, i + 3);
  const std::string song = work + "/" + name + ".song";
  bench::run_or_exit("cd '" + tree +
                     "' && python3 -c 'import sys, zipfile, os\n"
                     "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                     "    z.write(\"Devices/audiosynthfolder.xml\")\n"
                     "    for i in range(99): z.write(\"f%d\" % i, sys.argv[2] + \"f%d\" % i)' '" +
                     song + "' '" + folders + "'");
  std::filesystem::remove_all(tree);
  return song;
}

void deep_names(const std::string& work) {
  std::string folders;
  for (int i = 1; i < 32000; ++i) folders += "a/";
  const std::string flat = song_of_names(work, "Flat", ""),
                    deep = song_of_names(work, "Deep", folders);
  std::vector<double> times_flat, times_deep;
  for (int round = 0; round < 3; ++round) {
    times_flat.push_back(conversion_seconds(flat));
    times_deep.push_back(conversion_seconds(deep));
  }
  const double t_flat = median(times_flat), t_deep = median(times_deep);
  std::printf(
      "deep names: %.1f MB song, flat names in %.2f s, 32,000 components deep in %.2f s "
      "(medians of 3), deep/flat ratio %.2f (target <= 2)\n",
      bench::megabytes(std::filesystem::file_size(deep)), t_flat, t_deep, t_deep / t_flat);
  std::filesystem::remove(flat);
  std::filesystem::remove(deep);
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> asked(argv + 1, argv + argc);
  auto runs = [&](const char* name) { return asked.empty() || asked.contains(name); };
  const std::string work = bench::make_work_folder();
  if (runs("50mb")) song_of_500_entries(work);
  if (runs("200mb")) song_of_200_mb(work);
  if (runs("small")) song_of_small_files(work);
  if (runs("presets")) presets_scaling(work);
  if (runs("deep")) deep_names(work);
  std::filesystem::remove_all(work);
  return 0;
}
