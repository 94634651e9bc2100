// Converts a generated library with the console program, with one worker and
// with one per hardware thread, alternating: year folders of small and medium
// Live sets and a few large ones, Bitwig projects and Studio One songs with
// presets, Live's backup folders, samples and other files. Prints both times,
// the speed-up, peak memory and the copies; then a large set among small ones,
// together and apart, to show how far they oversubscribe the machine.
//   library_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "class_ids.h"
#include "files.h"
#include "generated_live_set.h"
#include "gzip.h"
#include "thread_slots.h"

using namespace updateToQuelmira2;
namespace fs = std::filesystem;

namespace {

constexpr int kYears = 6;

void write_set(const std::string& path, size_t size, uint32_t seed, bool quelmira) {
  fs::create_directories(fs::path(path).parent_path());
  RunPools pools;
  const std::string set = gzip_compress(pools, bench::generate_set(size, seed, quelmira), 6);
  std::ofstream(path, std::ios::binary) << set;
}

std::string preset_head(bool quelmira) {
  return bench::preset_head(quelmira ? kSourceClassId : kTargetClassId);
}

// Packs `tree` with Info-ZIP into `archive` and removes the tree.
void zip_tree(const std::string& tree, const std::string& archive) {
  bench::run_or_exit("cd '" + tree + "' && zip -6 -r -qq '" + archive + "' .");
  fs::remove_all(tree);
}

void write_song(const std::string& path, const std::string& work, uint32_t seed, bool quelmira) {
  const std::string tree = work + "/song-tree";
  const std::string id = dashed_form(quelmira ? kSourceClassId : kTargetClassId);
  bench::write_generated(tree + "/Devices/audiosynthfolder.xml", 4000, seed,
                         "<AudioSynthFolder><Attributes classID=\"{" + id + "}\"/>");
  bench::write_generated(tree + "/Song/song.xml", 300000, seed + 1, "<Song>");
  for (int i = 0; i < 6; ++i) {
    bench::write_generated(tree + "/Presets/Quelmira/p" + std::to_string(i) + ".vstpreset", 3000,
                           seed + 2 + i, preset_head(quelmira && i % 2 == 0));
    bench::write_generated(tree + "/Media/clip" + std::to_string(i) + ".wav", 200000,
                           seed + 10 + i);
  }
  fs::create_directories(fs::path(path).parent_path());
  zip_tree(tree, fs::absolute(path).string());
}

void write_bitwig_project(const std::string& path, const std::string& work, uint32_t seed,
                          bool quelmira) {
  const std::string tree = work + "/bitwig-tree";
  for (int i = 0; i < 40; ++i) {
    const bool is_preset = i % 8 == 0;
    const std::string name = is_preset ? "plugin-states/p" + std::to_string(i) + ".vstpreset"
                                       : "samples/s" + std::to_string(i) + ".wav";
    bench::write_generated(tree + "/" + name, is_preset ? 3000 : 60000, seed + i,
                           is_preset ? preset_head(quelmira) : "");
  }
  const std::string archive = work + "/bitwig.zip";
  zip_tree(tree, archive);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 2000; ++i)
    out << "<device id=\"" << i << "\" plugin=\""
        << (quelmira && i % 500 == 0 ? hex_form(kSourceClassId) : "none") << "\"/>\n";
  bench::append_file(out, archive);
  out.close();
  fs::remove(archive);
}

