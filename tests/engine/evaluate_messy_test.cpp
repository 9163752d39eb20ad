// One untidy month that meets every row outcome and most exception codes at once: its exact row
// accounting, exception list and partial subtotals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/records.h"
#include "engine/evaluate.h"
#include "engine/evaluate_fixture.h"

namespace corvalen::testing {
namespace {

// Sends a single August through build_package with 14 rows in three readable files, a fourth file
// that failed to import, and five receipts, of which two count. Each row is made to end in a
// chosen outcome, and the test follows those choices through the row outcomes, the reconciliation,
// the exception list, the summary and the ledgers. The expected exceptions are built with
// ExceptionRecord and sorted as the package sorts its own. Since the inputs are shared, changing
// one row can alter the counts, subtotals and exceptions together.
const std::string PAYROLL_FILE_C(64, '3');

// Takes the source from a newly built row, so expected sources come from the same fixture code as
// the rows under test. It returns a copy, because the row is a temporary and a reference into it
// would dangle.
Json source_of(const std::string& file_id, long long row, const Json& values) {
  return imported_row(file_id, row, values)["source"];
}

TEST(EvaluateMessyMonth, EveryOutcomeIsAccountedFor) {
  SnapshotBuilder builder;
  Json& config = builder.config;
  config["category"] = "general_construction";
  // One day short of the month's end, 2026-08-31, which is enough to raise INCOMPLETE_COVERAGE for
  // payroll.
  config["coverage"]["payroll"]["end"] = "2026-08-30";
  // E-2 is active through 2026-08-15. P-8 is dated the next day, so its employee is known but the
  // row is rejected as inactive.
  config["entities"].push_back(
      {{"id", "E-2"},
       {"name", "Blair Quinn"},
       {"kind", "employee"},
       {"reporting_classification", "Technician"},
       {"active_from", "2025-01-01"},
       {"active_to", "2026-08-15"},
       {"aliases", {{{"source_system", "PAY"}, {"external_key", "1002"}}}}});
  // V-2 can be identified but has no sse_verification, so its payment S-2 passes the identity
  // check and fails at the SSE gate.
  config["entities"].push_back(
      {{"id", "V-2"},
       {"name", "Unverified Vendor"},
       {"kind", "subcontractor"},
       {"reporting_classification", "Subcontractor"},
       {"active_from", "2025-01-01"},
       {"aliases", {{{"source_system", "AP"}, {"external_key", "V200"}}}}});
  Json& receipts = config["government_payments"];
  // Documents 400.00 of materials against the 500.00 that S-1 claims, which gives the
  // MATERIAL_RECONCILIATION conflict.
  receipts[0]["materials"] = "400.00";
  receipts[0]["materials_evidence"] = "bill-of-materials-1";
  // Receipts 2, 3 and 4 add nothing to the total. This one repeats the ID of receipt 0 and becomes
  // an exception; the next two are listed as excluded, for their contract and their date.
  receipts.push_back({{"id", "R-1"},
                      {"contract_id", CONTRACT},
                      {"date", "2026-08-01"},
                      {"amount", "5.00"},
                      {"materials", "0"},
                      {"evidence", "t-3"}});
  receipts.push_back({{"id", "R-4"},
                      {"contract_id", "OTHER-1"},
                      {"date", "2026-08-01"},
                      {"amount", "5.00"},
                      {"materials", "0"},
                      {"evidence", "t-4"}});
  receipts.push_back({{"id", "R-5"},
                      {"contract_id", CONTRACT},
                      {"date", "2026-09-01"},
                      {"amount", "5.00"},
                      {"materials", "0"},
                      {"evidence", "t-5"}});

  const Json p1 = payroll_values("P-1", "1001", "2026-08-03", "8", "400.00");
  // Hours and cost are unreadable, but the row belongs to another contract and is excluded on that
  // ground, so it raises no exception.
  const Json p2 = payroll_values("P-2", "1001", "2026-08-03", "bad", "x", "OTHER-1");
  const Json p3 = payroll_values("P-3", "1001", "2026-07-31", "8", "400.00");
  const Json p4 = payroll_values("P-4", "E-99", "2026-08-03", "8", "400.00");
  // Five decimal places in the hours, one more than the four allowed. The row is rejected, not
  // rounded.
  const Json p5 = payroll_values("P-5", "1001", "2026-08-03", "7.25001", "400.00");
  // P-6 appears as 7.50 and $300 in one file and as 7.5 and 300.00 in the other. The texts differ
  // but the values agree, so the second is a duplicate and not a conflict.
  const Json p6 = payroll_values("P-6", "1001", "2026-08-04", "7.50", "$300");
  const Json p6_copy = payroll_values("P-6", "1001", "2026-08-04", "7.5", "300.00");
  // The same ID with 8 hours in one file and 6 in the other. Neither copy is preferred: both are
  // rejected, with an exception for each.
  const Json p7 = payroll_values("P-7", "1001", "2026-08-05", "8", "400.00");
  const Json p7_other = payroll_values("P-7", "1001", "2026-08-05", "6", "400.00");
  const Json p8 = payroll_values("P-8", "1002", "2026-08-16", "8", "400.00");
  const Json s1 = sub_values("S-1", "V100", "2026-08-10", "2026-08-05", "10", "1000.00", "500.00");
  // Paid in May for work in April. The payment lies outside the report month, but the gate still
  // applies to it.
  const Json s2 = sub_values("S-2", "V200", "2026-05-01", "2026-04-30", "3", "300.00");
  // Worked in August and paid in September: its 4 hours belong to the month, while its 200.00 is
  // left out of the month's payments and the compliance ledger.
  const Json s3 = sub_values("S-3", "V100", "2026-09-03", "2026-08-28", "4", "200.00");
  // The materials value is a formula. It is named as one where the row is imported below, and the
  // row is rejected for that field.
  const Json s4 = sub_values("S-4", "V100", "2026-08-11", "2026-08-11", "1", "10.00", "=H5*0");

  builder.add("payroll", PAYROLL_FILE_A,
              {imported_row(PAYROLL_FILE_A, 2, p1), imported_row(PAYROLL_FILE_A, 3, p2),
               imported_row(PAYROLL_FILE_A, 4, p3), imported_row(PAYROLL_FILE_A, 5, p4),
               imported_row(PAYROLL_FILE_A, 6, p5), imported_row(PAYROLL_FILE_A, 7, p6),
               imported_row(PAYROLL_FILE_A, 8, p7), imported_row(PAYROLL_FILE_A, 9, p8)});
  builder.add(
      "payroll", PAYROLL_FILE_B,
      {imported_row(PAYROLL_FILE_B, 2, p6_copy), imported_row(PAYROLL_FILE_B, 3, p7_other)});
  // A file that failed to import has no rows to account for, so it adds an exception but leaves
  // physical_rows at 14.
  builder.add_failed("payroll", PAYROLL_FILE_C, "Missing source columns: Hours");
  builder.add("subcontractors", SUB_FILE_A,
              {imported_row(SUB_FILE_A, 2, s1), imported_row(SUB_FILE_A, 3, s2),
               imported_row(SUB_FILE_A, 4, s3),
               imported_row(SUB_FILE_A, 5, s4, Json::array({"materials"}), "Payments")});
  const Json package = build_package(builder.build());

  using Outcome = std::pair<std::string, std::string>;
  // In the order the rows were added: eight from PAYROLL_FILE_A, two from PAYROLL_FILE_B, four
  // from SUB_FILE_A. Moving a row above means moving its entry here.
  const std::vector<Outcome> expected_outcomes = {
      {"INCLUDED", "VALIDATED"},
      {"EXCLUDED", "OTHER_CONTRACT"},
      {"EXCLUDED", "OUTSIDE_PERIOD"},
      {"REJECTED", "UNKNOWN_ENTITY"},
      {"REJECTED", "INVALID_ROW"},
      {"INCLUDED", "VALIDATED"},
      {"REJECTED", "CONFLICTING_RECORD_ID"},
      {"REJECTED", "INACTIVE_ENTITY"},
      {"DUPLICATE", "IDENTICAL_RECORD_ID"},
      {"REJECTED", "CONFLICTING_RECORD_ID"},
      {"INCLUDED", "VALIDATED"},
      {"REJECTED", "SSE_EVIDENCE_REQUIRED"},
      {"INCLUDED", "VALIDATED"},
      {"REJECTED", "INVALID_ROW"},
  };
  EXPECT_EQ(outcomes(package), expected_outcomes);

  const Json& reconciliation = reconciliation_of(package);
  EXPECT_EQ(reconciliation["physical_rows"], 14);
  // Each row has one outcome, so the counts add up to physical_rows: 1 + 2 + 4 + 7 = 14.
  EXPECT_EQ(canonical(reconciliation["row_counts"]),
            canonical(Json{{"DUPLICATE", 1}, {"EXCLUDED", 2}, {"INCLUDED", 4}, {"REJECTED", 7}}));
  std::vector<std::string> count_keys;
  // items() walks the keys in stored order, so this checks the order itself, apart from the values
  // compared above.
  for (const auto& [key, value] : reconciliation["row_counts"].items()) count_keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(count_keys.begin(), count_keys.end()));
  EXPECT_EQ(reconciliation["row_accounting_balanced"], true);
  // Validated records still give subtotals although the month is blocked: S-1 counts 1000.00 -
  // 500.00 = 500.00, and receipts 0 and 1 give 100000.00.
  EXPECT_EQ(reconciliation["validated_counted_non_sse"], "500.00");
  EXPECT_EQ(reconciliation["validated_government_paid"], "100000.00");
  EXPECT_EQ(reconciliation["validated_excluded_materials"], "400.00");
  const auto pointer = [](int i) {
    return Json{{"file_id", CONFIG_FILE_ID},
                {"json_pointer", "/government_payments/" + std::to_string(i)}};
  };
  EXPECT_TRUE(json_equal(reconciliation["excluded_government_payments"],
                         Json::array({{{"source", pointer(3)}, {"reason", "OTHER_CONTRACT"}},
                                      {{"source", pointer(4)}, {"reason", "OUTSIDE_PERIOD"}}})));
  const Json& first = reconciliation["dispositions"][0];
  EXPECT_EQ(first["kind"], "payroll");
  EXPECT_EQ(first["source"], source_of(PAYROLL_FILE_A, 2, p1));
  EXPECT_EQ(first["raw"], imported_row(PAYROLL_FILE_A, 2, p1)["raw"]);

