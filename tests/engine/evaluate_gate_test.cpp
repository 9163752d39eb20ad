// The SSE gate over subcontractor payments, and the government receipts with the material
// reconciliation and the calculation they feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "engine/evaluate.h"
#include "engine/evaluate_fixture.h"

namespace corvalen::testing {
namespace {

// Builds configuration snapshots in which one fact or a few are changed, runs build_package on
// them, and checks the exceptions, row outcomes and money figures that come back. The first tests
// vary a vendor's verification and show whether a payment counts and by which rule. The others
// vary the Government receipts, which supply the denominator, and follow them through
// reconciliation into the calculation. Each scenario starts from a new SnapshotBuilder, so changes
// do not carry over. sse_verification gives the gate cases a record that passes, for them to
// alter.
Json sse_verification() {
  return Json{{"status", "VERIFIED_SSE"},
              {"valid_from", "2025-10-01"},
              {"valid_to", "2026-09-30"},
              {"evidence", "sse-cert"},
              {"verified_by", "officer"},
              {"assigned_naics", "541512"},
              {"program_status", "8a"},
              {"first_tier", true},
              {"small_under_assigned_naics", true},
              {"size_evidence", "size-cert"}};
}

// One change to the evidence together with the result it must have. counted and rule are compared
// when passes is true; failing cases leave them empty, since they all share the same rejection
// checks.
struct GateCase {
  const char* name;
  // Gets the verification record before it is placed in the entity, and the configuration as well,
  // since some cases turn on the prime's own program status.
  std::function<void(Json& verification, Json& config)> change;
  bool passes;
  std::string counted;  // when it passes
  std::string rule;
};

TEST(EvaluateGate, EvidenceDecidesWhatCounts) {
  // set and drop build the one-field changes. The lambdas they return run later, so key and value
  // are captured by copy; the key pointers stay valid because they point to string literals.
  const auto set = [](const char* key, Json value) {
    return [key, value](Json& v, Json&) { v[key] = value; };
  };
  const auto drop = [](const char* key) { return [key](Json& v, Json&) { v.erase(key); }; };
  // The payment is 1000.00 with 0.00 materials and 250.00 passed on. An SSE vendor therefore
  // counts 250.00 and a non-SSE vendor 1000.00 - 0.00 = 1000.00. The date cases move one limit at
  // a time around the payment date, 2026-08-10: a valid_to on that day passes and one a day
  // earlier fails, so the last day is included.
  const GateCase cases[] = {
      {"verified SSE counts what it passed on", [](Json&, Json&) {}, true, "250.00",
       "SSE_FURTHER_SUBCONTRACTING"},
      {"verified non-SSE counts payment less materials",
       [](Json& v, Json&) {
         // Replaces the whole record, so the NAICS, program status, first-tier and size facts go
         // with the old status; a non-SSE vendor passes without them.
         v = {{"status", "VERIFIED_NON_SSE"},
              {"valid_from", "2025-10-01"},
              {"valid_to", "2026-09-30"},
              {"evidence", "e"},
              {"verified_by", "o"}};
       },
       true, "1000.00", "NON_SSE_PAYMENT_LESS_MATERIALS"},
      {"payment on valid_to", set("valid_to", "2026-08-10"), true, "250.00",
       "SSE_FURTHER_SUBCONTRACTING"},
      {"payment after valid_to", set("valid_to", "2026-08-09"), false, "", ""},
      {"payment before valid_from", set("valid_from", "2026-08-11"), false, "", ""},
      {"unreadable valid_from", set("valid_from", "2026-8-01"), false, "", ""},
      {"status unverified", set("status", "UNVERIFIED"), false, "", ""},
      {"no verification at all", [](Json& v, Json&) { v = nullptr; }, false, "", ""},
      {"evidence missing", drop("evidence"), false, "", ""},
      {"verifier with a blank", set("verified_by", "officer "), false, "", ""},
      {"not first tier", set("first_tier", false), false, "", ""},
      {"small as text", set("small_under_assigned_naics", "Yes"), false, "", ""},
      {"size evidence missing", drop("size_evidence"), false, "", ""},
      {"naics missing", drop("assigned_naics"), false, "", ""},
      {"program status differs from the prime's",
       [](Json&, Json& c) { c["prime_program_status"] = "HUBZone"; }, false, "", ""},
      {"program status equals the prime's",
       [](Json& v, Json& c) {
         // Both sides must change: with the record's original 8a, the case above fails against a
         // HUBZone prime.
         c["prime_program_status"] = "HUBZone";
         v["program_status"] = "HUBZone";
       },
       true, "250.00", "SSE_FURTHER_SUBCONTRACTING"},
      {"small-business prime accepts any program status", set("program_status", "anything"), true,
       "250.00", "SSE_FURTHER_SUBCONTRACTING"},
      {"program status not an identifier", set("program_status", ""), false, "", ""},
      {"non-SSE needs no size facts",
       [](Json& v, Json&) {
         // first_tier false or a missing size_evidence would each fail an SSE vendor, as earlier
         // cases show; under the non-SSE status neither matters.
         v["status"] = "VERIFIED_NON_SSE";
         v["first_tier"] = false;
         v.erase("size_evidence");
       },
       true, "1000.00", "NON_SSE_PAYMENT_LESS_MATERIALS"},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotBuilder builder;
    Json verification = sse_verification();
    c.change(verification, builder.config);
    // A null record stands for no verification, and the key is erased so that the entity lacks the
    // field rather than holding a JSON null.
    if (verification.is_null()) {
      builder.config["entities"][1].erase("sse_verification");
    } else {
      builder.config["entities"][1]["sse_verification"] = verification;
    }
    // Paid on 2026-08-10 for work on 2026-08-09. Because the dates differ, the case with valid_to
    // 2026-08-09 shows which one the gate reads: the evidence covers the work date but not the
    // payment date, and the row is rejected.
    const Json row = imported_row(
        SUB_FILE_A, 2,
        sub_values("S-1", "V100", "2026-08-10", "2026-08-09", "4", "1000.00", "0.00", "250.00"));
    builder.add("subcontractors", SUB_FILE_A, Json::array({row}));
    const Json package = build_package(builder.build());
    const Json& summary = summary_of(package);
    const auto& dispositions = outcomes(package);
    if (c.passes) {
      EXPECT_EQ(dispositions[0], std::make_pair(std::string("INCLUDED"), std::string("VALIDATED")));
      // A failed ASSERT leaves the test function, so the cases after it do not run, but it keeps
      // the next lines from indexing an empty array.
      ASSERT_EQ(summary["counted_non_sse_contributions"].size(), 1u);
      const Json& contribution = summary["counted_non_sse_contributions"][0];
      EXPECT_EQ(contribution["amount"], c.counted);
      EXPECT_EQ(contribution["rule"], c.rule);
      EXPECT_EQ(contribution["record_id"], "S-1");
      EXPECT_EQ(contribution["source_system"], "AP");
      EXPECT_EQ(contribution["sources"], Json::array({row["source"]}));
      // at(0) throws when the ledger is empty, where operator[] on a const array would be
      // undefined behavior; no size check comes before this line.
      const Json& ledger_row = package["monthly_report"]["compliance_ledger"].at(0);
      EXPECT_EQ(ledger_row["counted_non_sse"], c.counted);
      EXPECT_EQ(ledger_row["sse_status"], verification["status"]);
      EXPECT_EQ(summary["counted_non_sse"], c.counted);
    } else {
      // The rejection looks the same whichever fact was missing or wrong: one exception for the
      // row, with no field named.
      EXPECT_EQ(dispositions[0],
                std::make_pair(std::string("REJECTED"), std::string("SSE_EVIDENCE_REQUIRED")));
      ASSERT_EQ(package["exceptions"].size(), 1u);
      const Json& e = package["exceptions"][0];
      EXPECT_EQ(e["code"], "SSE_EVIDENCE_REQUIRED");
      EXPECT_EQ(e["state"], "UNVERIFIED SUBCONTRACTOR STATUS");
      EXPECT_EQ(e["source"], row["source"]);
      EXPECT_EQ(e["field"], nullptr);
      EXPECT_TRUE(summary["counted_non_sse_contributions"].empty());
      // A rejected payment is left out of the monthly ledger too, and the reconciliation subtotal
      // is then the text 0.00, not null.
      EXPECT_TRUE(package["monthly_report"]["monthly_ledger"].empty());
      EXPECT_EQ(reconciliation_of(package)["validated_counted_non_sse"], "0.00");
    }
  }
}

TEST(EvaluateGate, GateSeesMergedSourcesAndSkipsPayrollAndLateWork) {
  SnapshotBuilder builder;
  builder.config["entities"][1].erase("sse_verification");
  // The contract period now includes the September payment, but the evaluation window still stops
  // at the end of August, the report month. The late payment is inside the one and outside the
  // other.
  builder.config["compliance_period"]["end"] = "2026-09-30";
  // An unverified vendor whose payment falls after the window, for work in the month: no gate.
  const Json late = sub_values("S-2", "V100", "2026-09-02", "2026-08-30", "2", "50.00");
  // Two identical copies of an unverified payment in the window: one record, one exception.
  const Json early = sub_values("S-1", "V100", "2026-08-02", "2026-08-01", "2", "75.00");
  builder.add("subcontractors", SUB_FILE_A,
              {imported_row(SUB_FILE_A, 2, early), imported_row(SUB_FILE_A, 3, late)});
  builder.add("subcontractors", SUB_FILE_B, {imported_row(SUB_FILE_B, 2, early)});
  const Json package = build_package(builder.build());
  // Outcomes follow the rows file by file: S-1 and S-2 from SUB_FILE_A, then the copy of S-1 from
  // SUB_FILE_B. The copy stays a duplicate although the record it repeats is rejected, so the
  // failure is reported once.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"REJECTED", "SSE_EVIDENCE_REQUIRED"},
      {"INCLUDED", "VALIDATED"},
      {"DUPLICATE", "IDENTICAL_RECORD_ID"},
  };
  EXPECT_EQ(outcomes(package), expected);
  ASSERT_EQ(codes(package), std::vector<std::string>{"SSE_EVIDENCE_REQUIRED"});
  EXPECT_EQ(package["exceptions"][0]["source"]["file_id"], SUB_FILE_A);
  // S-2 is in the ledger because its work falls in August, but it counts 0.00 since its payment
  // lies after the window.
  const Json& ledger = package["monthly_report"]["monthly_ledger"];
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["record_id"], "S-2");
  EXPECT_EQ(ledger[0]["counted_non_sse"], "0.00");
}