// Year folders as a musician keeps them.
void generate_library(const std::string& root, const std::string& work) {
  uint32_t seed = 1;
  for (int year = 0; year < kYears; ++year) {
    const std::string folder = root + "/" + std::to_string(2019 + year);
    for (int i = 0; i < 60; ++i, ++seed) {
      const bool medium = i % 6 == 0;
      const size_t size =
          medium ? (3u << 20) + (seed % 9) * (1u << 20) : 100000 + (seed % 15) * 100000;
      const std::string name =
          "Project " + std::to_string(i / 3) + "/Take " + std::to_string(i) + ".als";
      write_set(folder + "/" + name, size, seed, i % 10 == 0);
      if (i % 20 == 0)
        write_set(folder + "/Project " + std::to_string(i / 3) + "/Backup/Take " +
                      std::to_string(i) + " [2020-01-01 120000].als",
                  size, seed, i % 10 == 0);
    }
    if (year % 3 == 2) write_set(folder + "/Album/Master.als", 24u << 20, seed++, true);
    for (int i = 0; i < 3; ++i, ++seed)
      write_bitwig_project(folder + "/Bitwig/Track " + std::to_string(i) + ".bwproject", work, seed,
                           i != 2);
    for (int i = 0; i < 4; ++i, ++seed)
      write_song(folder + "/Studio One/Song " + std::to_string(i) + ".song", work, seed,
                 i % 2 == 0);
    bench::write_generated(folder + "/Samples/kick.wav", 400000, seed++);
    bench::write_generated(folder + "/Samples/kick.wav.asd", 20000, seed++);
    bench::write_generated(folder + "/Presets/Lead.vstpreset", 3000, seed++, preset_head(true));
    bench::write_generated(folder + "/notes.txt", 2000, seed++);
  }
}

// A large set beside small ones, each holding Quelmira.
void generate_mix(const std::string& root) {
  write_set(root + "/Large.als", 60u << 20, 7, true);
  for (int i = 0; i < 24; ++i)
    write_set(root + "/small/Set " + std::to_string(i) + ".als", (1u << 20) + i * 100000, 100 + i,
              true);
}

bool is_copy(const fs::path& path) {
  return path.filename().string().find("_Quelmira2.") != std::string::npos;
}

// Removes the copies of an earlier run.
void remove_copies(const std::string& root) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && is_copy(entry.path())) copies.push_back(entry.path());
  for (const fs::path& copy : copies) fs::remove(copy);
}

struct Copies {
  size_t count = 0;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a of names and contents, in name order
};

// `data` with the DOS times and dates of its ZIP headers cleared: a packed
// entry carries the time its file was unpacked, which differs from run to run.
std::string without_zip_times(std::string data) {
  for (auto [signature, time_offset] :
       {std::pair<std::string_view, size_t>{"PK\x03\x04", 10}, {"PK\x01\x02", 12}})
    for (size_t p = data.find(signature);
         p != std::string::npos && p + time_offset + 4 <= data.size();
         p = data.find(signature, p + 1))
      data.replace(p + time_offset, 4, 4, '\0');
  return data;
}

