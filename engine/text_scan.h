// Byte-level text scanning: fixed-pattern replacement and the Live set's Uid
// element; UTF-8 validation, which the programs use too, is in
// update_to_quelmira2.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// Replaces every occurrence of `from` in `data` by `to` (same length),
// scanning left to right so that occurrences never overlap. Returns where
// each one began.
std::vector<uint64_t> replace_all(std::string& data, std::string_view from, std::string_view to);

// Length in bytes of the white-space character at the start of `text`, or 0.
// White space is the 29 characters with bidirectional class WS, B or S or
// general category Zs.
size_t white_space_length(std::string_view text);

// Length of the Quelmira 1 Uid element at the start of `text`, or 0 when none
// starts there. It matches
//   <Uid>\s*<Fields.0\s+Value\s*=\s*"1448301649"\s*/>\s* ... <Fields.3 ...>\s*</Uid>
// with the source class ID's four numbers and \s as in white_space_length().
size_t match_source_uid(std::string_view text);

// The Quelmira 2 Uid element that replaces it: six lines joined by LF.
const std::string& target_uid_element();

// Replaces every source Uid element in `text` by the target one, left to
// right, so that occurrences never overlap. Returns the number replaced.
size_t replace_source_uids(std::string& text);

}  // namespace updateToQuelmira2
