// The VST3 class IDs of Quelmira 1 (source) and Quelmira 2 (target), and the
// three text forms in which host projects and presets store them.
#pragma once

#include <array>
#include <string>

namespace updateToQuelmira2 {

using ClassId = std::array<unsigned char, 16>;

// "VSTQdRwvst2_file"
inline constexpr ClassId kSourceClassId = {'V', 'S', 'T', 'Q', 'd', 'R', 'w', 'v',
                                           's', 't', '2', '_', 'f', 'i', 'l', 'e'};
// "VSTQdRwquelmira" and a zero byte
inline constexpr ClassId kTargetClassId = {'V', 'S', 'T', 'Q', 'd', 'R', 'w', 'q',
                                           'u', 'e', 'l', 'm', 'i', 'r', 'a', 0};

// 32 upper-case hex digits, e.g. "56535451645277767374325F66696C65".
std::string hex_form(const ClassId& id);
// The hex form grouped 8-4-4-4-12 with hyphens.
std::string dashed_form(const ClassId& id);
// Number i (0..3): bytes 4i..4i+3 as a big-endian unsigned integer, in decimal.
std::string uid_field(const ClassId& id, int i);

}  // namespace updateToQuelmira2
