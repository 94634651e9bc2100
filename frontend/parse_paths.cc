#include "parse_paths.h"

#include <tcl.h>

#include "tcl_text.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

// Only a failed split needs an interpreter, to hold its message.
std::string list_error(const std::string& list) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  int count;
  const char** elements;
  if (Tcl_SplitList(interp, list.c_str(), &count, &elements) == TCL_OK)
    Tcl_Free(reinterpret_cast<char*>(elements));
  std::string message = from_tcl(Tcl_GetStringResult(interp));
  Tcl_DeleteInterp(interp);
  return message;
}

}  // namespace

std::vector<std::string> parse_paths(std::string_view path_string) {
  const std::string list = to_tcl(path_string);
  int count;
  const char** elements;
  if (Tcl_SplitList(nullptr, list.c_str(), &count, &elements) != TCL_OK)
    throw Error(list_error(list));
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(from_tcl(elements[i]));
  Tcl_Free(reinterpret_cast<char*>(elements));
  return paths;
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> elements;
  for (const std::string& path : paths) elements.push_back(to_tcl(path));
  std::vector<const char*> argv;
  for (const std::string& element : elements) argv.push_back(element.c_str());
  char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
  std::string list = from_tcl(merged);
  Tcl_Free(merged);
  return list;
}

}  // namespace updateToQuelmira2
