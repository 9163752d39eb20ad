// Benchmark of a contract's whole life at the largest month: a workspace of twelve monthly runs of
// two 99,999-row sources each, built once, then every operation on it measured, plain and
// protected: a run into the full workspace, the history, the summaries, replay of the oldest
// run, its export to a folder, backup and restore (beside the floor of backup: zlib at the level
// backups use, over the same ledger bytes). Each operation runs in a child process of its own, so
// its wall time and peak memory are its own. "bench_lifetime N" builds N months instead of 12;
// "bench_lifetime N plain" measures the plain workspace only.
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/store.h"
#include "storage/workspace.h"
#include "support/measure.h"
#include "support/sources.h"
#include "support/zlib_floor.h"

namespace fs = std::filesystem;
using corvalen::Json;
using corvalen::Secret;
using corvalen::bench::measure;
using corvalen::bench::read_file;
using corvalen::bench::write_file;
using corvalen::bench::zlib_floor;

namespace {

// The contract of month `k`: the same sources make a different run each month.
Json month_contract(int k) {
  Json config = corvalen::bench::contract_config();
  config["applicability_evidence"] = "Monthly evidence file " + std::to_string(k + 1);
  return config;
}

double gib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1u << 30); }

std::uintmax_t tree_bytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// Every operation on one workspace kind: `open` gives the workspace.
void operations(const std::string& kind, const fs::path& root,
                const std::function<std::shared_ptr<corvalen::WorkspaceBase>()>& open,
                const std::vector<std::string>& run_ids, const Secret* backup_passphrase) {
  const fs::path payroll = root / "payroll.csv";
  const fs::path payments = root / "subcontractors.csv";
  measure(kind + ": run into the full workspace", [&] {
    const std::string summary = open()->calculate_text(month_contract(1000), {payroll}, {payments},
                                                       corvalen::RunKeeps::summary);
    if (summary.empty()) throw corvalen::Error("no summary");
  });
  measure(kind + ": package tree of the oldest run", [&] {
    Json package = open()->package(run_ids.front());
    corvalen::release(package);
  });
  measure(kind + ": view of the oldest run (summary, exceptions, report)", [&] {
    const Json view = open()->package_members(
        run_ids.front(), {"compliance_summary", "exceptions", "monthly_report", "reconciliation"});
    if (!view.contains("compliance_summary")) throw corvalen::Error("no summary");
  });
  measure(kind + ": history", [&] {
    const Json history = open()->history();
    if (history.size() < run_ids.size()) throw corvalen::Error("runs missing from the history");
  });
  measure(kind + ": summary of the oldest run", [&] {
    if (open()->summary_text(run_ids.front()).empty()) throw corvalen::Error("no summary");
  });
  measure(kind + ": replay of the oldest run (as the CLI prints it)", [&] {
    if (open()->replay_text(run_ids.front()).empty()) throw corvalen::Error("no package text");
  });
  measure(kind + ": export of the oldest run", [&] {
    fs::remove_all(root / "export");
    open()->export_run(run_ids.front(), root / "export");
  });
  fs::remove_all(root / "export");
  const std::string extension = open()->backup_extension();
  const fs::path backup = root / ("backup" + extension);
  measure(kind + ": backup", [&] { open()->backup(backup, backup_passphrase); });
  std::printf("  backup file: %.3f GiB\n", gib(fs::file_size(backup)));
  measure(kind + ": restore", [&] {
    corvalen::restore_workspace(backup, root / "restored", backup_passphrase, nullptr);
  });
  std::printf("  restored workspace: %.2f GiB\n", gib(tree_bytes(root / "restored")));
  fs::remove_all(root / "restored");
  fs::remove(backup);
}

}  // namespace

int main(int argc, char** argv) {
  const int months = argc > 1 ? std::stoi(argv[1]) : 12;
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-lifetime-" + std::to_string(getpid()));
  fs::create_directories(root);
  write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());
  std::printf("sources: %zu data rows each, %d months; %u cores\n", corvalen::bench::SOURCE_ROWS,
              months, std::thread::hardware_concurrency());
  const fs::path folder = root / "plain";
  { corvalen::Workspace create(folder); }
  std::vector<std::string> run_ids;
  for (int k = 0; k < months; ++k) {
    measure("month " + std::to_string(k + 1) + ": run", [&] {
      corvalen::Workspace ws(folder);
      // As `run --workspace --summary` runs it: the package is never built.
      const Json summary = corvalen::load_json(
          ws.calculate_text(month_contract(k), {root / "payroll.csv"},
                            {root / "subcontractors.csv"}, corvalen::RunKeeps::summary),
          true);
      write_file(root / "run-id", summary["run_id"].get<std::string>());
    });
    run_ids.push_back(read_file(root / "run-id"));
  }
  const fs::path ledger = folder / corvalen::DEFAULT_DATABASE_NAME;
  std::printf("plain workspace: %.2f GiB ledger\n", gib(fs::file_size(ledger)));
  measure("plain: history, index dropped (rebuilt)", [&] {
    {
      corvalen::Connection db(ledger, corvalen::OpenMode::read_write);
      corvalen::drop_run_summaries(db);
    }
    corvalen::Workspace(folder).history();
  });
  measure("backup floor: zlib level 1 over the ledger", [&] { zlib_floor(ledger, 1); });
  operations(
      "plain", root, [&] { return std::make_shared<corvalen::Workspace>(folder); }, run_ids,
      nullptr);

  // "bench_lifetime N plain" stops here.
  if (argc > 2 && std::string(argv[2]) == "plain") {
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
  }
  const Secret passphrase("a long workspace passphrase for the benchmark");
  const Secret backup_passphrase("a long backup passphrase for the benchmark");
  const fs::path protected_folder = root / "protected";
  measure("protected: migrate the plain workspace",
          [&] { corvalen::migrate_workspace(folder, protected_folder, passphrase); });
  fs::remove_all(folder);
  operations(
      "protected", root,
      [&] { return std::make_shared<corvalen::ProtectedWorkspace>(protected_folder, &passphrase); },
      run_ids, &backup_passphrase);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
