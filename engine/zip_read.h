// Reading ZIP archives (PKWARE APPNOTE) into a directory tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updateToQuelmira2 {

// An archive stored in a file.
struct ArchiveFile {
  std::string path;
};

// Writes every entry of the archive below `target_dir` (an existing
// directory). The archive may follow other bytes, with offsets counting from
// its own first byte or from the source's; nothing before the source's first
// byte is read. Entry names are made safe so that nothing lands outside
// `target_dir`. Throws Error at the first failure; what was written before
// it stays.
void extract_archive(const ArchiveFile& source, const std::string& target_dir);
void extract_archive(std::string_view source, const std::string& target_dir);

// The path components below the target directory at which an entry named
// `name` is written: the name ends at its first NUL; "/" and backslash separate;
// a leading drive or network share, empty components, "." and ".." are
// dropped; characters Windows forbids become "_"; trailing dots and spaces
// are removed, and components left empty dropped.
std::vector<std::string> safe_name_components(std::string_view name);

}  // namespace updateToQuelmira2
