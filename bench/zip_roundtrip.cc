// Copies a generated archive of about 200 MB in one pass with plan_copy +
// copy_archive, and unpacks and packs it again with unzip + zip; prints both
// times, their ratio and our peak memory against the largest file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive_copy.h"
#include "bench_support.h"
#include "files.h"
#include "platform.h"
#include "zip_source.h"

using namespace updateToQuelmira2;

namespace {

// The largest piece a generated file is written in, and the unit its sizes are given in.
constexpr size_t kMiB = 1 << 20;

// A xorshift step: it changes `state` in place and returns it, so a fixed seed gives the same
// bytes on each run. A state of zero would stay zero forever, so the caller must start from
// another value.
uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Writes `size` bytes in 1 MiB pieces: random bytes, or text of words.
void write_words_or_noise(const std::string& path, size_t size, bool text, uint64_t seed) {
  static const char* kWords[] = {"<Device ", "Value=\"", "0.5\" ",     "/>\n",
                                 "Track ",   "Lead ",    "Automation", "Envelope ",
                                 "id=\"",    "42",       "\"",         " Quelmira "};
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::exit(1);
  std::string chunk;
  // Setting the lowest bit keeps the generator off zero. An even seed and the odd one after it
  // thus start alike: 1000 and 1001 both become 1001.
  uint64_t state = seed | 1;
  for (size_t written = 0; written < size; written += chunk.size()) {
    chunk.clear();
    const size_t n = std::min(kMiB, size - written);
    // The last word can run past `n`, so the piece is cut back below. A file of 10,000 bytes takes
    // one round with `n` = 10,000.
    while (chunk.size() < n) {
      const uint64_t r = next_random(state);
      if (text)
        chunk += kWords[r % 12];
      else
        chunk.append(reinterpret_cast<const char*>(&r), 8);
    }
    chunk.resize(n);
    std::fwrite(chunk.data(), 1, chunk.size(), file);
  }
  std::fclose(file);
}

// About 200 MB: four large files, forty medium ones, 4000 small ones.
size_t generate_tree(const std::string& root) {
  // The sum is 4 x 30 MiB, 40 x 1 MiB and 4000 x 10,000 bytes (about 38 MiB), near 198 MiB. The
  // size is returned for the memory ratio that main prints.
  const size_t largest = 30 * kMiB;
  for (int i = 0; i < 4; ++i)
    write_words_or_noise(root + "/Samples/large" + std::to_string(i) + (i % 2 ? ".wav" : ".xml"),
                         largest, i % 2 == 0, 1000 + i);
  for (int i = 0; i < 40; ++i)
    write_words_or_noise(root + "/Data/medium" + std::to_string(i), kMiB, i % 3 != 0, 2000 + i);
  for (int i = 0; i < 4000; ++i)
    write_words_or_noise(
        root + "/Presets/Bank" + std::to_string(i % 40) + "/p" + std::to_string(i) + ".vstpreset",
        10000, i % 2 == 0, 3000 + i);
  return largest;
}

}  // namespace

int main() {
  const std::string work = bench::make_work_folder();
  const size_t largest = generate_tree(work + "/tree");
  // The archive is written outside the tree, so that zip does not meet its own output while it
  // walks the folder.
  bench::run_or_exit("cd " + work + "/tree && zip -q -6 -r ../source.zip .");
  std::filesystem::remove_all(work + "/tree");

  const double cpu_before = bench::cpu_seconds();
  // Opening the files and making the pools happen inside the timed call, so their cost counts as
  // ours.
  const double our_time = bench::seconds_of([&] {
    uint64_t size = 0;
    const FilePtr in = open_regular_file(work + "/source.zip", "cannot read", &size);
    const ArchiveSource source{{}, in.get(), size};
    std::error_code ec;
    const FilePtr out(open_file(work + "/ours.zip", "wb", &ec));
    if (!out) std::exit(1);
    RunPools pools;
    copy_archive(source, plan_copy(source), out.get(), "ours.zip", {}, {}, kNoMemoryLimit, pools);
  });
  const double our_cpu = bench::cpu_seconds() - cpu_before;
  // The zip that packed source.zip was a child process too, so its CPU time is subtracted as the
  // starting value.
  const double their_cpu_before = bench::cpu_seconds(/*of_children=*/true);
  const double their_time = bench::reference_seconds(work + "/source.zip", work);
  const double their_cpu = bench::cpu_seconds(/*of_children=*/true) - their_cpu_before;

  // Generating the files held about one piece at a time, far below the largest file, so it hardly
  // bears on this peak.
  const double peak = bench::megabytes(bench::peak_memory());
  std::printf("archive: %.1f MiB packed\n",
              bench::megabytes(std::filesystem::file_size(work + "/source.zip")));
  std::printf("plan_copy + copy_archive: %.2f s\n", our_time);
  std::printf("unzip -q + zip -q -6 -r:  %.2f s\n", their_time);
  std::printf("time ratio: %.2f (target at most 0.3)\n", our_time / their_time);
  std::printf("CPU time: ours %.2f s, unzip + zip %.2f s, ratio %.2f\n", our_cpu, their_cpu,
              our_cpu / their_cpu);
  std::printf("peak memory: %.1f MiB, largest file %.1f MiB, ratio %.2f (target below 3)\n", peak,
              bench::megabytes(largest), peak / bench::megabytes(largest));
  std::filesystem::remove_all(work);
}
