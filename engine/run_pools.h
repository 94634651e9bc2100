// What the projects of a run share, created with the run and freed at its
// end: the machine's hardware threads and the idle compressors.
#pragma once

#include "deflate_codec.h"
#include "thread_slots.h"

namespace updateToQuelmira2 {

struct RunPools {
  ThreadSlots threads;
  IdleCompressors compressors;
};

}  // namespace updateToQuelmira2