// ---- receipts ----

Json receipt(const std::string& id, const std::string& date, Json paid, Json materials) {
  // The amounts are Json so that a receipt can hold either text or an integer. materials_evidence
  // is not set here; a caller whose materials are above zero must add it, or the receipt is
  // rejected.
  return Json{{"id", id},
              {"contract_id", CONTRACT},
              {"date", date},
              {"amount", std::move(paid)},
              {"materials", std::move(materials)},
              {"evidence", "treasury"}};
}

// Receipts come from the configuration and not from an imported file, so their source is a JSON
// pointer with a zero-based index: receipt_pointer(1) is the second receipt.
Json receipt_pointer(int i) {
  return Json{{"file_id", CONFIG_FILE_ID},
              {"json_pointer", "/government_payments/" + std::to_string(i)}};
}

// Breaks the second receipt in one way per case and expects one exception with that check's
// message. The first receipt stays valid throughout, which shows that a bad receipt is dropped
// alone: 60000.00 remains of the 100000.00.
TEST(EvaluateReceipts, EachCheckInTurn) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;  // applied to the second receipt
    std::string message;                // empty: no exception
  };
  const std::string ident =
      "Identifiers must be nonblank exact text without surrounding whitespace";
  // Where a receipt breaks two rules, the message tells which check comes first. Materials of
  // 40000.01 are one cent above the 40000.00 received and also lack materials_evidence, and the
  // excess is what gets reported. In the last case only the evidence is missing.
  const Case cases[] = {
      {"not an object", [](Json& r) { r = Json::array(); }, "Payment must be an object"},
      {"id missing", [](Json& r) { r.erase("id"); }, ident},
      {"id repeated", [](Json& r) { r["id"] = "R-1"; }, "Duplicate Government payment ID"},
      {"contract missing", [](Json& r) { r["contract_id"] = nullptr; }, ident},
      {"date unreadable", [](Json& r) { r["date"] = "08/14/2026"; },
       "ISO dates must use YYYY-MM-DD with zero-padded month and day"},
      {"evidence missing", [](Json& r) { r.erase("evidence"); }, ident},
      {"amount negative", [](Json& r) { r["amount"] = "-1.00"; },
       "Expected nonnegative US decimal/currency syntax"},
      {"amount with three places", [](Json& r) { r["amount"] = "1.001"; },
       "At most 2 decimal places and value below 10^15 required"},
      {"materials absent", [](Json& r) { r.erase("materials"); },
       "A nonnegative decimal is required; blank is not zero"},
      {"materials above the amount", [](Json& r) { r["materials"] = "40000.01"; },
       "Government material exclusion exceeds receipt"},
      {"materials without their evidence", [](Json& r) { r["materials"] = "10.00"; }, ident},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotBuilder builder;
    // Under the services category the calculator refuses receipts with materials, so the materials
    // cases need another category.
    builder.config["category"] = "general_construction";
    c.change(builder.config["government_payments"][1]);
    const Json package = build_package(builder.build());
    ASSERT_EQ(codes(package), std::vector<std::string>{"INVALID_GOVERNMENT_PAYMENT"});
    const Json& e = package["exceptions"][0];
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["state"], "MISSING INPUT");
    EXPECT_EQ(e["source"], receipt_pointer(1));
    EXPECT_EQ(e["field"], nullptr);
    // The subtotal of the valid receipt is kept, while the percentage is withheld because the
    // other one failed.
    EXPECT_EQ(reconciliation_of(package)["validated_government_paid"], "60000.00");
    EXPECT_EQ(summary_of(package)["government_payment_contributions"].size(), 1u);
    EXPECT_EQ(summary_of(package)["percentage"], nullptr);
  }
}

