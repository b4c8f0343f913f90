#include "platform/memory.h"

namespace quorvane::platform {

void limit_memory_arenas() {
  // The Windows heap has no per-thread arenas to limit.
}

void release_free_memory() {
  // The Windows heap decommits free pages by itself.
}

}  // namespace quorvane::platform
