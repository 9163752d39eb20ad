// Windows, coverage confirmations, the row checks in their order, and record-ID grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/values.h"
#include "engine/evaluate.h"
#include "engine/evaluate_fixture.h"

namespace corvalen::testing {
namespace {

// The package of the practice contract with these payroll and subcontractor rows.
Json evaluate(SnapshotBuilder builder, Json payroll, Json subs) {
  // Taken by value: each call evaluates its own copy of the builder.
  if (!payroll.empty()) builder.add("payroll", PAYROLL_FILE_A, std::move(payroll));
  // A caller's {} arrives as a null Json, and null and an empty array both count as empty(), so in
  // either case no import of that kind is added to the builder.
  if (!subs.empty()) builder.add("subcontractors", SUB_FILE_A, std::move(subs));
  return build_package(builder.build());
}

// The row number is fixed at 2 and the formula list defaults to empty, so a caller gets a row that
// the formula check lets through unless it names formula fields itself.
Json one_row(const std::string& file_id, const Json& values, const Json& formulas = Json::array()) {
  return Json::array({imported_row(file_id, 2, values, formulas)});
}

// The only INVALID_ROW record of a package: (message, field).
std::pair<std::string, Json> invalid_row(const Json& package) {
  for (const Json& e : package["exceptions"]) {
    // The loop returns at the first match, so a package with several INVALID_ROW records would
    // show only the earliest one. Callers build packages in which one row at most fails this way.
    if (e["code"] == "INVALID_ROW") return {e["message"].get<std::string>(), e["field"]};
  }
  // With no such record the result is an empty message and a null field, which makes a comparison
  // with an expected message fail instead of reading a missing entry.
  return {"", nullptr};
}

// Collects (field, message) for the coverage exceptions and checks on the way that each is a
// missing input tied to no source row. Other exception codes are passed over.
std::vector<std::pair<std::string, std::string>> coverage_records(const Json& package) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const Json& e : package["exceptions"]) {
    if (e["code"] == "INCOMPLETE_COVERAGE") {
      // These have to be EXPECT checks: a fatal ASSERT returns without a value, which does not
      // compile in a function that returns a vector.
      EXPECT_EQ(e["state"], "MISSING INPUT");
      EXPECT_EQ(e["source"], nullptr);
      result.emplace_back(e["field"].get<std::string>(), e["message"].get<std::string>());
    }
  }
  // Sorting by field, then message, frees the expected lists from the order in which the engine
  // emits its exceptions.
  std::sort(result.begin(), result.end());
  return result;
}

// Walks through three periods: one that ends after the month, one that ends inside it and one that
// starts inside it. In each, the confirmations must fit the part of the month or period that is
// really evaluated.
TEST(EvaluateWindows, CoverageMustMatchTheReportAndComplianceWindows) {
  // Compliance period 2025-10-01 to 2026-09-30 for August 2026: the window ends with the month.
  SnapshotBuilder builder;
  // The period now runs past August, so evaluation stops at the earlier of the two ends,
  // 2026-08-31, and the scope is interim because September is still to come.
  builder.config["compliance_period"]["end"] = "2026-09-30";
  Json package = evaluate(builder, {}, {});
  EXPECT_TRUE(coverage_records(package).empty());
  EXPECT_EQ(summary_of(package)["evaluated_through"], "2026-08-31");
  EXPECT_EQ(summary_of(package)["evaluation_scope"], "INTERIM_MONITORING");

  // A period that ends on 2026-08-20 ends both windows there; the old confirmations no longer fit.
  builder.config["compliance_period"] = {
      {"start", "2025-09-01"}, {"end", "2026-08-20"}, {"basis", "base"}};
  package = evaluate(builder, {}, {});
  // Payroll is confirmed for the report window, which starts on 2026-08-01, while the other two
  // kinds are confirmed from the period start, 2025-09-01. All three end on 2026-08-20. The
  // entries stand in alphabetical order because coverage_records sorts them.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"coverage/government_payments",
       "Confirm complete government_payments data for 2025-09-01 through 2026-08-20"},
      {"coverage/payroll", "Confirm complete payroll data for 2026-08-01 through 2026-08-20"},
      {"coverage/subcontractors",
       "Confirm complete subcontractors data for 2025-09-01 through 2026-08-20"},
  };
  EXPECT_EQ(coverage_records(package), expected);
  EXPECT_EQ(summary_of(package)["evaluated_through"], "2026-08-20");
  // The evaluation now reaches the last day of the compliance period, and that is what turns the
  // scope from interim to final.
  EXPECT_EQ(summary_of(package)["evaluation_scope"], "FINAL_PERIOD");
  EXPECT_TRUE(
      json_equal(package["monthly_report"]["reporting_period"],
                 Json{{"month", "2026-08"}, {"start", "2026-08-01"}, {"end", "2026-08-20"}}));

  // A period that starts inside the month moves the report start and the payroll coverage start.
  SnapshotBuilder late;
  // The report start is the later of the month start and the period start, here 2026-08-10 instead
  // of 2026-08-01. All three coverage facts must move with it, or they would be reported as
  // unconfirmed.
  late.config["compliance_period"]["start"] = "2026-08-10";
  late.config["coverage"]["payroll"]["start"] = "2026-08-10";
  late.config["coverage"]["subcontractors"]["start"] = "2026-08-10";
  late.config["coverage"]["government_payments"]["start"] = "2026-08-10";
  // The payment is moved to the first day of the shortened period, so it still falls inside the
  // window.
  late.config["government_payments"][0]["date"] = "2026-08-10";
  package = evaluate(late, {}, {});
  EXPECT_TRUE(coverage_records(package).empty());
  EXPECT_EQ(package["monthly_report"]["reporting_period"]["start"], "2026-08-10");
}

