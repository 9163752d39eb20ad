// Benchmark of concurrent runs into one archive: three processes start a 60,000-row run each at
// the same moment (the same contract and subcontractor workbook, each its own payroll workbook),
// while a fourth process probes the archive's write lock every two milliseconds. Prints each
// run's wall time and how often it was evaluated, and the longest stretch in which the write lock
// could not be taken. Runs hold the lock only to store what they evaluated, so that no run waits
// out the 5,000 ms busy time-out of another.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/progress.h"
#include "storage/service.h"
#include "storage/sqlite.h"
#include "support/measure.h"
#include "support/sources.h"

namespace fs = std::filesystem;
using corvalen::Json;
using corvalen::bench::measure;
using corvalen::bench::read_file;
using corvalen::bench::write_file;

namespace {

constexpr std::size_t ROWS = 60000;
constexpr int RUNS = 3;

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Probes the write lock until `stop` exists: BEGIN IMMEDIATE without waiting, and ROLLBACK at
// once when it succeeds. Writes the longest stretch of refusals (seconds) and their count.
void probe(const fs::path& db_path, const fs::path& stop, const fs::path& result) {
  while (!fs::exists(db_path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  corvalen::Connection db(db_path, corvalen::OpenMode::read_write);
  sqlite3_busy_timeout(db.handle(), 0);
  double longest = 0;
  long refusals = 0;
  std::optional<std::chrono::steady_clock::time_point> refused_since;
  while (!fs::exists(stop)) {
    const auto now = std::chrono::steady_clock::now();
    const int rc = sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      if (refused_since) longest = std::max(longest, since(*refused_since));
      refused_since.reset();
    } else {
      ++refusals;
      if (!refused_since) refused_since = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (refused_since) longest = std::max(longest, since(*refused_since));
  write_file(result, std::to_string(longest) + " " + std::to_string(refusals));
}

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-concurrent-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path contract = root / "contract.json";
  write_file(contract, corvalen::canonical(corvalen::bench::contract_config()));
  write_file(root / "subcontractors.xlsx", corvalen::bench::subcontractors_xlsx(ROWS));
  for (int k = 0; k < RUNS; ++k) {
    // Each run its own payroll: one row fewer per run makes the bytes differ.
    write_file(root / ("payroll-" + std::to_string(k) + ".xlsx"),
               corvalen::bench::payroll_xlsx(ROWS - static_cast<std::size_t>(k)));
  }
  const fs::path db = root / "ledger.sqlite";
  { corvalen::Store store(db); }  // the archive exists before the runs start
  std::printf(
      "%d concurrent runs of %zu payroll and %zu subcontractor rows (XLSX) into one archive\n",
      RUNS, ROWS, ROWS);

  std::fflush(stdout);  // the children would print what is still buffered again
  const fs::path stop = root / "stop";
  const fs::path probe_result = root / "probe";
  const pid_t prober = fork();
  if (prober == 0) {
    probe(db, stop, probe_result);
    _exit(0);
  }

  int start[2];
  if (pipe(start) != 0) return 1;
  std::vector<pid_t> children;
  for (int k = 0; k < RUNS; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char c;
      (void)!read(start[0], &c, 1);
      const auto begun = std::chrono::steady_clock::now();
      int evaluations = 0;
      try {
        corvalen::ProgressScope scope([&](std::string_view phase, std::uint64_t) {
          if (phase == "Calculating") ++evaluations;
        });
        corvalen::run(contract, {root / ("payroll-" + std::to_string(k) + ".xlsx")},
                      {root / "subcontractors.xlsx"}, db);
      } catch (const std::exception& e) {
        std::printf("run %d FAILED after %.3f s: %s\n", k, since(begun), e.what());
        std::fflush(stdout);
        _exit(1);
      }
      std::printf("run %d  %8.3f s   evaluated %d time(s)\n", k, since(begun), evaluations);
      std::fflush(stdout);
      _exit(0);
    }
    children.push_back(pid);
  }
  std::fflush(stdout);
  close(start[0]);
  const auto begun = std::chrono::steady_clock::now();
  close(start[1]);
  bool ok = true;
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok &= WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double all = since(begun);
  write_file(stop, "");
  int status = 0;
  waitpid(prober, &status, 0);
  double longest = -1;
  long refusals = 0;
  if (std::sscanf(read_file(probe_result).c_str(), "%lf %ld", &longest, &refusals) != 2) ok = false;
  std::printf("all %d runs done in %.3f s%s\n", RUNS, all, ok ? "" : "  (a run FAILED)");
  std::printf("write lock: longest stretch held %.3f s (probe refused %ld times, every 2 ms)\n",
              longest, refusals);
  std::printf("runs stored: %zu\n", corvalen::archived_history(db).size());
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
