// The delivered practice files: current with their generator, and giving, through the real
// service and the OCC back end, exactly what the first-report checklist promises.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/decimal.h"
#include "core/json.h"
#include "core/values.h"
#include "io/data_folder.h"
#include "io/zip.h"
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "storage/service.h"
#include "support/temp_dir.h"
#include "tools/practice_samples.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

const fs::path COMMITTED = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "practice";

// A workbook's members and their inflated bytes: what the generator decides, independent of the
// compressor's output.
std::map<std::string, std::string> members(const std::string& xlsx) {
  zip::Reader reader(xlsx);
  std::map<std::string, std::string> out;
  for (const zip::Member& m : reader.members()) out[m.name] = reader.read(m, 1 << 24);
  return out;
}

TEST(PracticeSamples, CommittedFilesAreWhatTheGeneratorWrites) {
  TempDir dir;
  practice::write_samples(dir.path());
  for (const std::string& name : practice::FILES) {
    SCOPED_TRACE(
        name +
        ": run `cmake --build build --target practice_samples` and commit samples/practice/");
    const std::string fresh = read_bytes(dir / name);
    const std::string committed = read_bytes(COMMITTED / name);
    if (fs::path(name).extension() == ".xlsx") {
      EXPECT_EQ(members(fresh), members(committed));
    } else {
      EXPECT_EQ(fresh, committed);
    }
  }
}

TEST(PracticeSamples, GeneratorIsRepeatable) {
  TempDir dir;
  practice::write_samples(dir / "a");
  practice::write_samples(dir / "b");
  for (const std::string& name : practice::FILES) {
    EXPECT_EQ(read_bytes(dir / "a" / name), read_bytes(dir / "b" / name)) << name;
  }
}

TEST(PracticeSamples, BuildPlacesThemInTheDataFolder) {
  const fs::path delivered = data_folder() / "samples" / "practice";
  for (const std::string& name : practice::FILES) {
    EXPECT_EQ(read_bytes(delivered / name), read_bytes(COMMITTED / name)) << name;
  }
}

// The checklist's steps 4, 6 and 8 over the delivered files: receipts of $100,000, "COMPLIANT"
// with $18,420 counted and 18.420000 %, and staffing that prepares cleanly into a Word draft.
TEST(PracticeSamples, ChecklistFiguresHoldThroughTheServiceAndTheOccExport) {
  TempDir dir;
  const fs::path samples = data_folder() / "samples" / "practice";
  const Json config = load_json(read_bytes(samples / practice::CONTRACT_FILE));
  Decimal receipts;
  for (const Json& receipt : config.at("government_payments"))
    receipts += money(receipt.at("amount"));
  EXPECT_EQ(receipts.two_place(), "100000.00");

  const Json package = run(samples / practice::CONTRACT_FILE, {samples / practice::PAYROLL_FILE},
                           {samples / practice::SUBCONTRACTORS_FILE}, dir / "ledger.sqlite");
  const Json& summary = package.at("compliance_summary");
  EXPECT_EQ(package.at("exceptions"), Json::array());
  EXPECT_EQ(summary.at("status"), "COMPLIANT");
  EXPECT_EQ(summary.at("percentage"), "18.420000");
  EXPECT_EQ(summary.at("counted_non_sse"), "18420.00");
  EXPECT_EQ(summary.at("government_paid"), "100000.00");
  EXPECT_EQ(summary.at("evaluation_scope"), "FINAL_PERIOD");
  // The guide describes these rows: every row of both exports accounted for, three of them
  // (last July's week, time and a payment charged to another contract) excluded without exception.
  const Json& reconciliation = package.at("monthly_report").at("reconciliation");
  EXPECT_EQ(reconciliation.at("row_counts"), (Json{{"EXCLUDED", 3}, {"INCLUDED", 34}}));

  const std::string report = canonical(package.at("monthly_report"));
  const std::string staffing = read_bytes(samples / practice::STAFFING_FILE);
  const Json prepared = occ::prepare(load_json(report, true), load_json(staffing));
  EXPECT_EQ(prepared.at("exceptions"), Json::array());
  EXPECT_EQ(prepared.at("input_status"), "VERIFIED");
  EXPECT_EQ(prepared.at("lines").size(), 10u);

  const fs::path review = dir / "practice-occ-review";
  occ::export_preparation_bytes(report, staffing, review, true);
  EXPECT_TRUE(fs::is_regular_file(review / occ::DRAFT_FILE));
  const Json verified = occ::verify_preparation(review, true);
  EXPECT_EQ(verified.at("integrity"), "VERIFIED");
  EXPECT_EQ(verified.at("replay"), "VERIFIED");
}

}  // namespace
}  // namespace corvalen
