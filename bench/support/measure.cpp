/*
 * Runs a benchmark phase in a forked child and reports its cost, with plain file helpers beside
 * it. The parent flushes, syncs, starts the clock and forks; the child runs the phase and leaves
 * only an exit code, while the parent takes peak memory from the child's resource usage. Memory
 * the phase changes is therefore lost to the caller, and results must go through files.
 */
#include "support/measure.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace corvalen::bench {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double measure(const std::string& label, const std::function<void()>& phase, int label_width) {
  // Text still buffered here would be copied into the child by the fork and printed twice.
  std::fflush(stdout);
  // What earlier phases wrote reaches the disk first, so that no phase pays for another's
  // write-back.
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      phase();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", label.c_str(), e.what());
      _exit(1);
    }
    // What the phase printed, before the exit that skips the buffers.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal, such as one out of memory, counts as failed too.
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Linux gives ru_maxrss in KiB, so 204800 prints as 200.0 MiB.
  std::printf("%-*s %8.3f s   peak %7.1f MiB%s\n", label_width, label.c_str(), seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0, ok ? "" : "   FAILED");
  return ok ? seconds : -1.0;
}

}  // namespace corvalen::bench
