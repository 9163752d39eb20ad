// The report package as a whole: the practice contract's outcomes, interim monitoring, the
// unevaluated package, determinism across threads and the row signature's canonical text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/records.h"
#include "engine/evaluate.h"
#include "engine/evaluate_fixture.h"

namespace corvalen::testing {
namespace {

// The practice month: three payroll rows and one non-SSE payment counting `counted`.
Json practice_snapshot(const std::string& counted, const std::string& period_end = "2026-08-31") {
  SnapshotBuilder builder;
  // With the default end the reported month closes the compliance period; a later end, such as
  // 2026-12-31, leaves the same rows in an interim month.
  builder.config["compliance_period"]["end"] = period_end;
  // The three rows belong to one employee and add up to 8 + 7.5 + 0.25 = 15.75 hours and 400.00 +
  // 375.00 + 12.50 = 787.50 labor cost, the totals the outcome test expects.
  Json payroll = Json::array({
      imported_row(PAYROLL_FILE_A, 2, payroll_values("P-1", "1001", "2026-08-03", "8", "400.00")),
      imported_row(PAYROLL_FILE_A, 3, payroll_values("P-2", "1001", "2026-08-04", "7.5", "375.00")),
      imported_row(PAYROLL_FILE_A, 4, payroll_values("P-3", "1001", "2026-08-05", "0.25", "12.50")),
  });
  // Materials and further subcontracting stay at their "0.00" defaults, so the whole payment
  // counts. The payment date and the work date differ on purpose of the checks: a ledger row has
  // to keep them apart.
  Json subs = Json::array({
      imported_row(SUB_FILE_A, 2,
                   sub_values("S-1", "V100", "2026-08-10", "2026-08-07", "12", counted)),
  });
  builder.add("payroll", PAYROLL_FILE_A, payroll).add("subcontractors", SUB_FILE_A, subs);
  return builder.build();
}

TEST(EvaluatePackage, PracticeContractOutcomes) {
  struct Case {
    std::string counted, status, percentage, remaining;
  };
  // Each case is measured against receipts of 60000.00 + 40000.00 = 100000.00, and the remaining
  // capacity is what is left of half of that: 50000 - 18420 = 31580, 50000 - 45000 = 5000. The
  // last case is one cent over, so its capacity turns negative at -0.01 and the status changes
  // with it.
  const Case cases[] = {
      {"18420.00", "COMPLIANT", "18.420000", "31580.0000"},
      {"45000.00", "APPROACHING LIMIT", "45.000000", "5000.0000"},
      {"50000.01", "NONCOMPLIANT", "50.000010", "-0.0100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counted);
    const Json snapshot = practice_snapshot(c.counted);
    const Json package = build_package(snapshot);
    const Json& summary = summary_of(package);
    EXPECT_EQ(summary["status"], c.status);
    // The two statuses agree here because the month ends the period; the interim test below has
    // them differ.
    EXPECT_EQ(summary["observed_status"], c.status);
    EXPECT_EQ(summary["percentage"], c.percentage);
    EXPECT_EQ(summary["remaining_capacity"], c.remaining);
    EXPECT_EQ(summary["government_paid"], "100000.00");
    EXPECT_EQ(summary["counted_non_sse"], c.counted);
    EXPECT_EQ(summary["evaluation_scope"], "FINAL_PERIOD");
    EXPECT_EQ(summary["evaluated_through"], "2026-08-31");
    EXPECT_EQ(summary["input_status"], "VERIFIED");
    EXPECT_EQ(summary["blocking_exception_count"], 0);
    EXPECT_EQ(summary["certification_required"], true);
    EXPECT_EQ(package["exceptions"], Json::array());

    const Json& contributions = summary["counted_non_sse_contributions"];
    // ASSERT rather than EXPECT, because indexing a const JSON array past its end is undefined. A
    // failure leaves the test at once, so later cases don't run either.
    ASSERT_EQ(contributions.size(), 1u);
    EXPECT_EQ(contributions[0]["amount"], c.counted);
    EXPECT_EQ(contributions[0]["rule"], "NON_SSE_PAYMENT_LESS_MATERIALS");
    ASSERT_EQ(summary["government_payment_contributions"].size(), 2u);
    // The JSON pointer counts from zero, so the second receipt, R-2, is traced to
    // /government_payments/1 in the configuration file.
    EXPECT_EQ(summary["government_payment_contributions"][1],
              (Json{{"payment_id", "R-2"},
                    {"government_paid", "40000.00"},
                    {"materials", "0.00"},
                    {"source",
                     {{"file_id", CONFIG_FILE_ID}, {"json_pointer", "/government_payments/1"}}}}));

    const Json& report = package["monthly_report"];
    // The report carries its own copy of the summary and of the exceptions; both have to agree
    // with the package's, or a reader would get two answers from one run.
    EXPECT_TRUE(json_equal(report["compliance"], summary));
    EXPECT_TRUE(json_equal(report["exceptions"], package["exceptions"]));
    EXPECT_EQ(report["schema_version"], "1");
    EXPECT_EQ(report["contract_id"], CONTRACT);
    EXPECT_TRUE(
        json_equal(report["reporting_period"],
                   Json{{"month", "2026-08"}, {"start", "2026-08-01"}, {"end", "2026-08-31"}}));
    EXPECT_TRUE(json_equal(report["certification"], MonthlyReport::default_certification()));
    // Three payroll rows give a prime_employee_count of 1, so employees are counted once however
    // many rows they have. The subcontractor's 12 hours stay out of prime_hours.
    EXPECT_TRUE(json_equal(report["workforce_totals"], Json{{"prime_employee_count", 1},
                                                            {"prime_hours", "15.75"},
                                                            {"prime_labor_cost", "787.50"},
                                                            {"subcontractor_hours", "12"},
                                                            {"subcontractor_payments", c.counted},
                                                            {"data_status", "VERIFIED"}}));
    // The monthly ledger holds all four rows, the compliance ledger just the payment that counts
    // toward the limit.
    EXPECT_EQ(report["monthly_ledger"].size(), 4u);
    ASSERT_EQ(report["compliance_ledger"].size(), 1u);
    const Json& sub_row = report["compliance_ledger"][0];
    EXPECT_EQ(sub_row["counted_non_sse"], c.counted);
    EXPECT_EQ(sub_row["sse_status"], "VERIFIED_NON_SSE");
    EXPECT_EQ(sub_row["compliance_included"], true);
    // The same row appears in both ledgers, and it is last in the monthly one because the three
    // payroll rows come before it.
    EXPECT_EQ(report["monthly_ledger"][3], sub_row);

    const Json& audit = report["audit"];
    EXPECT_EQ(audit["run_id"], snapshot["run_id"]);
    EXPECT_EQ(audit["software_version"], "0.7.1");
    EXPECT_EQ(audit["rule_version"], "FAR-52.219-14-OCT2022-v1");
    EXPECT_EQ(audit["rule_source"], "https://www.acquisition.gov/far/52.219-14");
    EXPECT_EQ(audit["engine_fingerprint"], "engine-test-build");
    // The expected hashes are computed from the snapshot itself, so they tie the audit to exactly
    // this input; a package that changed the configuration or identities before hashing would fail
    // here.
    EXPECT_EQ(audit["config_hash"], digest(snapshot["config"]));
    EXPECT_EQ(audit["identity_snapshot_hash"], digest(snapshot["identities"]));
    EXPECT_EQ(audit["sources"], snapshot["sources"]);
    EXPECT_EQ(audit["runtime"], snapshot["runtime"]);

    const Json& reconciliation = report["reconciliation"];
    // Row accounting balances when every physical row has an outcome: 3 payroll + 1 subcontractor
    // = 4, all of them INCLUDED.
    EXPECT_EQ(reconciliation["physical_rows"], 4);
    EXPECT_TRUE(json_equal(reconciliation["row_counts"], Json{{"INCLUDED", 4}}));
    EXPECT_EQ(reconciliation["row_accounting_balanced"], true);
    EXPECT_EQ(reconciliation["validated_counted_non_sse"], c.counted);
    EXPECT_EQ(reconciliation["validated_government_paid"], "100000.00");
    EXPECT_EQ(reconciliation["validated_excluded_materials"], "0.00");
  }
}

TEST(EvaluatePackage, LedgerRowsCarryEveryFieldInRecordKeyOrder) {
  const Json package = build_package(practice_snapshot("18420.00"));
  const Json& ledger = package["monthly_report"]["monthly_ledger"];
  ASSERT_EQ(ledger.size(), 4u);
  EXPECT_EQ(ledger[0]["record_id"], "P-1");
  EXPECT_EQ(ledger[2]["record_id"], "P-3");
  // The full row is spelled out so that an added, missing or renamed field fails the comparison.
  // Fields that belong to payments are null on a payroll row, not absent, while counted_non_sse is
  // the amount "0.00". The work date repeats the date, since payroll_values takes a single one.
  const Json expected_payroll = {
      {"record_id", "P-2"},
      {"kind", "payroll"},
      {"source_system", "PAY"},
      {"contract_id", CONTRACT},
      {"date", "2026-08-04"},
      {"work_date", "2026-08-04"},
      {"entity_id", "E-1"},
      {"hours", "7.5"},
      {"labor_cost", "375.00"},
      {"amount_paid", nullptr},
      {"materials", nullptr},
      {"further_subcontracted", nullptr},
      {"classification", "Analyst"},
      {"counted_non_sse", "0.00"},
      {"compliance_included", false},
      {"sources", Json::array({imported_row(
                      PAYROLL_FILE_A, 3,
                      payroll_values("P-2", "1001", "2026-08-04", "7.5", "375.00"))["source"]})},
      {"sse_status", nullptr}};
  EXPECT_TRUE(json_equal(ledger[1], expected_payroll)) << ledger[1].dump(2);
  // The payment row mirrors this: it has amounts where payroll has null and no labor_cost. Its
  // work_date is 2026-08-07, from its own column, not the payment date 2026-08-10.
  EXPECT_EQ(ledger[3]["amount_paid"], "18420.00");
  EXPECT_EQ(ledger[3]["materials"], "0.00");
  EXPECT_EQ(ledger[3]["further_subcontracted"], "0.00");
  EXPECT_EQ(ledger[3]["labor_cost"], nullptr);
  EXPECT_EQ(ledger[3]["work_date"], "2026-08-07");
}

TEST(EvaluatePackage, InterimMonthReportsReviewWithObservedFigures) {
  // The rows are those of the compliant case above; the period's end alone moves, to four months
  // after the reported month.
  const Json package = build_package(practice_snapshot("18420.00", "2026-12-31"));
  const Json& summary = summary_of(package);
  EXPECT_EQ(summary["status"], "REVIEW REQUIRED");
  EXPECT_EQ(summary["evaluation_scope"], "INTERIM_MONITORING");
  EXPECT_EQ(summary["evaluated_through"], "2026-08-31");
  EXPECT_EQ(summary["observed_status"], "COMPLIANT");
  EXPECT_EQ(summary["percentage"], "18.420000");
  // With no blocking exception and verified input, the review status comes from the interim scope
  // and not from a fault in the data. The observed status still tells what the figures say so far.
  EXPECT_EQ(summary["blocking_exception_count"], 0);
  EXPECT_EQ(summary["input_status"], "VERIFIED");
  EXPECT_EQ(package["monthly_report"]["workforce_totals"]["data_status"], "VERIFIED");
}

TEST(EvaluatePackage, ConfigurationExceptionsGiveTheUnevaluatedPackage) {
  SnapshotBuilder builder;
  builder.config.erase("contract_id");
  // Recorded in an order that is not the identifier order; the package keeps it.
  Json first = ExceptionRecord("CONFIGURATION", State::MISSING_INPUT,
                               "Invalid or missing contract_id", nullptr, "contract_id")
                   .to_dict();
  Json second = ExceptionRecord("CONFIGURATION", State::REVIEW_REQUIRED,
                                "Unsupported contract setting: notes", nullptr, "notes")
                    .to_dict();
  // Puts the larger identifier first, whichever record that turns out to be. Without the swap the
  // two might happen to be in ascending order already, and a package that sorted them would pass
  // unnoticed.
  if (first["exception_id"] < second["exception_id"]) std::swap(first, second);
  builder.configuration_exceptions = Json::array({first, second});
  // Nothing below the configuration is examined: no import or coverage record appears.
  builder.config["coverage"] = Json::object();
  builder.add_failed("payroll", PAYROLL_FILE_A, "Source header row missing");
  const Json snapshot = builder.build();
  const Json package = build_package(snapshot);

  // The unevaluated summary has these five fields and no amounts. The percentage and the observed
  // status are null rather than zero, so that nothing reads as a computed result.
  const Json expected_summary = {{"status", "REVIEW REQUIRED"},
                                 {"percentage", nullptr},
                                 {"observed_status", nullptr},
                                 {"rule_version", "FAR-52.219-14-OCT2022-v1"},
                                 {"run_id", snapshot["run_id"]}};
  EXPECT_TRUE(json_equal(summary_of(package), expected_summary)) << summary_of(package).dump(2);
  EXPECT_EQ(package["exceptions"], builder.configuration_exceptions);
  EXPECT_EQ(package.size(), 3u);

  const Json& report = package["monthly_report"];
  EXPECT_EQ(report.size(), 11u);
  EXPECT_EQ(report["schema_version"], "1");
  EXPECT_EQ(report["contract_id"], nullptr);
  // The month survives because just contract_id was erased, but the period has no start or end
  // here, unlike in an evaluated report.
  EXPECT_TRUE(json_equal(report["reporting_period"], Json{{"month", "2026-08"}}));
  EXPECT_EQ(report["workforce_totals"], Json::object());
  EXPECT_EQ(report["monthly_ledger"], Json::array());
  EXPECT_EQ(report["compliance_ledger"], Json::array());
  EXPECT_TRUE(json_equal(report["reconciliation"], Json{{"status", "NOT EVALUATED"}}));
  EXPECT_TRUE(json_equal(report["compliance"], expected_summary));
  EXPECT_EQ(report["exceptions"], builder.configuration_exceptions);
  EXPECT_EQ(report["audit"]["rule_source"], "https://www.acquisition.gov/far/52.219-14");
  // Even a configuration that can't be evaluated is hashed as it stands, so the audit still
  // identifies what was refused.
  EXPECT_EQ(report["audit"]["config_hash"], digest(snapshot["config"]));
  EXPECT_TRUE(json_equal(report["certification"], MonthlyReport::default_certification()));
}

TEST(EvaluatePackage, UnreadableConfigurationStillGivesAnAuditedPackage) {
  // Written out by hand because SnapshotBuilder derives the identities from a configuration's
  // entities, and here the configuration is an empty object. The keys the package needs are
  // present, with empty lists or objects where nothing could be read.
  Json snapshot = {
      {"config", Json::object()},
      {"config_file_id", CONFIG_FILE_ID},
      {"configuration_exceptions",
       {ExceptionRecord("CONFIGURATION", State::MISSING_INPUT, "Duplicate JSON key: a").to_dict()}},
      {"identities", {{"entities", Json::array()}, {"aliases", Json::array()}}},
      {"imports", Json::array()},
      {"sources", Json::array()},
      {"engine_fingerprint", "engine-test-build"},
      {"runtime", Json::object()},
      {"run_id", std::string(64, 'f')}};
  const Json package = build_package(snapshot);
  EXPECT_EQ(package["monthly_report"]["contract_id"], nullptr);
  // The month key stays, with null as its value, because the empty configuration names no month;
  // compare the previous test, where the month was still known.
  EXPECT_TRUE(json_equal(package["monthly_report"]["reporting_period"], Json{{"month", nullptr}}));
  EXPECT_EQ(package["monthly_report"]["audit"]["config_hash"], digest(Json::object()));
  EXPECT_EQ(summary_of(package)["run_id"], std::string(64, 'f'));
}

TEST(EvaluatePackage, SameSnapshotGivesIdenticalTextOnEveryThread) {
  SnapshotBuilder builder;
  Json payroll = Json::array();
  Json subs = Json::array();
  // The rows are mixed so that ordering has something to get wrong. Every seventh payroll row uses
  // E-99 instead of the mapped key 1001. Payment numbers wrap at 30, so rows 30 to 39 repeat S-0
  // to S-9; S-0 and S-3 come back with a different amount (5 against 100.00), the other eight with
  // the same one.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    payroll.push_back(
        imported_row(PAYROLL_FILE_A, i + 2,
                     payroll_values("P-" + n, i % 7 == 0 ? "E-99" : "1001",
                                    "2026-08-1" + std::to_string(i % 10), "7.25", "100.00")));
    subs.push_back(imported_row(SUB_FILE_A, i + 2,
                                sub_values("S-" + std::to_string(i % 30), "V100", "2026-08-20",
                                           "2026-08-19", "1", i % 11 == 0 ? "5" : "100.00")));
  }
  builder.add("payroll", PAYROLL_FILE_A, payroll).add("subcontractors", SUB_FILE_A, subs);
  builder.add_failed("subcontractors", SUB_FILE_B, "Source header row missing");
  const Json snapshot = builder.build();
  const std::string expected = canonical(build_package(snapshot));
  // A second build on this thread comes first, so a difference that has nothing to do with threads
  // shows up here.
  EXPECT_EQ(canonical(build_package(snapshot)), expected);

