// Converts a generated 60 MB Live set and compares with `gzip -dc | gzip -9`
// on the same file: wall time, output size and our peak memory.
//   als_bench [work-folder]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "ableton.h"
#include "batch.h"
#include "bench_support.h"
#include "files.h"
#include "gzip.h"

namespace {

using namespace updateToQuelmira2;

// Realistic Live set XML: nested tracks and devices with automation envelopes.
std::string generate_set(size_t target_size) {
  std::mt19937 random(42);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton MajorVersion=\"5\" "
      "MinorVersion=\"11.0_433\" Creator=\"Ableton Live 11.3\">\r\n\t<LiveSet>\r\n\t\t<Tracks>\r\n";
  int track = 0, event_id = 0;
  while (xml.size() < target_size) {
    xml += "\t\t\t<MidiTrack Id=\"" + std::to_string(track) + "\">\r\n\t\t\t\t<Name>\r\n\t\t\t\t\t"
           "<EffectiveName Value=\"Lead " + std::to_string(track) + "\" />\r\n\t\t\t\t</Name>\r\n";
    xml += "\t\t\t\t<PluginDevice Id=\"0\">\r\n\t\t\t\t\t<PluginDesc>\r\n\t\t\t\t\t\t"
           "<Vst3PluginInfo Id=\"0\">\r\n\t\t\t\t\t\t\t<Name Value=\"Quelmira\" />\r\n\t\t\t\t\t\t\t";
    xml += track % 3 == 0
               ? "<Uid>\r\n\t\t\t\t\t\t\t\t<Fields.0 Value=\"1448301649\" />\r\n\t\t\t\t\t\t\t\t"
                 "<Fields.1 Value=\"1683126134\" />\r\n\t\t\t\t\t\t\t\t<Fields.2 Value=\"1936994911\" />"
                 "\r\n\t\t\t\t\t\t\t\t<Fields.3 Value=\"1718185061\" />\r\n\t\t\t\t\t\t\t</Uid>\r\n"
               : "<Uid>\r\n\t\t\t\t\t\t\t\t<Fields.0 Value=\"1097155443\" />\r\n\t\t\t\t\t\t\t\t"
                 "<Fields.1 Value=\"" + std::to_string(random()) + "\" />\r\n\t\t\t\t\t\t\t</Uid>\r\n";
    xml += "\t\t\t\t\t\t</Vst3PluginInfo>\r\n\t\t\t\t\t</PluginDesc>\r\n\t\t\t\t\t<ParameterList>\r\n";
    // Most of a set is parameter blocks like these, alike but for their Ids and values.
    for (int p = 0; p < 32; ++p, event_id += 2) {
      xml += "\t\t\t\t\t\t<PluginFloatParameter Id=\"" + std::to_string(p) + "\">\r\n"
             "\t\t\t\t\t\t\t<ParameterName Value=\"Macro " + std::to_string(p + 1) + "\" />\r\n"
             "\t\t\t\t\t\t\t<ParameterId Value=\"" + std::to_string(p) + "\" />\r\n"
             "\t\t\t\t\t\t\t<ParameterValue>\r\n\t\t\t\t\t\t\t\t<LomId Value=\"0\" />\r\n"
             "\t\t\t\t\t\t\t\t<Manual Value=\"" + std::to_string((random() % 100) / 100.0) + "\" />\r\n"
             "\t\t\t\t\t\t\t\t<MidiControllerRange>\r\n\t\t\t\t\t\t\t\t\t<Min Value=\"0\" />\r\n"
             "\t\t\t\t\t\t\t\t\t<Max Value=\"1\" />\r\n\t\t\t\t\t\t\t\t</MidiControllerRange>\r\n"
             "\t\t\t\t\t\t\t\t<AutomationTarget Id=\"" + std::to_string(event_id) + "\">\r\n"
             "\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\r\n\t\t\t\t\t\t\t\t</AutomationTarget>\r\n"
             "\t\t\t\t\t\t\t\t<ModulationTarget Id=\"" + std::to_string(event_id + 1) + "\">\r\n"
             "\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\r\n\t\t\t\t\t\t\t\t</ModulationTarget>\r\n"
             "\t\t\t\t\t\t\t</ParameterValue>\r\n\t\t\t\t\t\t</PluginFloatParameter>\r\n";
    }
    xml += "\t\t\t\t\t</ParameterList>\r\n\t\t\t\t</PluginDevice>\r\n";
    xml += "\t\t\t\t<AutomationEnvelopes>\r\n";
    for (int e = 0; e < 2; ++e) {
      xml += "\t\t\t\t\t<AutomationEnvelope Id=\"" + std::to_string(e) + "\">\r\n\t\t\t\t\t\t"
             "<EnvelopeTarget>\r\n\t\t\t\t\t\t\t<PointeeId Value=\"" + std::to_string(8000 + e) +
             "\" />\r\n\t\t\t\t\t\t</EnvelopeTarget>\r\n\t\t\t\t\t\t<Events>\r\n";
      for (int k = 0; k < 40; ++k)
        xml += "\t\t\t\t\t\t\t<FloatEvent Id=\"" + std::to_string(event_id++) + "\" Time=\"" +
               std::to_string(k / 4.0) + "\" Value=\"" + std::to_string(random() % 128) + "\" />\r\n";
      xml += "\t\t\t\t\t\t</Events>\r\n\t\t\t\t\t</AutomationEnvelope>\r\n";
    }
    xml += "\t\t\t\t</AutomationEnvelopes>\r\n\t\t\t</MidiTrack>\r\n";
    ++track;
  }
  return xml + "\t\t</Tracks>\r\n\t</LiveSet>\r\n</Ableton>\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--convert") return update_ableton_file(argv[2]) > 0 ? 0 : 1;
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    const std::string xml = generate_set(60u << 20);
    write_new_file(argv[2], gzip_compress(xml, 6));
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
  std::printf("ours:     %.3f s wall, %.3f s CPU   output %.2f MiB   peak memory %.1f MiB (%.2fx decompressed)\n",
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
