#include "platform/memory.h"

#include <malloc.h>

namespace quorvane::platform {

void limit_memory_arenas() {
  // Two arenas: the UI thread and the workers rarely allocate at the same moment, and two keep
  // a burst of parses from queueing on one lock.
  mallopt(M_ARENA_MAX, 2);
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace quorvane::platform