  // Eleven records: one for coverage, one for the failed file, one for each of the seven rejected
  // rows, one for the repeated receipt and one for materials. Excluded and duplicate rows have
  // none. The source of S-4 is rebuilt here with an empty formula list and must still match.
  Json expected = Json::array({
      ExceptionRecord("INCOMPLETE_COVERAGE", State::MISSING_INPUT,
                      "Confirm complete payroll data for 2026-08-01 through 2026-08-31", nullptr,
                      "coverage/payroll")
          .to_dict(),
      ExceptionRecord("IMPORT_FAILED", State::MISSING_INPUT, "Missing source columns: Hours",
                      Json{{"file_id", PAYROLL_FILE_C}})
          .to_dict(),
      ExceptionRecord("UNKNOWN_ENTITY", State::UNKNOWN_ENTITY,
                      "Explicit identity mapping required for E-99",
                      source_of(PAYROLL_FILE_A, 5, p4))
          .to_dict(),
      ExceptionRecord("INVALID_ROW", State::MISSING_INPUT,
                      "At most 4 decimal places and value below 10^15 required",
                      source_of(PAYROLL_FILE_A, 6, p5), "hours")
          .to_dict(),
      ExceptionRecord("CONFLICTING_RECORD_ID", State::CONFLICT,
                      "Same source record ID has conflicting allocations or values",
                      source_of(PAYROLL_FILE_A, 8, p7))
          .to_dict(),
      ExceptionRecord("CONFLICTING_RECORD_ID", State::CONFLICT,
                      "Same source record ID has conflicting allocations or values",
                      source_of(PAYROLL_FILE_B, 3, p7_other))
          .to_dict(),
      ExceptionRecord("INACTIVE_ENTITY", State::CONFLICT,
                      "Source date is outside the entity's verified activity interval",
                      source_of(PAYROLL_FILE_A, 9, p8))
          .to_dict(),
      ExceptionRecord("SSE_EVIDENCE_REQUIRED", State::UNVERIFIED_SSE,
                      "SSE or non-SSE classification requires explicit, valid evidence for the "
                      "payment date",
                      source_of(SUB_FILE_A, 3, s2))
          .to_dict(),
      ExceptionRecord("INVALID_ROW", State::MISSING_INPUT,
                      "Formula cells require a values-only export: materials",
                      imported_row(SUB_FILE_A, 5, s4, Json::array(), "Payments")["source"],
                      "materials")
          .to_dict(),
      ExceptionRecord("INVALID_GOVERNMENT_PAYMENT", State::MISSING_INPUT,
                      "Duplicate Government payment ID", pointer(2))
          .to_dict(),
      ExceptionRecord("MATERIAL_RECONCILIATION", State::CONFLICT,
                      "Subcontract material exclusions exceed total documented material "
                      "exclusions")
          .to_dict(),
  });
  // get_ref gives the array inside the Json value, so the sort works in place. The records above
  // are written by cause, while the package lists them by exception_id.
  auto& list = expected.get_ref<Json::array_t&>();
  std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return a["exception_id"].get<std::string>() < b["exception_id"].get<std::string>();
  });
  EXPECT_EQ(canonical(package["exceptions"]), canonical(expected));
  EXPECT_EQ(canonical(package["monthly_report"]["exceptions"]), canonical(expected));

  const Json& summary = summary_of(package);
  EXPECT_EQ(summary["status"], "REVIEW REQUIRED");
  EXPECT_EQ(summary["observed_status"], nullptr);
  EXPECT_EQ(summary["percentage"], nullptr);
  // percentage and observed_status are present as null, but these two figures are left out
  // altogether when no calculation was completed.
  EXPECT_FALSE(summary.contains("denominator"));
  EXPECT_FALSE(summary.contains("exact_ratio"));
  EXPECT_EQ(summary["blocking_exception_count"], 11);
  EXPECT_EQ(summary["input_status"], "REVIEW REQUIRED");
  ASSERT_EQ(summary["counted_non_sse_contributions"].size(), 1u);
  EXPECT_EQ(summary["counted_non_sse_contributions"][0]["amount"], "500.00");
  EXPECT_EQ(summary["government_payment_contributions"].size(), 2u);

  const Json& report = package["monthly_report"];
  // Hours go by work date and payments by payment date: 10 + 4 = 14 hours from S-1 and S-3, but
  // only the 1000.00 of S-1. Payroll comes from P-1 and P-6, 8 + 7.5 = 15.5 hours and 400.00 +
  // 300.00 = 700.00, for one employee.
  EXPECT_TRUE(json_equal(report["workforce_totals"], Json{{"prime_employee_count", 1},
                                                          {"prime_hours", "15.5"},
                                                          {"prime_labor_cost", "700.00"},
                                                          {"subcontractor_hours", "14"},
                                                          {"subcontractor_payments", "1000.00"},
                                                          {"data_status", "PARTIAL"}}));
  const Json& monthly = report["monthly_ledger"];
  ASSERT_EQ(monthly.size(), 4u);
  EXPECT_EQ(monthly[1]["record_id"], "P-6");
  EXPECT_EQ(monthly[1]["labor_cost"], "300.00");
  // The merged record keeps the sources of both copies, so each physical row can still be traced.
  EXPECT_EQ(monthly[1]["sources"],
            Json::array({source_of(PAYROLL_FILE_A, 7, p6), source_of(PAYROLL_FILE_B, 2, p6_copy)}));
  EXPECT_EQ(monthly[3]["record_id"], "S-3");
  // Part of the month's work but paid too late to count, so it carries no SSE status, even though
  // its vendor is verified.
  EXPECT_EQ(monthly[3]["compliance_included"], false);
  EXPECT_EQ(monthly[3]["sse_status"], nullptr);
  const Json& compliance = report["compliance_ledger"];
  ASSERT_EQ(compliance.size(), 1u);
  EXPECT_EQ(compliance[0]["record_id"], "S-1");
  EXPECT_EQ(compliance[0]["counted_non_sse"], "500.00");
}

}  // namespace
}  // namespace corvalen::testing
