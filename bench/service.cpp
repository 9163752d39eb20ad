// Benchmark of the whole calculation service on 100,000-row payroll and subcontractor sources:
// archive, import, evaluate, store, commit and export into a plain archive, then replay the run.
// Each phase runs in its own child process, so its wall time and peak memory are its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "storage/service.h"
#include "support/sources.h"

namespace fs = std::filesystem;
using corvalen::Json;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `phase` in a child process; prints its wall time and peak resident memory.
template <typename Phase>
bool measure(const std::string& label, Phase phase) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      phase();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", label.c_str(), e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("%-28s %8.3f s   peak %7.1f MiB%s\n", label.c_str(), seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0, ok ? "" : "   FAILED");
  return ok;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("corvalen-bench-service-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path contract = root / "contract.json";
  write_file(contract, corvalen::canonical(corvalen::bench::contract_config()));
  write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());
  write_file(root / "payroll.xlsx", corvalen::bench::payroll_xlsx());
  write_file(root / "subcontractors.xlsx", corvalen::bench::subcontractors_xlsx());
  std::printf("sources: %zu data rows each; payroll.csv %ju bytes, payroll.xlsx %ju bytes\n",
              corvalen::bench::SOURCE_ROWS, static_cast<std::uintmax_t>(fs::file_size(root / "payroll.csv")),
              static_cast<std::uintmax_t>(fs::file_size(root / "payroll.xlsx")));

  bool ok = true;
  for (const std::string format : {"csv", "xlsx"}) {
    const fs::path db = root / ("ledger-" + format + ".sqlite");
    const fs::path id_file = root / ("run-id-" + format);
    ok &= measure("run (" + format + ")", [&] {
      const Json package = corvalen::run(contract, {root / ("payroll." + format)},
                                         {root / ("subcontractors." + format)}, db,
                                         root / ("reports-" + format));
      write_file(id_file, package["compliance_summary"]["run_id"].get<std::string>());
      std::fprintf(stderr, "status %s\n",
                   package["compliance_summary"]["status"].get<std::string>().c_str());
    });
    const std::string run_id = read_file(id_file);
    ok &= measure("replay (" + format + ")", [&] { corvalen::replay(db, run_id); });
    std::printf("archive (%s): %.1f MiB\n", format.c_str(),
                static_cast<double>(fs::file_size(db)) / (1024.0 * 1024.0));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
