// Placeholders until the archive code lands; each throws.
#include "error.h"
#include "presets.h"
#include "scratch.h"
#include "zip_read.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

std::string make_scratch_dir() { throw Error("not implemented"); }
void remove_scratch_tree(const std::string&) { throw Error("not implemented"); }
void extract_archive(const ArchiveFile&, const std::string&) { throw Error("not implemented"); }
// A plain string argument selects this overload, because ArchiveFile is an aggregate with no
// implicit conversion from a string; a caller with a path must wrap it in ArchiveFile to reach the
// other one.
void extract_archive(std::string_view, const std::string&) { throw Error("not implemented"); }
void pack_tree(const std::string&, const std::string&) { throw Error("not implemented"); }
void update_vst_presets(const std::string&) { throw Error("not implemented"); }

}  // namespace updateToQuelmira2
