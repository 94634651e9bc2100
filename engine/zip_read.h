// Reading ZIP archives (PKWARE APPNOTE) into a directory tree.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace updateToQuelmira2
