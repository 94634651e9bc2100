// Converts a generated 60 MB Live set and compares with `gzip -dc | gzip -9`
// on the same file: wall time, output size and our peak memory.
//   als_bench [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "files.h"
#include "generated_live_set.h"
#include "gzip.h"
#include "temp_copy.h"
#include "update_to_quelmira2.h"

using namespace updateToQuelmira2;

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--convert")
    return update_ableton_file(argv[2]) > 0 ? 0 : 1;
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    const std::string xml = bench::generate_set(60u << 20);
    RunPools pools;
    write_new_file(argv[2], gzip_compress(pools, xml, 6));
    return 0;
  }
  namespace fs = std::filesystem;
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "q2-als-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string input = (work / "Bench.als").string();
  const std::string self = bench::own_path();
  bench::run_program({self, "--generate", input});
  bench::Measurement ours = bench::run_program({self, "--convert", input});
  const std::string reference_out = (work / "reference.gz").string();
#ifndef _WIN32  // no gzip on Windows: our figures only
  bench::Measurement gzip9 =
      bench::run_shell("gzip -dc '" + input + "' | gzip -9 > '" + reference_out + "'");
#endif

  // Measured last, so that the children above started from a small process.
  const std::string xml = gzip_decompress(read_file(input));
  size_t uids = 0;
  for (size_t p = 0; (p = xml.find("1683126134", p)) != std::string::npos; ++p) ++uids;
  const double ours_size = fs::file_size(work / "Bench_Quelmira2.als");
  std::printf("Live set: %.1f MB decompressed, %.1f MiB compressed, %zu Quelmira Uid elements\n",
              bench::megabytes(xml.size()), bench::megabytes(fs::file_size(input)), uids);
  std::printf(
      "ours:     %.3f s wall, %.3f s CPU   output %.2f MiB   peak memory %.1f MiB (%.2fx decompressed)\n",
      ours.seconds, ours.cpu_seconds, bench::megabytes(ours_size), ours.peak_mib,
      ours.peak_mib / bench::megabytes(xml.size()));
#ifndef _WIN32
  const double gzip_size = fs::file_size(reference_out);
  std::printf("gzip -9:  %.3f s wall, %.3f s CPU   output %.2f MiB\n", gzip9.seconds,
              gzip9.cpu_seconds, bench::megabytes(gzip_size));
  std::printf("time ratio ours/gzip: %.2f wall, %.2f CPU (target <= 0.70)\n",
              ours.seconds / gzip9.seconds, ours.cpu_seconds / gzip9.cpu_seconds);
  std::printf("size ratio ours/gzip: %.3f (target <= 1.00)\n", ours_size / gzip_size);
#endif
  fs::remove_all(work);
  return 0;
}
