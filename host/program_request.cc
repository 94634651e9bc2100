/*
 * Tells a lone option word from paths to convert, and supplies the version text.
 */
#include <string>
#include <vector>

#include "host_services.h"
#include "program_version.h"

namespace updateToQuelmira2 {

const char* program_version() { return PROGRAM_VERSION_TEXT; }

Request request_of(const std::vector<std::string>& args) {
  // The size test comes first, so args[0] is read only when it exists; "--help" beside another
  // argument gives kConvert.
  if (args.size() != 1 || path_exists(args[0])) return Request::kConvert;
  const std::string& word = args[0];
  if (word == "--version") return Request::kVersion;
#ifdef _WIN32
  if (word == "/?") return Request::kHelp;
#endif
  return word == "--help" || word == "-h" ? Request::kHelp : Request::kConvert;
}

}  // namespace updateToQuelmira2
