#pragma once

namespace quorvane::platform {

// Called once at start-up, before any thread starts: keeps the heap from growing one arena per
// thread. The worker threads allocate briefly (a page, its parse) and free again; with an arena
// each, every arena keeps the peak of its own thread as resident memory.
void limit_memory_arenas();

// Gives the heap's free pages back to the system: after a burst of work (a full refresh parses
// every page at once) the freed memory would otherwise stay resident until reused.
void release_free_memory();

}  // namespace quorvane::platform