// Each case spoils a single aspect of a payroll fact that would otherwise be accepted, and every
// one must lead to the same single record, whatever the defect was.
TEST(EvaluateWindows, UnconfirmedCoverageFacts) {
  const std::string message = "Confirm complete payroll data for 2026-08-01 through 2026-08-31";
  struct Case {
    const char* name;
    Json fact;
  };
  Json base = coverage_fact("2026-08-01", "2026-08-31");
  // Works on a fresh copy of base at each call, so one case's change cannot leak into the next. It
  // can only set a key, which is why the fact without evidence is built separately with erase.
  const auto with = [&](const char* key, Json value) {
    Json fact = base;
    fact[key] = std::move(value);
    return fact;
  };
  Json no_evidence = base;
  no_evidence.erase("evidence");
  // The dates must match the window exactly. A start of 2025-10-01 covers more than August and is
  // still refused, just like an end one day short. The complete flag must be the boolean true, not
  // the text "true", and evidence must be text with something other than whitespace in it.
  const Case cases[] = {
      {"end a day early", with("end", "2026-08-30")},
      {"start of the compliance window", with("start", "2025-10-01")},
      {"complete as text", with("complete", "true")},
      {"complete false", with("complete", false)},
      {"evidence of spaces", with("evidence", "  \t ")},
      {"evidence of ideographic space", with("evidence", "\u3000")},
      {"evidence not text", with("evidence", 7)},
      {"evidence absent", no_evidence},
      {"not an object", Json("complete")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotBuilder builder;
    builder.config["coverage"]["payroll"] = c.fact;
    const auto records = coverage_records(evaluate(builder, {}, {}));
    // A fatal check, because the next line reads records[0], which does not exist when the list is
    // empty.
    ASSERT_EQ(records.size(), 1u);
    // The message names the window that is required, not the dates that were supplied, so it is
    // the same for all the cases.
    EXPECT_EQ(records[0], std::make_pair(std::string("coverage/payroll"), message));
  }
  // Evidence with surrounding blanks is still evidence.
  SnapshotBuilder padded;
  padded.config["coverage"]["payroll"]["evidence"] = " recon ";
  EXPECT_TRUE(coverage_records(evaluate(padded, {}, {})).empty());
  // A coverage object that is absent flags all three kinds.
  SnapshotBuilder none;
  none.config.erase("coverage");
  EXPECT_EQ(coverage_records(evaluate(none, {}, {})).size(), 3u);
}

// Payroll rows are judged by their one date against the month. Subcontractor rows carry a payment
// date and then a work date: the payment date decides on compliance, while either date can bring
// the row into the month.
TEST(EvaluateWindows, RowDatesAgainstTheWindows) {
  SnapshotBuilder builder;
  // With the period open until 2026-09-30, a September date lies inside the period but after the
  // evaluated end of 2026-08-31, which is the case that P-3, S-2 and S-5 probe.
  builder.config["compliance_period"]["end"] = "2026-09-30";
  const Json package = evaluate(
      builder,
      {imported_row(PAYROLL_FILE_A, 2, payroll_values("P-1", "1001", "2026-07-31", "8", "1.00")),
       imported_row(PAYROLL_FILE_A, 3, payroll_values("P-2", "1001", "2026-08-01", "8", "1.00")),
       imported_row(PAYROLL_FILE_A, 4, payroll_values("P-3", "1001", "2026-09-01", "8", "1.00"))},
      {imported_row(SUB_FILE_A, 2,
                    sub_values("S-1", "V100", "2025-12-15", "2025-12-01", "2", "100.00")),
       imported_row(SUB_FILE_A, 3,
                    sub_values("S-2", "V100", "2026-09-03", "2026-08-28", "3", "70.00")),
       imported_row(SUB_FILE_A, 4,
                    sub_values("S-3", "V100", "2026-08-05", "2026-07-15", "5", "30.00")),
       imported_row(SUB_FILE_A, 5,
                    sub_values("S-4", "V100", "2025-09-30", "2025-09-30", "1", "1.00")),
       imported_row(SUB_FILE_A, 6,
                    sub_values("S-5", "V100", "2026-09-01", "2026-07-31", "1", "1.00"))});
  // Payroll outcomes come first, then subcontractors. P-1 and P-3 miss the month by one day on
  // either side. S-4 was paid the day before the period starts. S-5 was paid one day after the
  // month and worked one day before it, so neither date admits it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"EXCLUDED", "OUTSIDE_PERIOD"}, {"INCLUDED", "VALIDATED"},
      {"EXCLUDED", "OUTSIDE_PERIOD"}, {"INCLUDED", "VALIDATED"},
      {"INCLUDED", "VALIDATED"},      {"INCLUDED", "VALIDATED"},
      {"EXCLUDED", "OUTSIDE_PERIOD"}, {"EXCLUDED", "OUTSIDE_PERIOD"},
  };
  EXPECT_EQ(outcomes(package), expected);
  EXPECT_TRUE(package["exceptions"].empty()) << package["exceptions"].dump(2);

  const Json& report = package["monthly_report"];
  // S-1 (December) counts toward compliance but is not in the month; S-2 is in the month for its
  // work only and passes no gate; S-3 is a payment in the month for earlier work.
  std::vector<std::string> compliance_ids, monthly_ids;
  for (const Json& row : report["compliance_ledger"]) compliance_ids.push_back(row["record_id"]);
  for (const Json& row : report["monthly_ledger"]) monthly_ids.push_back(row["record_id"]);
  EXPECT_EQ(compliance_ids, (std::vector<std::string>{"S-1", "S-3"}));
  EXPECT_EQ(monthly_ids, (std::vector<std::string>{"P-2", "S-2", "S-3"}));
  const Json& s2 = report["monthly_ledger"][1];
  // A row that is in the month only through its work date still appears in the monthly ledger, but
  // with nothing counted and a null status, since its payment of 2026-09-03 lies beyond the
  // evaluated end.
  EXPECT_EQ(s2["compliance_included"], false);
  EXPECT_EQ(s2["counted_non_sse"], "0.00");
  EXPECT_EQ(s2["sse_status"], nullptr);
  // Hours follow the work date and payments follow the payment date. Only S-2 worked in August,
  // giving 3 hours, and only S-3 was paid in August, giving 30.00.
  EXPECT_EQ(report["workforce_totals"]["subcontractor_hours"], "3");
  EXPECT_EQ(report["workforce_totals"]["subcontractor_payments"], "30.00");
  // The compliance total is S-1 plus S-3, 100.00 + 30.00. The 70.00 of S-2 stays out.
  EXPECT_EQ(reconciliation_of(package)["validated_counted_non_sse"], "130.00");
}