  // Sized before the threads start: each thread assigns its own element and the vector never
  // reallocates, so no lock is needed. The snapshot is shared, but const.
  std::vector<std::string> texts(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) texts[t] = canonical(build_package(snapshot));
    });
  }
  // The texts may be read only after every join; before that a thread could still be writing its
  // element.
  for (auto& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

TEST(EvaluatePackage, TheDraftsTextIsThePackagesTextAtEverySize) {
  // The draft writes its large lists element by element, a slice at a time; 9,000 rows a kind
  // give every list more than one slice. The unevaluated package has no large list at all.
  const auto month = [](int rows) {
    SnapshotBuilder builder;
    Json payroll = Json::array();
    Json subs = Json::array();
    // Every thirteenth payroll row is dated 2026-07-31, the day before the reported month, so the
    // lists also hold rows from outside it.
    for (int i = 0; i < rows; ++i) {
      const std::string n = std::to_string(i);
      payroll.push_back(imported_row(
          PAYROLL_FILE_A, i + 2,
          payroll_values("P-" + n, i % 7 == 0 ? "E-99" : "1001",
                         i % 13 == 0 ? "2026-07-31" : "2026-08-1" + std::to_string(i % 10), "7.25",
                         "100.00")));
      // A quarter of the payment numbers repeat: with 40 rows the divisor is 40 - 10 = 30, giving
      // 10 repeats; with 9,000 it is 9000 - 2250 = 6750, giving 2,250.
      subs.push_back(
          imported_row(SUB_FILE_A, i + 2,
                       sub_values("S-" + std::to_string(i % (rows - rows / 4)), "V100",
                                  "2026-08-20", "2026-08-19", "1", i % 11 == 0 ? "5" : "100.00")));
    }
    builder.add("payroll", PAYROLL_FILE_A, payroll).add("subcontractors", SUB_FILE_A, subs);
    return builder.build();
  };
  // The configuration itself is the intact practice contract; the recorded exception alone makes
  // this the unevaluated case.
  SnapshotBuilder unevaluated;
  unevaluated.configuration_exceptions.push_back(
      Json::object({{"code", "CONFIG_INVALID"}, {"message", "contract_id is required"}}));
  for (const Json& snapshot : {month(40), month(9000), unevaluated.build()}) {
    const Json package = build_package(snapshot);
    const std::string expected = canonical(package);
    const PackageDraft draft(snapshot);
    // The text written piece by piece has to match the built package byte for byte, so a lost
    // comma or a wrong key order at a slice boundary fails here.
    EXPECT_EQ(draft.canonical_text(), expected);
    EXPECT_EQ(draft.outline().size(), package.size());
    // Built from a snapshot it may take apart, the package is the same.
    Json spent = snapshot;
    // build gets a pointer to the snapshot it may empty, so it works on a copy; `snapshot` is
    // still the loop's const input, and `spent` must not be relied on afterwards.
    const Json taken = PackageDraft(spent).build(&spent);
    EXPECT_EQ(canonical(taken), expected);
  }
}

TEST(EvaluatePackage, SignatureTextEqualsCanonicalTextOfTheRowWithoutSources) {
  // Text that JSON has to escape or pass through unchanged: quotes, backslashes, control
  // characters, multi-byte characters and the empty string. The NUL entry gives its length of 6,
  // because without it the string would end after "nul".
  const std::string awkward[] = {
      "plain",   "quote \" and \\ backslash",  "line\nfeed\rreturn\ttab", "\b\f\x01\x1f",
      "é ü ✓ 𝄞", "del \x7f and \u2028 \u2029", std::string("nul\0in", 6), "",
  };
  for (const std::string& text : awkward) {
    for (const bool subcontractor : {false, true}) {
      LedgerRow row;
      // The awkward text goes into several fields, alone and with a prefix or suffix, so that
      // escaping is checked at each place the signature writes a string.
      row.record_id = text;
      row.kind = subcontractor ? "subcontractors" : "payroll";
      row.source_system = "SYS " + text;
      row.contract_id = CONTRACT;
      row.date = "2026-08-03";
      row.work_date = "2026-08-02";
      row.entity_id = text + "-id";
      row.hours = "7.25";
      // Each kind fills its own optional fields and leaves the other's at their defaults, so both
      // the set and the unset form of these fields are compared.
      if (subcontractor) {
        row.amount_paid = "1000.00";
        row.materials = "0.00";
        row.further_subcontracted = text;
        row.sse_status = "VERIFIED_SSE";
        row.compliance_included = true;
      } else {
        row.labor_cost = "12.50";
      }
      row.classification = text;
      // A source is present so that the erase below matters: a signature that included the sources
      // would differ from the expected text.
      row.sources.push_back({{"file_id", "x"}, {"row", 2}});
      Json expected = row.to_dict();
      expected.erase("sources");
      EXPECT_EQ(ledger_signature_text(row), canonical(expected)) << text;
    }
  }
}

}  // namespace
}  // namespace corvalen::testing
