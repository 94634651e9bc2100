#include "tcl_text.h"

#include <tcl.h>

namespace updateToQuelmira2 {

namespace {

using EncodingFunction = char* (*)(Tcl_Encoding, const char*, int, Tcl_DString*);

std::string convert(EncodingFunction conversion, std::string_view text) {
  static const Tcl_Encoding utf8 = [] {
    // Creating an interpreter sets up Tcl's encodings, even in a program
    // that has not called Tcl_FindExecutable.
    Tcl_DeleteInterp(Tcl_CreateInterp());
    return Tcl_GetEncoding(nullptr, "utf-8");
  }();
  Tcl_DString converted;
  conversion(utf8, text.data(), static_cast<int>(text.size()), &converted);
  std::string result(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return result;
}

}  // namespace

std::string to_tcl(std::string_view utf8) { return convert(Tcl_ExternalToUtfDString, utf8); }

std::string from_tcl(std::string_view tcl) { return convert(Tcl_UtfToExternalDString, tcl); }

}  // namespace updateToQuelmira2