// Each case expects one particular message and field. Where a row has two faults, the one reported
// shows which check runs first.
TEST(EvaluateRows, ChecksRunInOrderAndReportTheirField) {
  struct Case {
    const char* name;
    Json values;
    Json formulas;
    std::string message;
    Json field;
  };
  // A null cell gets this message, whereas an empty string, as a CSV file delivers it, gets the
  // syntax message below. Neither is ever read as zero.
  const std::string blank = "A nonnegative decimal is required; blank is not zero";
  const std::string syntax = "Expected nonnegative US decimal/currency syntax";
  const std::string ident =
      "Identifiers must be nonblank exact text without surrounding whitespace";
  const std::string iso = "ISO dates must use YYYY-MM-DD with zero-padded month and day";
  // Starts from a row that passes and lets the case alter it, so each case spells out only what
  // differs from a valid row.
  const auto payroll = [](auto mutate) {
    Json v = payroll_values("P-1", "1001", "2026-08-03", "8", "400.00");
    mutate(v);
    return v;
  };
  // Formula fields are listed in the order given, and the first becomes the reported field. A
  // contract ID with a leading blank is an invalid identifier, not another contract. Decimal
  // places are counted as written, so "1.000" is refused although it equals 1.00.
  const Case cases[] = {
      {"formulas first, even on another contract",
       payroll([](Json& v) { v["contract_id"] = "OTHER"; }), Json::array({"hours", "date"}),
       "Formula cells require a values-only export: hours, date", "hours"},
      {"contract identifier with a blank", payroll([](Json& v) { v["contract_id"] = " C-1"; }),
       Json::array(), ident, "contract_id"},
      {"date before hours", payroll([](Json& v) {
         // Both the date and the hours are unreadable here, and the date is the one that must be
         // reported.
         v["date"] = "2026-8-03";
         v["hours"] = "x";
       }),
       Json::array(), iso, "date"},
      {"date with a time of day", payroll([](Json& v) { v["date"] = "2026-08-03T10:30:00"; }),
       Json::array(), iso, "date"},
      {"date as a spreadsheet number", payroll([](Json& v) { v["date"] = 46237; }), Json::array(),
       "An explicit date is required", "date"},
      {"record ID stored as a number", payroll([](Json& v) { v["record_id"] = 1001; }),
       Json::array(), ident, "record_id"},
      {"external key stored as a number", payroll([](Json& v) { v["entity_key"] = 1001; }),
       Json::array(), ident, "entity_key"},
      {"hours with five places", payroll([](Json& v) { v["hours"] = "7.25001"; }), Json::array(),
       "At most 4 decimal places and value below 10^15 required", "hours"},
      {"blank spreadsheet labor cost", payroll([](Json& v) { v["labor_cost"] = nullptr; }),
       Json::array(), blank, "labor_cost"},
      {"blank CSV labor cost", payroll([](Json& v) { v["labor_cost"] = ""; }), Json::array(),
       syntax, "labor_cost"},
      {"labor cost with three places", payroll([](Json& v) { v["labor_cost"] = "1.000"; }),
       Json::array(), "At most 2 decimal places and value below 10^15 required", "labor_cost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json package =
        evaluate(SnapshotBuilder(), one_row(PAYROLL_FILE_A, c.values, c.formulas), {});
    EXPECT_EQ(outcomes(package)[0],
              std::make_pair(std::string("REJECTED"), std::string("INVALID_ROW")));
    const auto [message, field] = invalid_row(package);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(field, c.field);
  }
}

// The blank record ID, unmapped key, unreadable date, negative hours and empty cost would each
// reject a row of this contract. The contract comparison comes before all of them and leaves an
// exclusion without any exception. Only the formula check runs earlier.
TEST(EvaluateRows, OtherContractRowsAreExcludedWhateverElseIsWrong) {
  Json values = payroll_values("  ", "nobody", "yesterday", "-1", "", "OTHER-CONTRACT");
  const Json package = evaluate(SnapshotBuilder(), one_row(PAYROLL_FILE_A, values), {});
  EXPECT_EQ(outcomes(package)[0],
            std::make_pair(std::string("EXCLUDED"), std::string("OTHER_CONTRACT")));
  EXPECT_TRUE(package["exceptions"].empty());
}

TEST(EvaluateRows, SubcontractAmountChecks) {
  struct Case {
    const char* name;
    std::string category, paid, materials, further, message, field;
  };
  // In the second case 500.00 less 200.00 of materials leaves 300.00, so 300.01 is one cent too
  // much. For services even 0.01 of materials is refused. In the first case the materials alone
  // exceed the payment, and that is reported before the combined limit.
  const Case cases[] = {
      {"materials above the payment", "general_construction", "500.00", "600.00", "0.00",
       "Material amount exceeds payment allocation", "materials"},
      {"further above what remains", "general_construction", "500.00", "200.00", "300.01",
       "Material and further-subcontract amounts exceed payment allocation",
       "further_subcontracted"},
      {"services with materials", "services", "500.00", "0.01", "0.00",
       "Services records must have explicit zero material exclusion", "materials"},
      {"work date unreadable", "services", "500.00", "0", "0", "", "work_date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotBuilder builder;
    builder.config["category"] = c.category;
    Json values =
        sub_values("S-1", "V100", "2026-08-03", "2026-08-02", "1", c.paid, c.materials, c.further);
    // The date cannot be set through the amount fields of Case, so the field name selects this
    // change, and the empty message in that case stands for the date message filled in below.
    if (c.field == "work_date") values["work_date"] = nullptr;
    const Json package = evaluate(builder, {}, one_row(SUB_FILE_A, values));
    const auto [message, field] = invalid_row(package);
    EXPECT_EQ(message, c.message.empty() ? "An explicit date is required" : c.message);
    EXPECT_EQ(field, c.field);
  }
  // At the limits the row passes: further equal to what remains, zero materials on services.
  SnapshotBuilder builder;
  builder.config["category"] = "general_construction";
  builder.config["government_payments"][0]["materials"] = "200.00";
  builder.config["government_payments"][0]["materials_evidence"] = "bill-1";
  const Json package =
      evaluate(builder, {},
               one_row(SUB_FILE_A, sub_values("S-1", "V100", "2026-08-03", "2026-08-02", "1",
                                              "500.00", "200.00", "300.00")));
  EXPECT_EQ(outcomes(package)[0],
            std::make_pair(std::string("INCLUDED"), std::string("VALIDATED")));
  // The payment of 500.00 less 200.00 of materials gives 300.00. The 300.00 passed on to a further
  // subcontractor is not deducted again, or nothing would be left.
  EXPECT_EQ(package["monthly_report"]["compliance_ledger"][0]["counted_non_sse"], "300.00");
}

// Equal quantities must reach the ledger in one form: hours lose trailing zeros and separators,
// money always shows two places. The inputs mix text and JSON numbers, because a spreadsheet can
// deliver either.
TEST(EvaluateRows, ValuesAreNormalised) {
  struct Case {
    Json hours;
    std::string written;
  };
  const Case cases[] = {{"7.25", "7.25"}, {"8.00", "8"}, {"40", "40"},         {"0.0000", "0"},
                        {8, "8"},         {7.5, "7.5"},  {"1,000.5", "1000.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hours.dump());
    Json values = payroll_values("P-1", "1001", "2026-08-03", "8", "$1,234.5");
    values["hours"] = c.hours;
    const Json package = evaluate(SnapshotBuilder(), one_row(PAYROLL_FILE_A, values), {});
    // at(0) throws when the ledger is empty, so a rejected row fails the test. The const
    // operator[] has no such check.
    const Json& row = package["monthly_report"]["monthly_ledger"].at(0);
    EXPECT_EQ(row["hours"], c.written);
    EXPECT_EQ(row["labor_cost"], "1234.50");
  }
  // A spreadsheet amount stored as a number is read by its shortest form.
  Json values = sub_values("S-1", "V100", "2026-08-03", "2026-08-02", "1", "0");
  // Replaces the text amounts set by sub_values with JSON numbers, so this row takes the numeric
  // path for both money fields.
  values["amount_paid"] = 1234.5;
  values["materials"] = 0;
  const Json package = evaluate(SnapshotBuilder(), {}, one_row(SUB_FILE_A, values));
  EXPECT_EQ(package["monthly_report"]["monthly_ledger"].at(0)["amount_paid"], "1234.50");
  EXPECT_EQ(package["monthly_report"]["monthly_ledger"].at(0)["materials"], "0.00");
}

// The profile's pattern replaces the ISO form and is not added to it: 8/3/2026 is accepted without
// zero padding, and the ISO date in the next row is then refused. The ledger writes ISO dates in
// either case.
TEST(EvaluateRows, DatesFollowTheProfilePattern) {
  SnapshotBuilder builder;
  builder.config["import_profiles"]["payroll"]["date_format"] = "%m/%d/%Y";
  const Json package = evaluate(
      builder,
      {imported_row(PAYROLL_FILE_A, 2, payroll_values("P-1", "1001", "8/3/2026", "8", "1.00")),
       imported_row(PAYROLL_FILE_A, 3, payroll_values("P-2", "1001", "2026-08-03", "8", "1.00"))},
      {});
  EXPECT_EQ(package["monthly_report"]["monthly_ledger"].at(0)["date"], "2026-08-03");
  // Payroll rows have a single date, which the ledger repeats as the work date.
  EXPECT_EQ(package["monthly_report"]["monthly_ledger"].at(0)["work_date"], "2026-08-03");
  EXPECT_EQ(outcomes(package)[1].second, "INVALID_ROW");
  EXPECT_EQ(invalid_row(package).second, "date");

  // A pattern that is not text fails the date check; an absent one means ISO dates.
  SnapshotBuilder odd;
  // This is a copy, so the config of odd stays as it was, and the changed profile reaches the
  // engine only through the last argument of add.
  Json profile = odd.config["import_profiles"]["payroll"];
  profile["date_format"] = 7;
  odd.add("payroll", PAYROLL_FILE_A,
          one_row(PAYROLL_FILE_A, payroll_values("P-1", "1001", "2026-08-03", "8", "1.00")),
          profile);
  const Json refused = build_package(odd.build());
  EXPECT_EQ(invalid_row(refused),
            std::make_pair(std::string("date_format must be a date pattern text"), Json("date")));
  SnapshotBuilder plain;
  // Reuses the local copy from above. Erasing the key removes the invalid 7 and leaves a profile
  // with no pattern at all.
  profile.erase("date_format");
  plain.add("payroll", PAYROLL_FILE_A,
            one_row(PAYROLL_FILE_A, payroll_values("P-1", "1001", "2026-08-03", "8", "1.00")),
            profile);
  EXPECT_EQ(outcomes(build_package(plain.build()))[0].first, "INCLUDED");
}

// Covers the steps after the field checks: the key must be mapped for the row's own kind and
// source system, and the entity must be active on the row's date.
TEST(EvaluateRows, IdentityMappingAndActivity) {
  SnapshotBuilder builder;
  // The last active day is inclusive, so P-2 on 2026-08-15 passes and P-3 on 2026-08-16 does not.
  builder.config["entities"][0]["active_to"] = "2026-08-15";
  // E-99 is mapped, but only for subcontractors.
  builder.config["entities"][1]["aliases"].push_back(
      {{"source_system", "PAY"}, {"external_key", "E-99"}});
  const Json package = evaluate(
      builder,
      {imported_row(PAYROLL_FILE_A, 2, payroll_values("P-1", "E-99", "2026-08-03", "8", "1.00")),
       imported_row(PAYROLL_FILE_A, 3, payroll_values("P-2", "1001", "2026-08-15", "8", "1.00")),
       imported_row(PAYROLL_FILE_A, 4, payroll_values("P-3", "1001", "2026-08-16", "8", "1.00")),
       imported_row(PAYROLL_FILE_A, 5, payroll_values("P-4", "1001 ", "2026-08-16", "8", "1.00"))},
      {});
  // P-4 has the same late date as P-3 but also a trailing blank in its key. It ends as
  // INVALID_ROW, which shows that the identifier check comes before any mapping or activity check.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"REJECTED", "UNKNOWN_ENTITY"},
      {"INCLUDED", "VALIDATED"},
      {"REJECTED", "INACTIVE_ENTITY"},
      {"REJECTED", "INVALID_ROW"},
  };
  EXPECT_EQ(outcomes(package), expected);
  // Without this flag the loop below would pass silently if the package held no UNKNOWN_ENTITY
  // record at all.
  bool unknown_seen = false;
  for (const Json& e : package["exceptions"]) {
    if (e["code"] != "UNKNOWN_ENTITY") continue;
    unknown_seen = true;
    EXPECT_EQ(e["message"], "Explicit identity mapping required for E-99");
    EXPECT_EQ(e["state"], "UNKNOWN ENTITY");
    EXPECT_EQ(e["field"], nullptr);
    EXPECT_EQ(e["source"]["row"], 2);
  }
  EXPECT_TRUE(unknown_seen);
  EXPECT_EQ(invalid_row(package).second, "entity_key");
  // The same external key under another source system is a different key.
  SnapshotBuilder other_system;
  // The alias is stored under "PAY", and a lookup uses source system and key together, so renaming
  // the profile's system is enough to leave 1001 unmapped.
  other_system.config["import_profiles"]["payroll"]["source_system"] = "PAY2";
  const Json unmapped = evaluate(
      other_system,
      one_row(PAYROLL_FILE_A, payroll_values("P-1", "1001", "2026-08-03", "8", "1.00")), {});
  EXPECT_EQ(outcomes(unmapped)[0].second, "UNKNOWN_ENTITY");
}

// Records are grouped by source system and record ID. Copies with equal values merge into one
// ledger row, and copies that differ are all rejected, with no winner picked.
TEST(EvaluateRows, IdenticalCopiesMergeAndDifferentValuesConflict) {
  SnapshotBuilder builder;
  // File B sorts after file A, whatever order the rows were added in.
  builder.add(
      "payroll", PAYROLL_FILE_B,
      {imported_row(PAYROLL_FILE_B, 2, payroll_values("P-1", "1001", "2026-08-03", "8", "1000.00")),
       imported_row(PAYROLL_FILE_B, 3, payroll_values("P-2", "1001", "2026-08-03", "6", "10.00"))});
  // P-1 is written as "8.00" and "$1,000" here but as "8" and "1000.00" in file B, and still
  // counts as identical because the normalised values are compared. P-2 has 8 hours here against 6
  // there, a real conflict.
  builder.add(
      "payroll", PAYROLL_FILE_A,
      {imported_row(PAYROLL_FILE_A, 2,
                    payroll_values("P-1", "1001", "2026-08-03", "8.00", "$1,000")),
       imported_row(PAYROLL_FILE_A, 3, payroll_values("P-2", "1001", "2026-08-03", "8", "10.00"))});
  // The same record ID from another source system is a separate record.
  Json other_profile = builder.config["import_profiles"]["payroll"];
  other_profile["source_system"] = "HR";
  // The HR row needs its own alias, otherwise it would be rejected as an unknown entity before
  // record IDs are compared.
  builder.config["entities"][0]["aliases"].push_back(
      {{"source_system", "HR"}, {"external_key", "1001"}});
  // A file ID made of zeros sorts ahead of the other two, so this row leads the outcomes although
  // it was added last.
  builder.add("payroll", std::string(64, '0'),
              {imported_row(std::string(64, '0'), 2,
                            payroll_values("P-1", "1001", "2026-08-03", "1", "1.00"))},
              other_profile);
  const Json package = build_package(builder.build());

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INCLUDED", "VALIDATED"},  // HR P-1 (file 000…)
      {"INCLUDED", "VALIDATED"},
      {"REJECTED", "CONFLICTING_RECORD_ID"},  // file A
      {"DUPLICATE", "IDENTICAL_RECORD_ID"},
      {"REJECTED", "CONFLICTING_RECORD_ID"},  // file B
  };
  EXPECT_EQ(outcomes(package), expected);
  const Json& ledger = package["monthly_report"]["monthly_ledger"];
  ASSERT_EQ(ledger.size(), 2u);
  // Key order: source system "HR" before "PAY".
  EXPECT_EQ(ledger[0]["source_system"], "HR");
  EXPECT_EQ(ledger[1]["source_system"], "PAY");
  EXPECT_EQ(ledger[1]["hours"], "8");
  EXPECT_EQ(ledger[1]["labor_cost"], "1000.00");
  // The merged row keeps a source for each copy, with the primary from file A first.
  ASSERT_EQ(ledger[1]["sources"].size(), 2u);
  EXPECT_EQ(ledger[1]["sources"][0]["file_id"], PAYROLL_FILE_A);
  EXPECT_EQ(ledger[1]["sources"][1]["file_id"], PAYROLL_FILE_B);
  int conflicts = 0;
  for (const Json& e : package["exceptions"]) {
    if (e["code"] != "CONFLICTING_RECORD_ID") continue;
    ++conflicts;
    EXPECT_EQ(e["state"], "CONFLICT");
    // Both files hold P-2 in row 3, so the two conflict records share a row number and differ by
    // file.
    EXPECT_EQ(e["source"]["row"], 3);
  }
  EXPECT_EQ(conflicts, 2);
  // The merged duplicate of P-1 raises no exception, so the two conflicts are all there is.
  EXPECT_EQ(package["exceptions"].size(), 2u);
}

// A total takes the largest number of places among its terms and is not trimmed: 7.25 + 0.75 is
// "8.00", while 7.5 + 8 is "15.5". With no rows it is plain "0".
TEST(EvaluateRows, HoursTotalsKeepThePlacesOfTheirTerms) {
  struct Case {
    std::vector<std::string> hours;
    std::string total;
  };
  const Case cases[] = {{{"8", "7.5", "0.25"}, "15.75"},
                        {{"7.25", "0.75"}, "8.00"},
                        {{"7.5", "8"}, "15.5"},
                        {{}, "0"}};
  for (const Case& c : cases) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < c.hours.size(); ++i) {
      rows.push_back(imported_row(
          PAYROLL_FILE_A, static_cast<long long>(i) + 2,
          payroll_values("P-" + std::to_string(i), "1001", "2026-08-03", c.hours[i], "10.00")));
    }
    const Json package = evaluate(SnapshotBuilder(), rows, {});
    const Json& totals = package["monthly_report"]["workforce_totals"];
    EXPECT_EQ(totals["prime_hours"], c.total);
    // All rows use the key 1001, so several rows still count as one employee.
    EXPECT_EQ(totals["prime_employee_count"], c.hours.empty() ? 0 : 1);
    // Each row costs 10.00, so three rows give "30.00" and none gives "0.00".
    EXPECT_EQ(totals["prime_labor_cost"], std::to_string(c.hours.size() * 10) + ".00");
    EXPECT_EQ(totals["subcontractor_hours"], "0");
    EXPECT_EQ(totals["subcontractor_payments"], "0.00");
  }
}