TEST(EvaluateReceipts, ExclusionsAndClaimedIds) {
  SnapshotBuilder builder;
  builder.config["category"] = "general_construction";
  // A reference, so the receipts pushed below go into builder.config. The fixture already holds
  // receipts 0 and 1, which is why the numbering starts at 2.
  Json& receipts = builder.config["government_payments"];
  Json other = receipt("R-3", "2026-08-01", "9.00", "0");
  // Receipt 2 is excluded as another contract's, yet it still claims the ID R-3. Receipt 3 is for
  // this contract and fails on that ID, so the duplicate check must also cover receipts that are
  // left out of the total.
  other["contract_id"] = "OTHER-1";
  receipts.push_back(other);                                      // 2: other contract
  receipts.push_back(receipt("R-3", "2026-08-01", "9.00", "0"));  // 3: its ID is taken
  receipts.push_back(receipt("R-4", "2026-09-01", "9.00", "0"));  // 4: after the window
  receipts.push_back(receipt("R-5", "2025-09-30", "9.00", "0"));  // 5: before it
  receipts.push_back(receipt("R-6", "2025-10-01", 100, 0));       // 6: first day, integers
  Json with_materials = receipt("R-7", "2026-08-31", "50.00", "10.00");
  with_materials["materials_evidence"] = "bill-7";
  receipts.push_back(with_materials);  // 7: last day
  const Json package = build_package(builder.build());
  ASSERT_EQ(codes(package), std::vector<std::string>{"INVALID_GOVERNMENT_PAYMENT"});
  EXPECT_EQ(package["exceptions"][0]["message"], "Duplicate Government payment ID");
  EXPECT_EQ(package["exceptions"][0]["source"], receipt_pointer(3));
  // Excluded receipts are listed with a reason, in configuration order, and raise no exception.
  // Receipt 3 is not among them: a duplicate is an error, not an exclusion.
  EXPECT_TRUE(
      json_equal(reconciliation_of(package)["excluded_government_payments"],
                 Json::array({{{"source", receipt_pointer(2)}, {"reason", "OTHER_CONTRACT"}},
                              {{"source", receipt_pointer(4)}, {"reason", "OUTSIDE_PERIOD"}},
                              {{"source", receipt_pointer(5)}, {"reason", "OUTSIDE_PERIOD"}}})));
  // 100000.00 from the fixture + 100.00 from R-6 + 50.00 from R-7. Both ends of the window are
  // included: 2025-10-01 and 2026-08-31 count, and the days just outside them do not.
  EXPECT_EQ(reconciliation_of(package)["validated_government_paid"], "100150.00");
  EXPECT_EQ(reconciliation_of(package)["validated_excluded_materials"], "10.00");
  const Json& contributions = summary_of(package)["government_payment_contributions"];
  ASSERT_EQ(contributions.size(), 4u);
  EXPECT_TRUE(json_equal(contributions[2], Json{{"payment_id", "R-6"},
                                                {"government_paid", "100.00"},
                                                {"materials", "0.00"},
                                                {"source", receipt_pointer(6)}}));
  EXPECT_EQ(contributions[3]["materials"], "10.00");
}

