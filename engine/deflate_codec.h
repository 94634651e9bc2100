// libdeflate's compressor and decompressor as owned handles, the idle
// compressors that a run keeps, and how far deflate data can expand.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "error.h"

namespace updateToQuelmira2 {

// Deflate cannot expand one input byte into more than 1032 output bytes.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

struct LibdeflateFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, LibdeflateFree>;
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, LibdeflateFree>;

// A compressor at `level` (1..12). Throws NotEnoughMemory when out of memory.
inline CompressorPtr new_compressor(int level) {
  CompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw NotEnoughMemory("not enough memory for deflate");
  return compressor;
}

// Idle compressors, kept for the next piece (allocating one costs more than
// compressing a small file). Shared by a run's threads, not per thread:
// MinGW's emulated thread storage may free a thread's storage before the
// destructors registered in it run.
struct IdleCompressors {
  std::mutex mutex;
  std::vector<std::pair<int, CompressorPtr>> by_level;
};

// Throws NotEnoughMemory when out of memory.
inline DecompressorPtr new_decompressor() {
  DecompressorPtr decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) throw NotEnoughMemory("not enough memory for deflate");
  return decompressor;
}

}  // namespace updateToQuelmira2
