// The Results and Exceptions texts of a package, and the source-detail listing, without a window.
#include "desktop/report_display.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "desktop/source_detail.h"

namespace corvalen::desktop {
namespace {

// Each case runs from decimal text to shown text: two places are filled in, thousands are grouped,
// and a minus sign stays in front without counting as a digit.
TEST(ReportDisplay, AmountsAreGroupedFromTheExactDecimal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0.00"},
      {"0.5", "0.50"},
      {"999.99", "999.99"},
      {"1000", "1,000.00"},
      {"18420.00", "18,420.00"},
      {"100000.00", "100,000.00"},
      {"-1234567.8", "-1,234,567.80"},
      // Past the precision of a double: every digit stays.
      {"123456789012345678.01", "123,456,789,012,345,678.01"},
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(grouped_amount(Decimal::parse(text)), shown) << text;
  // This is 2^53 + 1 with cents, which a double can't hold, so a detour through floating point
  // would change the digits.
  Json cents = "9007199254740993.07";
  EXPECT_EQ(amount_text(&cents), "9,007,199,254,740,993.07");
  // An absent value and a JSON null read the same, while text that isn't a number is shown as it
  // stands.
  EXPECT_EQ(amount_text(nullptr), "Unavailable");
  Json null;
  EXPECT_EQ(amount_text(&null), "Unavailable");
  Json odd = "n/a";
  EXPECT_EQ(amount_text(&odd), "n/a");
}

// An evaluated package whose figures agree with each other: 18420 of 100000 is 18.42%, and half of
// 100000 less 18420 leaves 31580. Tests that need another state change a copy, so altering a value
// here moves the expected texts of several tests.
Json practice_package() {
  return Json::parse(R"({
    "compliance_summary": {
      "status": "COMPLIANT", "evaluation_scope": "FINAL_PERIOD",
      "compliance_period": {"start": "2026-01-01", "end": "2026-08-31"},
      "limit_percent": "50.00", "warning_margin_percentage_points": "5.00",
      "observed_status": "COMPLIANT", "percentage": "18.420000",
      "counted_non_sse": "18420.00", "denominator": "100000.00", "remaining_capacity": "31580.0000",
      "counted_non_sse_contributions": [
        {"record_id": "S-1", "source_system": "ap", "amount": "18420.00",
         "rule": "NON_SSE_PAYMENT_LESS_MATERIALS", "sources": []}]},
    "monthly_report": {
      "contract_id": "W-1", "reporting_period": {"month": "2026-08"},
      "workforce_totals": {"prime_employee_count": 3, "prime_hours": "480", "prime_labor_cost": "24000.00",
                           "subcontractor_hours": "40.5", "subcontractor_payments": "18420.00",
                           "data_status": "VERIFIED"},
      "reconciliation": {"row_counts": {"EXCLUDED": 316, "INCLUDED": 12, "REJECTED": 1}}},
    "exceptions": []})");
}

// Runs one complete package through the texts, the gauge and a contribution row, which makes it
// the reference for the exact wording and spacing.
TEST(ReportDisplay, PracticeFigures) {
  const ResultTexts texts = result_texts(practice_package());
  EXPECT_EQ(texts.status, "COMPLIANT");
  EXPECT_EQ(
      texts.scope,
      "W-1  \u00B7  Workforce month 2026-08\n"
      "Compliance window 2026-01-01 to 2026-08-31 \u00B7 Final period\n"
      "Limit: 50.00% \u00B7 Warning margin: 5.00 percentage points \u00B7 Observed: COMPLIANT");
  // The percentage keeps the package's six places; only amounts of money are reformatted.
  EXPECT_EQ(texts.percentage, "18.420000%");
  EXPECT_EQ(texts.counted_non_sse, "18,420.00");
  EXPECT_EQ(texts.denominator, "100,000.00");
  // Labor cost and payments appear here as the package writes them, without the thousands grouping
  // used for the counted amount and the denominator.
  EXPECT_EQ(texts.workforce,
            "Prime employees: 3    Prime work hours: 480    Prime labor cost: 24000.00 USD\n"
            "Subcontractor work hours: 40.5    Monthly payments: 18420.00 USD    Data: VERIFIED");
  // The order is the display's own: EXCLUDED comes first in the package but last in the line.
  EXPECT_EQ(texts.row_counts, "Source rows: 12 included \u00B7 1 rejected \u00B7 316 excluded");
  EXPECT_FALSE(texts.empty_month_warning);

  const std::optional<Gauge> gauge = result_gauge(practice_package()["compliance_summary"]);
  ASSERT_TRUE(gauge);
  EXPECT_DOUBLE_EQ(gauge->percentage, 18.42);
  EXPECT_DOUBLE_EQ(gauge->limit, 50);
  // The warning zone begins at the limit less the margin, 50 - 5 = 45.
  EXPECT_DOUBLE_EQ(gauge->warning_from, 45);
  EXPECT_EQ(gauge->capacity, "Remaining capacity before the limit: 31,580.00 USD");

  const std::vector<std::string> row = contribution_cells(
      practice_package()["compliance_summary"]["counted_non_sse_contributions"][0]);
  // The rule code becomes a readable phrase and the amount is grouped, while the record id and
  // source system pass through unchanged.
  EXPECT_EQ(row,
            (std::vector<std::string>{"S-1", "ap", "18,420.00", "Non-SSE payment less materials"}));
}

// Cents are rounded down on both sides of zero, so room left is never overstated and an overrun
// never understated: 0.0099 shows 0.00 left, and -0.0001 already shows 0.01 over. Exact cents such
// as -1234.5600 don't move.
TEST(ReportDisplay, CapacityRoundsTowardTheLimit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"66580.0085", "Remaining capacity before the limit: 66,580.00 USD"},
      {"0.0099", "Remaining capacity before the limit: 0.00 USD"},
      {"0", "Remaining capacity before the limit: 0.00 USD"},
      {"-0.0001", "Over the limit by: 0.01 USD"},
      {"-1234.5600", "Over the limit by: 1,234.56 USD"},
      {"-1234.561", "Over the limit by: 1,234.57 USD"},
  };
  for (const auto& [remaining, line] : cases) {
    // Only the remaining capacity differs between cases. The percentage stays at 60 against a
    // limit of 50 even where capacity is positive, so the wording has to follow the sign of the
    // capacity and not the percentage.
    Json summary = {{"percentage", "60.000000"},
                    {"limit_percent", "50.00"},
                    {"warning_margin_percentage_points", "5.00"},
                    {"remaining_capacity", remaining}};
    EXPECT_EQ(result_gauge(summary)->capacity, line) << remaining;
  }
  // Without a percentage there is no gauge at all, whether the value is null or the key is absent.
  EXPECT_FALSE(result_gauge(Json{{"percentage", nullptr}}));
  EXPECT_FALSE(result_gauge(Json::object()));
}

