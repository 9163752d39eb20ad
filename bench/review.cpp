// Benchmark of the reviewer outputs on a run of 100,000-row payroll and subcontractor sources:
// the printable summary and the review workbook from the archived run and from its exported
// package folder, each phase in a child process of its own (wall time and peak memory). Then the
// floor of the workbook's time: libxlsxwriter deflates each sheet's XML on one thread at zlib's
// default level when its workbook is closed, so zlib alone is timed over the same XML.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "io/zip.h"
#include "review/review.h"
#include "storage/service.h"
#include "support/measure.h"
#include "support/sources.h"
#include "support/zlib_floor.h"

namespace fs = std::filesystem;
using corvalen::Json;
using corvalen::bench::measure;
using corvalen::bench::write_file;
using corvalen::bench::zlib_floor;

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-review-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path contract = root / "contract.json";
  write_file(contract, corvalen::canonical(corvalen::bench::contract_config()));
  write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());
  const fs::path db = root / "ledger.sqlite";
  const fs::path folder = root / "package";
  bool ok = measure("run (csv, exported)", [&] {
              const std::string text = corvalen::run_text(
                  contract, {root / "payroll.csv"}, {root / "subcontractors.csv"}, db, folder);
              if (text.empty()) throw corvalen::Error("no package text");
            }) >= 0;
  if (!ok) return 1;
  const std::string run_id = corvalen::archived_history(db)[0]["run_id"].get<std::string>();
  std::printf("stored package text: %ju bytes\n",
              static_cast<std::uintmax_t>(fs::file_size(folder / "monthly_report.json") +
                                          fs::file_size(folder / "compliance_summary.json") +
                                          fs::file_size(folder / "exceptions.json")));
  namespace review = corvalen::review;
  const auto archived = review::PackageInput::archived_run(db, run_id);
  const auto exported = review::PackageInput::package_folder(folder);
  ok &= measure("summary PDF (archived run)",
                [&] { review::write_summary_pdf(archived, root / "summary.pdf"); }) >= 0;
  ok &= measure("review workbook (archived run)",
                [&] { review::write_review_workbook(archived, root / "review.xlsx"); }) >= 0;
  ok &= measure("summary PDF (package folder)",
                [&] { review::write_summary_pdf(exported, root / "summary-folder.pdf"); }) >= 0;
  ok &= measure("review workbook (package folder)",
                [&] { review::write_review_workbook(exported, root / "review-folder.xlsx"); }) >= 0;
  if (ok) {
    std::printf("summary.pdf %ju bytes, review.xlsx %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(root / "summary.pdf")),
                static_cast<std::uintmax_t>(fs::file_size(root / "review.xlsx")));
    const corvalen::zip::Reader workbook(corvalen::zip::Reader::FromFile{root / "review.xlsx"});
    for (const corvalen::zip::Member& member : workbook.members()) {
      if (member.name.rfind("xl/worksheets/", 0) != 0 || member.size < (1u << 20)) continue;
      const fs::path xml = root / fs::path(member.name).filename();
      write_file(xml, workbook.read(member, member.size));
      std::printf("deflate floor of %s (zlib alone, level 6, one thread):\n", member.name.c_str());
      zlib_floor(xml, 6);
      fs::remove(xml);
    }
  }
  if (getenv("CORVALEN_BENCH_KEEP") == nullptr)
    fs::remove_all(root);
  else
    std::printf("kept %s\n", root.c_str());
  return ok ? 0 : 1;
}
