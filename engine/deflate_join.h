// Deflate on several cores: pieces of the input are compressed independently
// with libdeflate and their raw streams joined into one stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "run_pools.h"

namespace updateToQuelmira2 {

// Where a raw deflate stream's last block begins and where the stream ends,
// in bits from its first byte.
struct FinalBlock {
  size_t header_bit = 0;
  size_t end_bit = 0;
};
// Nothing for a damaged stream.
std::optional<FinalBlock> find_final_block(std::string_view stream);

// One piece of a raw deflate stream: `data` deflated at `level` on its own,
// without the previous piece's window, or stored when samples of it do not
// compress, by a compressor of `idle`. The last piece ends the stream; any
// other ends on a byte boundary, so that the next piece follows it as it is.
// Throws Error when out of memory.
std::string deflate_piece(IdleCompressors& idle, std::string_view data, int level, bool last);
// The same, appended to `out`; `in_place`, compressed in `out`'s own room,
// which it is first grown by the compressor's bound.
void deflate_piece_into(std::string& out, IdleCompressors& idle, std::string_view data, int level,
                        bool last, bool in_place);
// The most that deflate_piece() makes of `size` bytes.
size_t deflated_bound(size_t size);

// A raw deflate stream of `data` at `level`, compressed in `pieces` equal
// pieces on the threads of `pools` that are free (1 gives libdeflate's own
// single stream). The bytes depend on `pieces` only, never on the threads.
// Each piece after the first costs a few bytes of compression. Throws Error
// when out of memory.
std::string deflate_in_pieces(RunPools& pools, std::string_view data, int level, size_t pieces);

}  // namespace updateToQuelmira2
