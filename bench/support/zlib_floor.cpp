/*
 * Compresses one file with zlib on a single thread and throws the output away, keeping only byte
 * counts and the elapsed time. Input is read in blocks of 1 MiB, and each block is drained through
 * one reused output buffer before the next is read. The time includes reading the file.
 */
#include "support/zlib_floor.h"

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace corvalen::bench {

double zlib_floor(const std::filesystem::path& file, int level) {
  std::ifstream in(file, std::ios::binary);
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> input(1 << 20), output(1 << 20);
  std::uintmax_t read = 0, written = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    const auto got = static_cast<uInt>(in.gcount());
    read += got;
    z.next_in = input.data();
    z.avail_in = got;
    // Only an empty read ends the stream: a 2.5 MiB file gives blocks of 1, 1 and 0.5 MiB, then a
    // fourth pass with no input that finishes it.
    const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // A completely filled output buffer may mean that more is pending, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      rc = deflate(&z, flush);
      written += output.size() - z.avail_out;
    } while (z.avail_out == 0);
    if (flush == Z_FINISH || rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto mib = [](std::uintmax_t bytes) { return static_cast<double>(bytes) / (1u << 20); };
  std::printf("  zlib level %d: %.1f MiB -> %.1f MiB (ratio %.1f) in %.2f s\n", level, mib(read),
              mib(written), static_cast<double>(read) / static_cast<double>(written), seconds);
  return seconds;
}

}  // namespace corvalen::bench
