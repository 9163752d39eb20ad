// Benchmark of what a protected archive adds to a run: the key derivation of opening it and the
// encryption of its pages. The same 100,000-row payroll and subcontractor sources (CSV, then
// XLSX) are run into a plain and into a protected archive, and replayed from both; beside them,
// opening each kind of archive alone, and a whole calculation through each kind of workspace
// (which opens its archive more than once). Each phase runs in its own child process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/json.h"
#include "storage/encrypted.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/workspace.h"
#include "support/measure.h"
#include "support/sources.h"

namespace fs = std::filesystem;
using corvalen::Json;
using corvalen::bench::read_file;
using corvalen::bench::write_file;

namespace {

// Its labels are longer than the other benchmarks'.
double measure(const std::string& label, const std::function<void()>& phase) {
  return corvalen::bench::measure(label, phase, 36);
}

const corvalen::Secret PASSPHRASE("benchmark passphrase of the protected archive");

// The best of five openings of an archive with its history read, in seconds.
double open_seconds(const fs::path& db, const corvalen::Secret* passphrase) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    corvalen::Store store(db, {}, passphrase);
    store.history(std::nullopt);
    store.close();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-protected-" + std::to_string(getpid()));
  fs::create_directories(root);
  const Json config = corvalen::bench::contract_config();
  const fs::path contract = root / "contract.json";
  write_file(contract, corvalen::canonical(config));
  write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());
  write_file(root / "payroll.xlsx", corvalen::bench::payroll_xlsx());
  write_file(root / "subcontractors.xlsx", corvalen::bench::subcontractors_xlsx());
  std::printf("sources: %zu data rows each\n", corvalen::bench::SOURCE_ROWS);

  bool ok = true;
  for (const std::string format : {"csv", "xlsx"}) {
    const fs::path plain = root / ("plain-" + format + ".sqlite");
    const fs::path sealed = root / ("protected-" + format + ".sqlite");
    const fs::path id_file = root / ("run-id-" + format);
    double seconds[2][2] = {};
    for (int kind = 0; kind < 2; ++kind) {
      const corvalen::Secret* passphrase = kind == 0 ? nullptr : &PASSPHRASE;
      const fs::path& db = kind == 0 ? plain : sealed;
      const std::string name = kind == 0 ? "plain" : "protected";
      seconds[kind][0] = measure("run (" + format + ", " + name + ")", [&] {
        const Json package =
            corvalen::run(contract, {root / ("payroll." + format)},
                          {root / ("subcontractors." + format)}, db, std::nullopt, {}, passphrase);
        write_file(id_file, package["compliance_summary"]["run_id"].get<std::string>());
      });
      const std::string run_id = read_file(id_file);
      seconds[kind][1] = measure("replay (" + format + ", " + name + ")",
                                 [&] { corvalen::replay(db, run_id, std::nullopt, passphrase); });
      ok &= seconds[kind][0] >= 0 && seconds[kind][1] >= 0;
    }
    if (ok) {
      std::printf("protected / plain (%s): run %.2f (+%.3f s), replay %.2f (+%.3f s)\n",
                  format.c_str(), seconds[1][0] / seconds[0][0], seconds[1][0] - seconds[0][0],
                  seconds[1][1] / seconds[0][1], seconds[1][1] - seconds[0][1]);
      const double plain_open = open_seconds(plain, nullptr);
      const double sealed_open = open_seconds(sealed, &PASSPHRASE);
      std::printf(
          "opening the archive (%s, %.0f MiB): plain %.4f s, protected %.4f s "
          "(key derivation and every page's authentication check)\n",
          format.c_str(), static_cast<double>(fs::file_size(sealed)) / (1024.0 * 1024.0),
          plain_open, sealed_open);
    }
  }

  // Opening an empty archive of each kind: for the protected one, its key derivation alone.
  {
    const fs::path plain = root / "empty-plain.sqlite";
    const fs::path sealed = root / "empty-protected.sqlite";
    { corvalen::Store store(plain); }
    { corvalen::Store store(sealed, {}, &PASSPHRASE); }
    std::printf("opening an empty archive: plain %.4f s, protected %.4f s (key derivation)\n",
                open_seconds(plain, nullptr), open_seconds(sealed, &PASSPHRASE));
  }

  // Whole calculations through the workspaces; the plain one also keeps its report copy.
  const fs::path plain_ws = root / "plain-workspace";
  const fs::path sealed_ws = root / "protected-workspace";
  corvalen::create_protected_workspace(sealed_ws, PASSPHRASE);
  const double plain_calc = measure("workspace calculate (csv, plain)", [&] {
    corvalen::Workspace(plain_ws).calculate(config, {root / "payroll.csv"},
                                            {root / "subcontractors.csv"});
  });
  const double sealed_calc = measure("workspace calculate (csv, protected)", [&] {
    corvalen::ProtectedWorkspace(sealed_ws, PASSPHRASE)
        .calculate(config, {root / "payroll.csv"}, {root / "subcontractors.csv"});
  });
  ok &= plain_calc >= 0 && sealed_calc >= 0;
  if (ok) {
    std::printf("protected / plain workspace calculate: %.2f (+%.3f s)\n", sealed_calc / plain_calc,
                sealed_calc - plain_calc);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
