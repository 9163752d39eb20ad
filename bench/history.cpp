// History benchmark: a plain workspace holding 16 runs of 20,000-row payroll and subcontractor
// sources, then the run history listed by a fresh process, whose time and peak resident memory
// are printed (the building process's own peak would hide them).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/sources.h"
#include "io/files.h"
#include "storage/workspace.h"

using namespace corvalen;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int RUNS = 16;
constexpr std::size_t ROWS = 20000;

int list_history(const fs::path& folder) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto workspace = open_workspace(folder, {}, MissingFolder::Refuse);
  const double open_secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Json rows = workspace->history();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("opening the workspace: %.1f ms\n", open_secs * 1e3);
  // VmHWM belongs to this program's own address space; ru_maxrss would carry the parent's
  // high-water mark across the exec.
  long peak_kib = 0;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak_kib) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  std::printf("history of %zu runs: %.1f ms, peak %ld MiB (listing process)\n", rows.size(),
              secs * 1e3, peak_kib / 1024);
  return rows.size() == RUNS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list_history(argv[2]);

  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-history-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path folder = root / "workspace";
  {
    const auto workspace = open_workspace(folder, {}, MissingFolder::Create);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < RUNS; ++i) {
      // One more row each time, so that every run has its own snapshot.
      const fs::path payroll = root / ("payroll-" + std::to_string(i) + ".csv");
      const fs::path payments = root / ("payments-" + std::to_string(i) + ".csv");
      atomic_write(payroll, bench::payroll_csv(ROWS + static_cast<std::size_t>(i)));
      atomic_write(payments, bench::subcontractors_csv(ROWS));
      const Json config = bench::contract_config();
      workspace->calculate(config, {payroll}, {payments});
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("built %d runs of %zu rows per source in %.1f s; archive %.1f MiB\n", RUNS, ROWS,
                secs, static_cast<double>(fs::file_size(workspace->db_path())) / (1024.0 * 1024.0));
  }
  int status = 1;
  for (int round = 0; round < 3; ++round) {
    std::vector<char*> args = {argv[0], const_cast<char*>("--list"),
                               const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) break;
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
  }
  if (std::getenv("CORVALEN_BENCH_KEEP") == nullptr)
    fs::remove_all(root);
  else
    std::printf("kept %s\n", folder.c_str());
  std::fflush(stdout);
  return status;
}