// A missing list and an empty one fail in different places: the first is reported under its field
// name as a required ledger, the second is accepted and fails in the calculator, with no field or
// source.
TEST(EvaluateReceipts, MissingOrEmptyLedgerOfReceipts) {
  SnapshotBuilder absent;
  absent.config.erase("government_payments");
  Json package = build_package(absent.build());
  ASSERT_EQ(codes(package), std::vector<std::string>{"PAYMENTS_REQUIRED"});
  EXPECT_EQ(package["exceptions"][0]["field"], "government_payments");
  EXPECT_EQ(package["exceptions"][0]["message"], "Government payment ledger is required");
  EXPECT_EQ(package["exceptions"][0]["source"], nullptr);
  EXPECT_EQ(summary_of(package)["input_status"], "REVIEW REQUIRED");

  // An empty list is a fact; the calculator then refuses a zero denominator.
  SnapshotBuilder empty;
  empty.config["government_payments"] = Json::array();
  package = build_package(empty.build());
  ASSERT_EQ(codes(package), std::vector<std::string>{"CALCULATION_INPUT"});
  const Json& e = package["exceptions"][0];
  EXPECT_EQ(e["message"], "Eligible Government payments must be positive");
  EXPECT_EQ(e["state"], "MISSING INPUT");
  EXPECT_EQ(e["source"], nullptr);
  EXPECT_EQ(e["field"], nullptr);
  const Json& summary = summary_of(package);
  EXPECT_EQ(summary["percentage"], nullptr);
  EXPECT_EQ(summary["observed_status"], nullptr);
  EXPECT_EQ(summary["status"], "REVIEW REQUIRED");
  // The calculator's refusal counts as a blocking exception like those raised while reading the
  // input, and it also turns the workforce totals PARTIAL.
  EXPECT_EQ(summary["blocking_exception_count"], 1);
  EXPECT_EQ(summary["input_status"], "REVIEW REQUIRED");
  EXPECT_EQ(package["monthly_report"]["workforce_totals"]["data_status"], "PARTIAL");
}

