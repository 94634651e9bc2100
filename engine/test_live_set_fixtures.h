// Live sets for the tests that run whole conversions: Quelmira 1's UID as
// Live writes it, gzipped by the system's gzip.
#pragma once

#include <string>

#include "test_support.h"

namespace updateToQuelmira2 {

inline constexpr const char* kQuelmira1Uid =
    "<Uid><Fields.0 Value=\"1448301649\" /><Fields.1 Value=\"1683126134\" />"
    "<Fields.2 Value=\"1936994911\" /><Fields.3 Value=\"1718185061\" /></Uid>";

// A set naming Quelmira 1 `uids` times.
inline void write_live_set(const std::string& path, int uids) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><Devices>";
  for (int i = 0; i < uids; ++i) xml += kQuelmira1Uid;
  put_file(path, system_gzip(xml + "</Devices></Ableton>\n", "-n"));
}

}  // namespace updateToQuelmira2
