// The sizes of the documents one run of two full 100,000-row sources writes (the report package's
// files and the snapshot), beside the largest document of each kind Corvalen reads: the figures
// behind the read limits.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/limits.h"
#include "storage/service.h"
#include "storage/store.h"
#include "support/measure.h"
#include "support/sources.h"

namespace fs = std::filesystem;

namespace {

// Takes bytes and divides in floating point, so a small file shows as a fraction instead of being
// cut to zero.
double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

int main() {
  // The process id in the name keeps two benchmarks running at once out of each other's files.
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-sizes-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path contract = root / "contract.json";
  corvalen::bench::write_file(contract, corvalen::canonical(corvalen::bench::contract_config()));
  corvalen::bench::write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  corvalen::bench::write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());
  const fs::path db = root / "ledger.sqlite";
  const fs::path out = root / "package";
  std::string run_id;
  {
    // One call both archives the run in `db` and writes the package to `out`, the two places
    // measured below. Only the run id is copied out, so the large document is freed at the end of
    // the block.
    corvalen::Json package =
        corvalen::run(contract, {root / "payroll.csv"}, {root / "subcontractors.csv"}, db, out);
    run_id = package["compliance_summary"]["run_id"].get<std::string>();
  }
  std::printf("sources: %zu data rows each (payroll.csv %.1f MiB, subcontractors.csv %.1f MiB)\n",
              corvalen::bench::SOURCE_ROWS, mib(fs::file_size(root / "payroll.csv")),
              mib(fs::file_size(root / "subcontractors.csv")));
  std::printf("contract: %ju bytes (limit %.0f MiB)\n",
              static_cast<std::uintmax_t>(fs::file_size(contract)),
              mib(corvalen::MAX_CONTRACT_BYTES));
  // All four files are set beside the same limit. The limits are only printed, never compared, so
  // a document above its limit does not change the exit code.
  for (const char* name :
       {"monthly_report.json", "exceptions.json", "compliance_summary.json", "manifest.json"}) {
    std::printf("%-24s %9.1f MiB (limit %.0f MiB)\n", name, mib(fs::file_size(out / name)),
                mib(corvalen::MAX_REPORT_FILE_BYTES));
  }
  {
    // The snapshot is not among the package files, so its size is the length of the text the
    // archive returns for the run.
    corvalen::Store store(db);
    std::printf("%-24s %9.1f MiB (limit %.0f MiB)\n", "snapshot",
                mib(store.snapshot_text(run_id).size()), mib(corvalen::MAX_SNAPSHOT_BYTES));
    // Closed before the folder holding the database is removed.
    store.close();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