// The receipt passes its own checks, since its 10.00 of materials has evidence. The refusal comes
// from the calculator, because the fixture's category, left unchanged here, is services.
TEST(EvaluateReceipts, ServicesReceiptsWithMaterialsFailInTheCalculator) {
  SnapshotBuilder builder;
  builder.config["government_payments"][0]["materials"] = "10.00";
  builder.config["government_payments"][0]["materials_evidence"] = "bill-1";
  const Json package = build_package(builder.build());
  ASSERT_EQ(codes(package), std::vector<std::string>{"CALCULATION_INPUT"});
  EXPECT_EQ(package["exceptions"][0]["message"],
            "Services materials exclusion is not supported by this rule");
}

// The places of remaining_capacity follow the way the receipts are written. Half of the integer
// 100000 less 18420.00 gives 31580.00, while receipts written as 60000.00 and 40000.00 give
// 31580.0000 in the practice test. government_paid has two places either way.
TEST(EvaluateReceipts, WholeDollarReceiptsKeepTheirPlacesInTheCalculation) {
  SnapshotBuilder builder;
  builder.config["government_payments"] = Json::array({receipt("R-1", "2026-08-03", 100000, 0)});
  builder.add(
      "subcontractors", SUB_FILE_A,
      {imported_row(SUB_FILE_A, 2,
                    sub_values("S-1", "V100", "2026-08-10", "2026-08-10", "1", "18420.00"))});
  const Json package = build_package(builder.build());
  EXPECT_EQ(summary_of(package)["remaining_capacity"], "31580.00");
  EXPECT_EQ(summary_of(package)["government_paid"], "100000.00");
  EXPECT_EQ(summary_of(package)["status"], "COMPLIANT");
}