// A package that was not evaluated still has to give readable texts: missing facts turn into
// placeholders instead of an error or a zero that could pass for a result.
TEST(ReportDisplay, UnevaluatedPackage) {
  const Json package = Json::parse(R"({
    "compliance_summary": {"status": "REVIEW REQUIRED", "percentage": null, "observed_status": null},
    "monthly_report": {"contract_id": "W-1", "reporting_period": {"month": "2026-08"},
                       "workforce_totals": {}, "reconciliation": {"status": "NOT EVALUATED"}},
    "exceptions": []})");
  const ResultTexts texts = result_texts(package);
  EXPECT_EQ(texts.scope,
            "W-1  \u00B7  Workforce month 2026-08\n"
            "Compliance window Unknown to Unknown \u00B7 Not evaluated\n"
            "Limit: Unavailable% \u00B7 Warning margin: Unavailable percentage points \u00B7 "
            "Observed: Unavailable");
  // The percent sign is left off when there is no percentage, unlike the limit in the scope text,
  // which keeps its sign after Unavailable.
  EXPECT_EQ(texts.percentage, "Unavailable");
  EXPECT_EQ(texts.counted_non_sse, "Unavailable");
  EXPECT_EQ(texts.denominator, "Unavailable");
  // Missing workforce totals show as dashes, and the data status falls back to NOT EVALUATED.
  EXPECT_EQ(
      texts.workforce,
      "Prime employees: \u2014    Prime work hours: \u2014    Prime labor cost: \u2014 USD\n"
      "Subcontractor work hours: \u2014    Monthly payments: \u2014 USD    Data: NOT EVALUATED");
  // With no row_counts in the reconciliation the line is blank and there is no empty-month
  // warning. That differs from counts that are present but empty, which read "Source rows: none"
  // and do warn.
  EXPECT_EQ(texts.row_counts, "");
  EXPECT_FALSE(texts.empty_month_warning);
  EXPECT_FALSE(result_gauge(package["compliance_summary"]));
  // Even an object with no sections gives the full scope layout, with the contract id and month
  // left blank.
  EXPECT_EQ(
      result_texts(Json::object()).scope,
      "  \u00B7  Workforce month \nCompliance window Unknown to Unknown \u00B7 Not evaluated\n"
      "Limit: Unavailable% \u00B7 Warning margin: Unavailable percentage points \u00B7 Observed: "
      "Unavailable");
}

