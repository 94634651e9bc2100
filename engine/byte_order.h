// Little-endian integers, as ZIP and gzip records store them.
#pragma once

#include <cstdint>
#include <string>

namespace updateToQuelmira2 {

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