TEST(EvaluateReceipts, MaterialReconciliationAgainstDocumentedMaterials) {
  for (const std::string documented : {"400.00", "500.00"}) {
    SCOPED_TRACE(documented);
    SnapshotBuilder builder;
    builder.config["category"] = "general_construction";
    builder.config["government_payments"][0]["materials"] = documented;
    builder.config["government_payments"][0]["materials_evidence"] = "bill-1";
    // 300.00 + 200.00 of materials in the compliance ledger; the late payment's 999.00 is not in
    // it.
    builder.config["compliance_period"]["end"] = "2026-12-31";
    // S-1 was paid in January, outside the report month but inside the compliance window, so its
    // 300.00 belongs in the sum. Counting S-3 as well would give 1499.00, and both documented
    // amounts would fail.
    builder.add(
        "subcontractors", SUB_FILE_A,
        {imported_row(
             SUB_FILE_A, 2,
             sub_values("S-1", "V100", "2026-01-10", "2026-01-10", "1", "1000.00", "300.00")),
         imported_row(
             SUB_FILE_A, 3,
             sub_values("S-2", "V100", "2026-08-10", "2026-08-10", "1", "1000.00", "200.00")),
         imported_row(
             SUB_FILE_A, 4,
             sub_values("S-3", "V100", "2026-09-10", "2026-08-10", "1", "1000.00", "999.00"))});
    const Json package = build_package(builder.build());
    const Json& summary = summary_of(package);
    if (documented == "400.00") {
      ASSERT_EQ(codes(package), std::vector<std::string>{"MATERIAL_RECONCILIATION"});
      EXPECT_EQ(package["exceptions"][0]["state"], "CONFLICT");
      EXPECT_EQ(summary["percentage"], nullptr);
    } else {
      EXPECT_TRUE(package["exceptions"].empty()) << package["exceptions"].dump(2);
      // 100000.00 received less 500.00 of materials. The counted figure is (1000.00 - 300.00) +
      // (1000.00 - 200.00) = 1500.00.
      EXPECT_EQ(summary["denominator"], "99500.00");
      EXPECT_EQ(summary["counted_non_sse"], "1500.00");
      EXPECT_EQ(summary["observed_status"], "COMPLIANT");
      EXPECT_EQ(summary["status"], "REVIEW REQUIRED");  // interim month
    }
  }
}

// Missing coverage, failed imports and a receipt that is not an object are found at different
// stages, yet they come back in one list sorted by exception_id.
TEST(EvaluateReceipts, ExceptionsAreListedByIdentifier) {
  SnapshotBuilder builder;
  builder.config.erase("coverage");
  builder.config["government_payments"].push_back(Json::array());
  builder.add_failed("payroll", PAYROLL_FILE_A, "Source header row missing");
  builder.add_failed("subcontractors", SUB_FILE_A, "Source exceeds the 30 MB Phase 1 limit");
  const Json package = build_package(builder.build());
  ASSERT_EQ(package["exceptions"].size(), 6u);
  std::vector<std::string> ids;
  for (const Json& e : package["exceptions"]) ids.push_back(e["exception_id"]);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(summary_of(package)["blocking_exception_count"], 6);
}

}  // namespace
}  // namespace corvalen::testing
