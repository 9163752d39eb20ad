// What the allocator holds on to: freed memory it keeps for reuse.
#pragma once

namespace corvalen {

// Hands the pages of freed memory back to the system now. The allocator otherwise keeps them for
// a few seconds for reuse, which a phase that freed a large tree does not need before the next
// phase makes large allocations of its own. Does nothing under an allocator that returns pages
// by itself.
void return_freed_memory();

}  // namespace corvalen