// Expected texts are computed with the shared value helpers, so the ledger has to agree with them
// right up to the largest values below 10^15.
TEST(EvaluateRows, LedgerTextsMatchTheValueForms) {
  // Money at two places and hours at four, from small to the largest accepted values.
  const std::vector<std::string> amounts = {"0",
                                            "0.5",
                                            "0.05",
                                            "12",
                                            "1,234.5",
                                            "$0.01",
                                            "100.00",
                                            "999999999999999.99",
                                            "99999999999999",
                                            "999999999999999"};
  const std::vector<std::string> hours = {
      "0", "0.0001", "1234.5000", "100", "8.10", "0.0000", "40", "999999999999999.9999", "10.0100"};
  Json rows = Json::array();
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    rows.push_back(imported_row(PAYROLL_FILE_A, static_cast<long long>(i) + 2,
                                payroll_values("P-" + std::to_string(i), "1001", "2026-08-03",
                                               hours[i % hours.size()], amounts[i])));
  }
  const Json package = evaluate(SnapshotBuilder(), rows, {});
  const Json& ledger = package["monthly_report"]["monthly_ledger"];
  ASSERT_EQ(ledger.size(), amounts.size());
  Decimal total_hours;
  for (const Json& row : ledger) {
    // The index is read back from the record ID by dropping "P-", so the comparison does not
    // depend on the order of the ledger.
    const std::size_t i = std::stoul(row["record_id"].get<std::string>().substr(2));
    EXPECT_EQ(row["labor_cost"], amount(money_text(amounts[i]))) << amounts[i];
    EXPECT_EQ(row["hours"], trimmed(money_text(hours[i % hours.size()], 4))) << hours[i];
    // Adds the hours as the ledger writes them, already trimmed, so the expected total has the
    // places of those trimmed terms.
    total_hours += Decimal::parse(row["hours"].get<std::string>());
  }
  EXPECT_EQ(package["monthly_report"]["workforce_totals"]["prime_hours"], total_hours.plain());
}

