// Converts a generated 44 MB Bitwig project (project data and an archive of
// 2,000 entries, a quarter of them incompressible like rendered audio) and
// compares the time with unzip + zip -6 -r of its archive.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench_support.h"
#include "class_ids.h"
#include "update_to_quelmira2.h"

using namespace updateToQuelmira2;

int main() {
  const std::string work = bench::make_work_folder();
  const std::string tree = work + "/tree";
  const std::string preset_head = bench::preset_head(kSourceClassId);
  for (int i = 0; i < 2000; ++i) {
    const std::string number = std::to_string(i);
    if (i % 4 == 0)
      bench::write_noise(tree + "/samples/rendered/" + number + ".wav", 40000, i);
    else if (i % 400 == 1)
      bench::write_generated(tree + "/plugin-states/p" + number + ".vstpreset", 4096, i,
                             preset_head);
    else
      bench::write_generated(tree + "/data/d" + std::to_string(i % 20) + "/" + number + ".bin",
                             22000, i);
  }
  bench::run_or_exit("cd '" + tree + "' && zip -6 -r -qq ../archive.zip .");
  std::filesystem::remove_all(tree);

  const std::string project = work + "/Bench.bwproject";
  {
    std::ofstream out(project, std::ios::binary);
    for (int i = 0; i < 4000; ++i)
      out << "<device id=\"" << i << "\" plugin=\""
          << (i % 1000 == 0 ? hex_form(kSourceClassId) : "none")
          << "\" state=\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"/>\n";
    bench::append_file(out, work + "/archive.zip");
  }
  const size_t size = std::filesystem::file_size(project);

  size_t count = 0;
  const double cpu_before = bench::cpu_seconds();
  const double ours = bench::seconds_of([&] { count = update_bitwig_file(project); });
  const double our_cpu = bench::cpu_seconds() - cpu_before;
  const size_t peak = bench::peak_memory();
  const double reference_cpu_before = bench::cpu_seconds(/*of_children=*/true);
  const double reference = bench::reference_seconds(work + "/archive.zip", work);
  const double reference_cpu = bench::cpu_seconds(/*of_children=*/true) - reference_cpu_before;

  std::printf("project: %.1f MB, 2000 entries (a quarter incompressible), %zu replacements\n",
              bench::megabytes(size), count);
  std::printf("ours: %.2f s, unzip + zip -6 -r: %.2f s, ratio %.2f (target <= 0.30)\n", ours,
              reference, ours / reference);
  std::printf("CPU time: ours %.2f s, unzip + zip -6 -r %.2f s, ratio %.2f\n", our_cpu,
              reference_cpu, our_cpu / reference_cpu);
  std::printf("peak memory: %.1f MB, %.2f x file size (target <= 6)\n", bench::megabytes(peak),
              static_cast<double>(peak) / size);
  std::filesystem::remove_all(work);
  return 0;
}
