// Live sets for the benchmarks, shaped like those Live writes.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace bench {

// Realistic Live set XML: nested tracks and devices with automation envelopes;
// with `quelmira`, every third device is Quelmira 1.
inline std::string generate_set(size_t target_size, uint32_t seed = 42, bool quelmira = true) {
  std::mt19937 random(seed);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton MajorVersion=\"5\" "
      "MinorVersion=\"11.0_433\" Creator=\"Ableton Live 11.3\">\r\n\t<LiveSet>\r\n\t\t<Tracks>\r\n";
  int track = 0, event_id = 0;
  while (xml.size() < target_size) {
    xml += "\t\t\t<MidiTrack Id=\"" + std::to_string(track) +
           "\">\r\n\t\t\t\t<Name>\r\n\t\t\t\t\t"
           "<EffectiveName Value=\"Lead " +
           std::to_string(track) + "\" />\r\n\t\t\t\t</Name>\r\n";
    xml +=
        "\t\t\t\t<PluginDevice Id=\"0\">\r\n\t\t\t\t\t<PluginDesc>\r\n\t\t\t\t\t\t"
        "<Vst3PluginInfo Id=\"0\">\r\n\t\t\t\t\t\t\t<Name Value=\"Quelmira\" />\r\n\t\t\t\t\t\t\t";
    xml +=
        quelmira && track % 3 == 0
            ? "<Uid>\r\n\t\t\t\t\t\t\t\t<Fields.0 Value=\"1448301649\" />\r\n\t\t\t\t\t\t\t\t"
              "<Fields.1 Value=\"1683126134\" />\r\n\t\t\t\t\t\t\t\t<Fields.2 Value=\"1936994911\" />"
              "\r\n\t\t\t\t\t\t\t\t<Fields.3 Value=\"1718185061\" />\r\n\t\t\t\t\t\t\t</Uid>\r\n"
            : "<Uid>\r\n\t\t\t\t\t\t\t\t<Fields.0 Value=\"1097155443\" />\r\n\t\t\t\t\t\t\t\t"
              "<Fields.1 Value=\"" +
                  std::to_string(random()) + "\" />\r\n\t\t\t\t\t\t\t</Uid>\r\n";
    xml +=
        "\t\t\t\t\t\t</Vst3PluginInfo>\r\n\t\t\t\t\t</PluginDesc>\r\n\t\t\t\t\t<ParameterList>\r\n";
    // Most of a set is parameter blocks like these, alike but for their Ids and values.
    for (int p = 0; p < 32; ++p, event_id += 2) {
      xml +=
          "\t\t\t\t\t\t<PluginFloatParameter Id=\"" + std::to_string(p) +
          "\">\r\n"
          "\t\t\t\t\t\t\t<ParameterName Value=\"Macro " +
          std::to_string(p + 1) +
          "\" />\r\n"
          "\t\t\t\t\t\t\t<ParameterId Value=\"" +
          std::to_string(p) +
          "\" />\r\n"
          "\t\t\t\t\t\t\t<ParameterValue>\r\n\t\t\t\t\t\t\t\t<LomId Value=\"0\" />\r\n"
          "\t\t\t\t\t\t\t\t<Manual Value=\"" +
          std::to_string((random() % 100) / 100.0) +
          "\" />\r\n"
          "\t\t\t\t\t\t\t\t<MidiControllerRange>\r\n\t\t\t\t\t\t\t\t\t<Min Value=\"0\" />\r\n"
          "\t\t\t\t\t\t\t\t\t<Max Value=\"1\" />\r\n\t\t\t\t\t\t\t\t</MidiControllerRange>\r\n"
          "\t\t\t\t\t\t\t\t<AutomationTarget Id=\"" +
          std::to_string(event_id) +
          "\">\r\n"
          "\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\r\n\t\t\t\t\t\t\t\t</AutomationTarget>\r\n"
          "\t\t\t\t\t\t\t\t<ModulationTarget Id=\"" +
          std::to_string(event_id + 1) +
          "\">\r\n"
          "\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\r\n\t\t\t\t\t\t\t\t</ModulationTarget>\r\n"
          "\t\t\t\t\t\t\t</ParameterValue>\r\n\t\t\t\t\t\t</PluginFloatParameter>\r\n";
    }
    xml += "\t\t\t\t\t</ParameterList>\r\n\t\t\t\t</PluginDevice>\r\n";
    xml += "\t\t\t\t<AutomationEnvelopes>\r\n";
    for (int e = 0; e < 2; ++e) {
      xml += "\t\t\t\t\t<AutomationEnvelope Id=\"" + std::to_string(e) +
             "\">\r\n\t\t\t\t\t\t"
             "<EnvelopeTarget>\r\n\t\t\t\t\t\t\t<PointeeId Value=\"" +
             std::to_string(8000 + e) +
             "\" />\r\n\t\t\t\t\t\t</EnvelopeTarget>\r\n\t\t\t\t\t\t<Events>\r\n";
      for (int k = 0; k < 40; ++k)
        xml += "\t\t\t\t\t\t\t<FloatEvent Id=\"" + std::to_string(event_id++) + "\" Time=\"" +
               std::to_string(k / 4.0) + "\" Value=\"" + std::to_string(random() % 128) +
               "\" />\r\n";
      xml += "\t\t\t\t\t\t</Events>\r\n\t\t\t\t\t</AutomationEnvelope>\r\n";
    }
    xml += "\t\t\t\t</AutomationEnvelopes>\r\n\t\t\t</MidiTrack>\r\n";
    ++track;
  }
  return xml + "\t\t</Tracks>\r\n\t</LiveSet>\r\n</Ableton>\r\n";
}

}  // namespace bench
