// Deflate on several cores: pieces of the input are compressed independently
// with libdeflate and their raw streams joined into one stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// Where a raw deflate stream's last block begins and where the stream ends,
// in bits from its first byte. Returns false for a damaged stream.
bool find_final_block(std::string_view stream, size_t& final_header_bit, size_t& end_bit);

// A raw deflate stream of `data` at `level`, compressed in `pieces` pieces
// on as many threads (1 gives libdeflate's own single stream). Each piece
// after the first starts without the previous piece's window, which costs a
// few bytes of compression. Throws Error when out of memory.
std::string deflate_in_pieces(std::string_view data, int level, size_t pieces);

}  // namespace updateToQuelmira2
