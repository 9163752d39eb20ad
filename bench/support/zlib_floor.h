// zlib alone over a file's bytes: the floor of any step whose time is one thread's deflate.
#pragma once

#include <filesystem>

namespace corvalen::bench {

// Deflates the bytes of `file` (raw deflate, as ZIP members hold it) at `level` on one thread,
// prints the sizes, the ratio and the time, and returns the seconds.
double zlib_floor(const std::filesystem::path& file, int level);

}  // namespace corvalen::bench