// Each block changes the same package further, so the order of the steps matters: later
// expectations rest on what the earlier ones set.
TEST(ReportDisplay, InterimScopeAndEmptyMonth) {
  Json package = practice_package();
  package["compliance_summary"]["status"] = "REVIEW REQUIRED";
  package["compliance_summary"]["evaluation_scope"] = "INTERIM_MONITORING";
  package["compliance_summary"]["observed_status"] = "APPROACHING LIMIT";
  package["monthly_report"]["reconciliation"]["row_counts"] = {{"EXCLUDED", 329}};
  const ResultTexts texts = result_texts(package);
  EXPECT_EQ(texts.status, "REVIEW REQUIRED");
  EXPECT_NE(texts.scope.find("\u00B7 Interim monitoring\n"), std::string::npos);
  EXPECT_NE(texts.scope.find("Observed: APPROACHING LIMIT"), std::string::npos);
  EXPECT_EQ(texts.row_counts, "Source rows: 329 excluded");
  // The warning depends on included rows, not on rows as such: 329 rows were read, but none was
  // included for the month, and the text names that month.
  ASSERT_TRUE(texts.empty_month_warning);
  EXPECT_NE(texts.empty_month_warning->find("2026-08"), std::string::npos);

  package["monthly_report"]["reconciliation"]["row_counts"] = Json::object();
  EXPECT_EQ(result_texts(package).row_counts, "Source rows: none");
  EXPECT_TRUE(result_texts(package).empty_month_warning);
  package["monthly_report"]["reconciliation"]["row_counts"] = {{"DUPLICATE", 2}, {"INCLUDED", 1}};
  // One included row is enough to clear the warning. Included again comes first, though the
  // package lists DUPLICATE before it.
  EXPECT_EQ(result_texts(package).row_counts, "Source rows: 1 included \u00B7 2 duplicate");
  EXPECT_FALSE(result_texts(package).empty_month_warning);
  package["compliance_summary"]["blocking_exception_count"] = 2;
  // Blocking exceptions are added to the end of the same line, and point the reader to the
  // Exceptions page.
  EXPECT_EQ(
      result_texts(package).row_counts,
      "Source rows: 1 included \u00B7 2 duplicate \u00B7 Blocking exceptions: 2 (see Exceptions)");
}

// Covers the three kinds of source an exception can have here: a JSON pointer, none, and a row in
// a file. The fourth cell shows the row number or the pointer, and is empty without a source.
TEST(ReportDisplay, ExceptionRowsAndNotes) {
  const Json pointer = Json::parse(R"({"state": "MISSING INPUT", "message": "Receipt date missing",
    "field": null, "source": {"file_id": "abc", "json_pointer": "/government_payments/0"}})");
  EXPECT_EQ(exception_cells(pointer),
            (std::vector<std::string>{"MISSING INPUT", "Receipt date missing", "",
                                      "/government_payments/0"}));
  const std::optional<ExceptionNote> note = exception_note(pointer);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title, "MISSING INPUT");
  // A null field leaves its table cell empty, but in the note it becomes advice on where to look.
  EXPECT_EQ(note->text, "Receipt date missing\n\nField: Review contract facts / import mapping");

  const Json sourceless =
      Json::parse(R"({"state": "CONFLICT", "message": "m", "field": "coverage/payroll",
    "source": null})");
  EXPECT_EQ(exception_cells(sourceless),
            (std::vector<std::string>{"CONFLICT", "m", "coverage/payroll", ""}));
  EXPECT_EQ(exception_note(sourceless)->text, "m\n\nField: coverage/payroll");

  const Json row =
      Json::parse(R"({"state": "UNKNOWN ENTITY", "message": "No alias", "field": "entity_key",
    "source": {"file_id": "f", "sheet": "CSV", "row": 7}})");
  EXPECT_EQ(exception_cells(row)[3], "7");
  // An exception that names a source row gets no note; the two without a row above do.
  EXPECT_FALSE(exception_note(row));
}