Copies copies_below(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && is_copy(entry.path()))
      contents[entry.path().string()] = without_zip_times(read_file(entry.path().string()));
  Copies copies;
  for (const auto& [name, content] : contents) {
    ++copies.count;
    for (char c : name + '\0' + content)
      copies.hash = (copies.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return copies;
}

// Threads of a process that run or wait for a core, sampled while it runs.
struct Runnable {
  size_t samples = 0, total = 0, most = 0, above_cores = 0;
};

void sample_runnable(pid_t pid, Runnable& runnable) {
  size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && task != end; task.increment(ec)) {
    std::ifstream stat(task->path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name in parentheses.
    const size_t close = line.rfind(')');
    count += close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
  }
  ++runnable.samples;
  runnable.total += count;
  runnable.most = std::max(runnable.most, count);
  runnable.above_cores += count > hardware_threads();
}

struct Outcome {
  bench::Measurement measurement;
  Runnable runnable;
  std::string report;
  Copies copies;
};

// One console run over `path` with `workers` from no copies at all.
Outcome convert(const std::string& path, const std::string& copies_root, size_t workers,
                const std::string& work) {
  remove_copies(copies_root);
  const std::string report = work + "/report.txt";
  Outcome outcome;
  outcome.measurement =
      bench::run_shell("QUELMIRA2_JOBS=" + std::to_string(workers) + " exec '" + CONSOLE_PROGRAM +
                           "' '" + path + "' > '" + report + "'",
                       [&](pid_t pid) { sample_runnable(pid, outcome.runnable); });
  outcome.report = read_file(report);
  outcome.copies = copies_below(copies_root);
  return outcome;
}

void print(const char* what, const Outcome& o) {
  const bench::Measurement& m = o.measurement;
  const Runnable& r = o.runnable;
  std::printf(
      "  %-20s %6.2f s wall %6.2f s CPU  peak %6.1f MiB  threads wanting a core: mean %.2f, most %zu, "
      "more than the machine's %2.0f%% of the time\n",
      what, m.seconds, m.cpu_seconds, m.peak_mib, r.samples ? double(r.total) / r.samples : 0.0,
      r.most, r.samples ? 100.0 * r.above_cores / r.samples : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    generate_library(argv[2], argv[3]);
    generate_mix(std::string(argv[2]) + "/../mix");
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const size_t all = hardware_threads();
  const std::string work = bench::make_work_folder();
  const std::string library = work + "/library", mix = work + "/mix";
  bench::run_program({fs::canonical("/proc/self/exe").string(), "--generate", library, work});

  size_t sets = 0, projects = 0, songs = 0, others = 0;
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    bytes += entry.file_size();
    if (name.ends_with(".als"))
      ++sets;
    else if (name.ends_with(".bwproject"))
      ++projects;
    else if (name.ends_with(".song"))
      ++songs;
    else
      ++others;
  }
  std::printf(
      "library: %zu Live sets, %zu Bitwig projects, %zu songs, %zu other files, %.1f MiB; %zu hardware threads\n",
      sets, projects, songs, others, bench::megabytes(bytes), all);

  std::vector<Outcome> one, every;
  for (int round = 0; round < rounds; ++round) {
    one.push_back(convert(library, library, 1, work));
    every.push_back(convert(library, library, all, work));
  }
  auto fastest = [](const std::vector<Outcome>& runs) {
    return *std::ranges::min_element(runs, {},
                                     [](const Outcome& o) { return o.measurement.seconds; });
  };
  auto highest_peak = [](const std::vector<Outcome>& runs) {
    double peak = 0;
    for (const Outcome& o : runs) peak = std::max(peak, o.measurement.peak_mib);
    return peak;
  };
  bool identical = true;
  for (const auto* runs : {&one, &every})
    for (const Outcome& o : *runs)
      identical = identical && o.report == one[0].report && o.copies.count == one[0].copies.count &&
                  o.copies.hash == one[0].copies.hash;
  const Outcome& best_one = fastest(one);
  const Outcome& best_all = fastest(every);
  std::printf("fastest of %d alternating runs each:\n", rounds);
  print("1 worker", best_one);
  print((std::to_string(all) + " workers").c_str(), best_all);
  std::printf("speed-up %.2fx (target >= 1.8 on 2 cores)\n",
              best_one.measurement.seconds / best_all.measurement.seconds);
  std::printf("peak memory: 1 worker %.1f MiB, %zu workers %.1f MiB (%.2fx)\n", highest_peak(one),
              all, highest_peak(every), highest_peak(every) / highest_peak(one));
  std::printf("copies: %zu; reports and copies identical in every run: %s\n", best_one.copies.count,
              identical ? "yes" : "NO");

  // The large set compresses in pieces on every thread; the small ones should
  // take turns with it, not pile on top.
  const Outcome large_one = convert(mix + "/Large.als", mix, 1, work);
  const Outcome large = convert(mix + "/Large.als", mix, all, work);
  const Outcome small_one = convert(mix + "/small", mix, 1, work);
  const Outcome small = convert(mix + "/small", mix, all, work);
  const Outcome together = convert(mix, mix, all, work);
  const Outcome together_one = convert(mix, mix, 1, work);
  std::printf("a 60 MB set among 24 small ones, all with Quelmira:\n");
  print("large set, 1 worker", large_one);
  print("large set alone", large);
  print("small sets, 1 worker", small_one);
  print("small sets alone", small);
  print("together", together);
  print("together, 1 worker", together_one);
  std::printf("speed-up on the small sets, which one worker converts on one thread: %.2fx\n",
              small_one.measurement.seconds / small.measurement.seconds);
  std::printf(
      "together / (large + small): %.2f wall, %.2f CPU (1.0: no cost of running side by side)\n",
      together.measurement.seconds / (large.measurement.seconds + small.measurement.seconds),
      together.measurement.cpu_seconds /
          (large.measurement.cpu_seconds + small.measurement.cpu_seconds));
  fs::remove_all(work);
  return identical ? 0 : 1;
}