TEST(EvaluateRows, LargeImportsKeepArrivalOrderAcrossTheWork) {
  // Every record ID occurs twice, half an import apart; one pair differs. The earlier copy is the
  // primary and the later one its duplicate, however the rows were divided up for checking.
  constexpr int PAIRS = 6000;
  Json rows = Json::array();
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < PAIRS; ++i) {
      // Only the second copy of P-777 differs, with 9 hours instead of 8. The costs "$10" and
      // "10.00" differ in text alone and must not cause a conflict.
      const std::string hours = (copy == 1 && i == 777) ? "9" : "8";
      // Row numbers run on across both copies: P-777 is in row 779 first and in row 6779 the
      // second time.
      rows.push_back(imported_row(PAYROLL_FILE_A, copy * PAIRS + i + 2,
                                  payroll_values("P-" + std::to_string(i), "1001", "2026-08-03",
                                                 hours, copy == 0 ? "$10" : "10.00")));
    }
  }
  SnapshotBuilder builder;
  builder.add("payroll", PAYROLL_FILE_A, std::move(rows));
  // The snapshot is kept so that both builds at either end of the test read exactly the same
  // input.
  const Json snapshot = builder.build();
  const Json package = build_package(snapshot);
  const Json& dispositions = reconciliation_of(package)["dispositions"];
  ASSERT_EQ(dispositions.size(), 2u * PAIRS);
  // Dispositions follow row order, so the copies of one record sit at i and PAIRS + i. The checks
  // are fatal to stop at the first mismatch instead of printing thousands.
  for (int i = 0; i < PAIRS; ++i) {
    const bool conflict = i == 777;
    ASSERT_EQ(dispositions[i]["status"], conflict ? "REJECTED" : "INCLUDED") << i;
    ASSERT_EQ(dispositions[PAIRS + i]["status"], conflict ? "REJECTED" : "DUPLICATE") << i;
  }
  EXPECT_EQ(codes(package),
            (std::vector<std::string>{"CONFLICTING_RECORD_ID", "CONFLICTING_RECORD_ID"}));
  const Json& ledger = package["monthly_report"]["monthly_ledger"];
  // The conflicting pair leaves no ledger row, so 5999 of the 6000 records remain.
  ASSERT_EQ(ledger.size(), static_cast<std::size_t>(PAIRS - 1));
  for (const Json& row : ledger) {
    ASSERT_EQ(row["sources"].size(), 2u);
    // The earlier row must come first among the sources, which confirms that the first copy is the
    // primary.
    ASSERT_LT(row["sources"][0]["row"].get<long long>(), row["sources"][1]["row"].get<long long>());
  }
  // Ledger order is the record key's text order: P-0, P-1, P-10, P-100, ...
  EXPECT_EQ(ledger[0]["record_id"], "P-0");
  EXPECT_EQ(ledger[1]["record_id"], "P-1");
  EXPECT_EQ(ledger[2]["record_id"], "P-10");
  // A second build of the same snapshot must give an equal package, so the result may not vary
  // from run to run.
  EXPECT_TRUE(json_equal(package, build_package(snapshot)));
}

}  // namespace
}  // namespace corvalen::testing