TEST(ReportDisplay, TreatmentTexts) {
  EXPECT_EQ(treatment_text("NON_SSE_PAYMENT_LESS_MATERIALS"), "Non-SSE payment less materials");
  EXPECT_EQ(treatment_text("SSE_FURTHER_SUBCONTRACTING"), "Further subcontracting by SSE");
  // A code without a phrase is shown as it is, so a new rule stays visible before it has a text.
  EXPECT_EQ(treatment_text("SOMETHING_NEW"), "SOMETHING_NEW");
}

// Row 2 occurs in both files and record S-1 occurs twice, so neither a row number nor a record id
// picks out a single disposition. The amounts are text, null and a number, to cover how each kind
// is shown.
std::shared_ptr<const Json> package_with_dispositions() {
  return std::make_shared<const Json>(
      Json::parse(R"({"monthly_report": {"reconciliation": {"dispositions": [
    {"source": {"file_id": "f1", "sheet": "CSV", "row": 2}, "raw": {"Record": "S-1", "Amount": "100.00"},
     "status": "INCLUDED", "reason": "VALIDATED"},
    {"source": {"file_id": "f1", "sheet": "CSV", "row": 3}, "raw": {"Record": "S-2", "Amount": null},
     "status": "REJECTED", "reason": "INVALID_ROW"},
    {"source": {"file_id": "f2", "sheet": "Pay", "row": 2}, "raw": {"Record": "S-1", "Amount": 100},
     "status": "DUPLICATE", "reason": "IDENTICAL_RECORD_ID"}]}}})"));
}

// Reads the whole listing through size() and cell(), so that a test can compare it with one
// literal. A row here is one field of a disposition, not one source row.
std::vector<std::vector<std::string>> listing(const SourceDetail& detail) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < detail.size(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < SOURCE_DETAIL_HEADINGS.size(); ++c)
      row.push_back(detail.cell(r, c));
    rows.push_back(row);
  }
  return rows;
}

TEST(SourceDetail, ListsTheWantedDispositionsFieldByField) {
  // A wanted source is matched by file, sheet and row together; the extra columns key in the first
  // one doesn't prevent its match.
  const Json two_sources =
      Json::parse(R"([{"file_id": "f1", "sheet": "CSV", "row": 2, "columns": {}},
                                           {"file_id": "f2", "sheet": "Pay", "row": 2}])");
  // Row 3 of f1 wasn't asked for and stays out. Fields keep their order from the package, Record
  // before Amount, and the number 100 is shown without added decimals.
  EXPECT_EQ(listing(SourceDetail(package_with_dispositions(), two_sources)),
            (std::vector<std::vector<std::string>>{
                {"f1", "CSV", "2", "Record", "S-1", "INCLUDED / VALIDATED"},
                {"f1", "CSV", "2", "Amount", "100.00", "INCLUDED / VALIDATED"},
                {"f2", "Pay", "2", "Record", "S-1", "DUPLICATE / IDENTICAL_RECORD_ID"},
                {"f2", "Pay", "2", "Amount", "100", "DUPLICATE / IDENTICAL_RECORD_ID"}}));

  // An empty list of sources asks for everything: three dispositions with two fields each make 6
  // rows.
  const SourceDetail all(package_with_dispositions(), Json::array());
  ASSERT_EQ(all.size(), 6u);
  // Index 3 is the second field of the second disposition; its null amount gives an empty cell,
  // not the word null.
  EXPECT_EQ(listing(all)[3],
            (std::vector<std::string>{"f1", "CSV", "3", "Amount", "", "REJECTED / INVALID_ROW"}));
}

TEST(SourceDetail, NothingMatchedGivesTheExplanatoryRow) {
  // The listing is never left empty in these cases: a single row carries the explanation in the
  // value column.
  const std::vector<std::string> note = {"", "", "", "Detail", NO_SOURCE_DETAIL, ""};
  const Json other = Json::parse(R"([{"file_id": "f9", "sheet": "CSV", "row": 2}])");
  EXPECT_EQ(listing(SourceDetail(package_with_dispositions(), other)),
            (std::vector<std::vector<std::string>>{note}));
  // This package has no dispositions, so even a request for everything ends in the same
  // explanatory row.
  const auto unevaluated = std::make_shared<const Json>(
      Json::parse(R"({"monthly_report": {"reconciliation": {"status": "NOT EVALUATED"}}})"));
  EXPECT_EQ(listing(SourceDetail(unevaluated, Json::array())),
            (std::vector<std::vector<std::string>>{note}));
}

}  // namespace
}  // namespace corvalen::desktop
