// ZIP record layouts (PKWARE APPNOTE 4.3) shared by the reader and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
inline constexpr uint16_t kFlagUtf8Name = 1 << 11;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;

inline uint16_t read_le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | u[1] << 8);
}

inline uint32_t read_le32(const char* p) {
  return read_le16(p) | static_cast<uint32_t>(read_le16(p + 2)) << 16;
}

inline uint64_t read_le64(const char* p) {
  return read_le32(p) | static_cast<uint64_t>(read_le32(p + 4)) << 32;
}

inline void append_le16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

inline void append_le32(std::string& out, uint32_t v) {
  append_le16(out, static_cast<uint16_t>(v));
  append_le16(out, static_cast<uint16_t>(v >> 16));
}

inline void append_le64(std::string& out, uint64_t v) {
  append_le32(out, static_cast<uint32_t>(v));
  append_le32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace updateToQuelmira2
