// ZIP record layouts (PKWARE APPNOTE 4.3) shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_order.h"
#include "zip_names.h"

namespace updateToQuelmira2 {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kMaxCommentSize = 65535;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;

inline constexpr uint16_t kFlagEncrypted = 1 << 0;

// External attributes as MS-DOS and Windows hosts write them.
inline constexpr uint32_t kDosDirectoryAttribute = 0x10;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;

// Entries are given to the writer in pieces of at most this size, each
// deflated on its own (deflate_piece()), so that memory does not grow with
// an entry and pieces can be deflated side by side; a copy read back is
// decoded in pieces as small.
inline constexpr uint64_t kPieceSize = 1 << 20;

// An entry as the writer packed it and as the reader finds it again.
struct PackedEntry {
  std::string name;  // decoded up to its first NUL, as messages name it
  ZipName recorded;
  uint64_t size = 0;
  uint32_t crc = 0;  // CRC-32 of its content
  bool operator==(const PackedEntry&) const = default;
};

}  // namespace updateToQuelmira2
