// return_freed_memory: jemalloc's purge of every arena, when the program runs on jemalloc.
#include "core/memory.h"

#include <cstddef>

// jemalloc's control interface, present only when the program is linked with it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace corvalen {

void return_freed_memory() {
  if (mallctl == nullptr) return;
  // "arena.<MALLCTL_ARENAS_ALL>.purge": every arena's unused dirty pages.
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

}  // namespace corvalen
