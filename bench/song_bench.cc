// Converts a generated 50 MB Studio One song of 500 entries and compares the
// time with unzip + zip -6 -r of the song.
#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "class_ids.h"
#include "update_to_quelmira2.h"

using namespace updateToQuelmira2;

int main() {
  const std::string work = bench::make_work_folder();
  const std::string tree = work + "/tree";
  const size_t largest = 8 << 20;
  bench::write_generated(
      tree + "/Devices/audiosynthfolder.xml", 20000, 1,
      "<AudioSynthFolder><Attributes classID=\"{" + dashed_form(kSourceClassId) + "}\"/>");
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
  bench::run_or_exit("cd '" + tree + "' && zip -6 -r -qq ../Bench.song .");
  std::filesystem::remove_all(tree);
  const size_t size = std::filesystem::file_size(song);

  size_t count = 0;
  const double ours = bench::seconds_of([&] { count = update_studio_one_file(song); });
  const size_t peak = bench::peak_memory();
  const double reference = bench::reference_seconds(song, work);

  std::printf("song: %.1f MB, 500 entries, largest %.1f MB, %zu replacements\n",
              bench::megabytes(size), bench::megabytes(largest), count);
  std::printf("ours: %.2f s, unzip + zip -6 -r: %.2f s, ratio %.2f (target <= 0.8)\n", ours,
              reference, ours / reference);
  std::printf("peak memory: %.1f MB, %.2f x largest entry (target < 3)\n", bench::megabytes(peak),
              static_cast<double>(peak) / largest);
  std::filesystem::remove_all(work);
  return 0;
}
