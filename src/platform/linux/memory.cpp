#include "platform/memory.h"

#include <malloc.h>

namespace quorvane::platform {

void limit_memory_arenas() {
  // One arena: a second one for the workers kept its own free pages and slack resident between
  // refreshes (about 0.5 MB), while the parses' allocations are too brief to queue measurably
  // on the one lock.
  mallopt(M_ARENA_MAX, 1);
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace quorvane::platform
