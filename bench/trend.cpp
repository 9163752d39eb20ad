// Trend benchmark: a plain workspace holding 12 runs of 100,000-row payroll and subcontractor
// sources, one per reporting month, then the contract's trend (and, for comparison, its history)
// listed by a fresh process, whose times and peak resident memory are printed.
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
#include "storage/sqlite.h"
#include "storage/workspace.h"

using namespace corvalen;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int RUNS = 12;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_mib() {
  long peak_kib = 0;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak_kib) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  return peak_kib / 1024;
}

int list_trend(const fs::path& folder) {
  const std::string contract_id = bench::contract_config()["contract_id"];
  auto t0 = std::chrono::steady_clock::now();
  const auto workspace = open_workspace(folder, {}, MissingFolder::Refuse);
  const Json rows = workspace->trend(contract_id);
  const double trend_secs = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const Json history = workspace->history(contract_id);
  const double history_secs = seconds_since(t0);
  std::printf("trend of %zu runs: %.1f ms; history: %.1f ms; peak %ld MiB (listing process)\n",
              rows.size(), trend_secs * 1e3, history_secs * 1e3, peak_mib());
  return rows.size() == RUNS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list_trend(argv[2]);

  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-trend-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path folder = root / "workspace";
  {
    const auto workspace = open_workspace(folder, {}, MissingFolder::Create);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < RUNS; ++i) {
      // One row fewer each time, so that every run has its own snapshot.
      const std::size_t rows = bench::SOURCE_ROWS - static_cast<std::size_t>(i);
      const fs::path payroll = root / ("payroll-" + std::to_string(i) + ".csv");
      const fs::path payments = root / ("payments-" + std::to_string(i) + ".csv");
      atomic_write(payroll, bench::payroll_csv(rows));
      atomic_write(payments, bench::subcontractors_csv(rows));
      workspace->calculate(bench::contract_config(), {payroll}, {payments});
      fs::remove(payroll);
      fs::remove(payments);
    }
    std::printf("built %d runs of up to %zu rows per source in %.1f s; archive %.1f MiB\n", RUNS,
                bench::SOURCE_ROWS, seconds_since(t0),
                static_cast<double>(fs::file_size(workspace->db_path())) / (1024.0 * 1024.0));
    // The generated sources all fall in one month; the runs are spread over the twelve months of
    // a compliance year afterwards, which changes nothing that the trend reads per run.
    Connection db(workspace->db_path());
    Statement runs(db, "SELECT id FROM runs ORDER BY created_at");
    std::vector<std::string> ids;
    while (runs.step()) ids.push_back(runs.column_text(0));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const int month = static_cast<int>((8 + i) % 12) + 1;  // 2025-09 ... 2026-08
      const std::string text = std::string(month >= 9 ? "2025-" : "2026-") +
                               (month < 10 ? "0" : "") + std::to_string(month);
      Statement update(db, "UPDATE runs SET month = ? WHERE id = ?");
      update.bind_text(1, text).bind_text(2, ids[i]).run();
    }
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
