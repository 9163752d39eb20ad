// Timekeeping exports: clock-in, clock-out and worked-time columns read as
// text, in mapped and unmapped columns, and what a calculation then makes of
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/evaluate.h"
#include "engine/evaluate_fixture.h"
#include "engine/source.h"
#include "import_support.h"

namespace corvalen::testing {
namespace {

// The order is a contract: timesheet() writes entry c into column c and then fills its data cells
// by fixed column numbers 0 to 8. The first six entries are the headings the payroll profile
// needs, so ATimeIsNoHeading can write just those six and put its odd cell in column 6.
const char* TIMESHEET_HEADINGS[] = {"H:record_id", "H:entity_key", "H:contract_id",
                                    "H:date",      "H:hours",      "H:labor_cost",
                                    "Clock in",    "Clock out",    "Worked"};

// One data row. Clock times set the time parts and leave year, month and day at zero, so a night
// shift can end at an earlier time than it starts. Durations are fractions of a day: eight and a
// half hours is 8.5 / 24.
struct TimesheetRow {
  const char* record_id;
  double hours;              // written under hours_format
  const char* hours_format;  // nullptr: a plain number
  lxw_datetime clock_in, clock_out;
  double worked;  // days, under [h]:mm
};

// A timesheet as a timekeeping system exports it: a date, times of day and elapsed durations.
std::string timesheet(const std::vector<TimesheetRow>& rows) {
  return xlsx_with([&](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Timesheet");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "mm/dd/yyyy");
    lxw_format* clock = workbook_add_format(wb);
    format_set_num_format(clock, "h:mm");
    lxw_format* elapsed = workbook_add_format(wb);
    format_set_num_format(elapsed, "[h]:mm");
    for (int c = 0; c < 9; ++c)
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), TIMESHEET_HEADINGS[c], nullptr);
    lxw_datetime day = {2026, 8, 3, 0, 0, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TimesheetRow& r = rows[i];
      // Row 0 holds the headings, so entry i lands in zero-based row i + 1, which is row i + 2 as
      // the reader counts. The third entry is therefore reported as row 4.
      lxw_row_t n = static_cast<lxw_row_t>(i + 1);
      // With no format the cell stays a plain number. The format is what tells a count of hours
      // from a time, since the stored cell is a number in both cases.
      lxw_format* hours_format = nullptr;
      if (r.hours_format != nullptr) {
        hours_format = workbook_add_format(wb);
        format_set_num_format(hours_format, r.hours_format);
      }
      worksheet_write_string(ws, n, 0, r.record_id, nullptr);
      worksheet_write_string(ws, n, 1, "1001", nullptr);
      worksheet_write_string(ws, n, 2, CONTRACT.c_str(), nullptr);
      worksheet_write_datetime(ws, n, 3, &day, date);
      worksheet_write_number(ws, n, 4, r.hours, hours_format);
      worksheet_write_string(ws, n, 5, "400.00", nullptr);
      // worksheet_write_datetime takes a non-const pointer and r is const, so the times are copied
      // first.
      lxw_datetime in = r.clock_in, out = r.clock_out;
      worksheet_write_datetime(ws, n, 6, &in, clock);
      worksheet_write_datetime(ws, n, 7, &out, clock);
      // Written as a number of days, not as a datetime, because a duration may be negative (-1.25
      // / 24) or longer than a day (31.0 / 24).
      worksheet_write_number(ws, n, 8, r.worked, elapsed);
    }
  });
}

Json timesheet_profile() {
  // A copy, so that changing the sheet does not touch the shared configuration. The sheet name
  // must match the one timesheet() gives its worksheet.
  Json profile = practice_config()["import_profiles"]["payroll"];
  profile["sheet"] = "Timesheet";
  return profile;
}

TEST(ImportClockCells, TimesAndDurationsAreKeptAsText) {
  // Two text forms are expected. A time of day has a two-digit hour, and a fraction of a second
  // adds six digits. An elapsed duration has an unpadded hour that may pass 24 and may carry a
  // minus sign: 31.0 / 24 under [h]:mm:ss gives "31:00:00". The format decides: 0.3125 of a day is
  // 7.5 hours, read as "07:30:00" under h:mm, while 7.5 / 24 under [h]:mm gives "7:30:00".
  struct Case {
    const char* name;
    TimesheetRow row;
    Json hours, clock_in, clock_out, worked;
  } cases[] = {
      {"a day shift",
       {"P-1", 8, nullptr, {0, 0, 0, 8, 0, 0}, {0, 0, 0, 16, 30, 0}, 8.5 / 24},
       8,
       "08:00:00",
       "16:30:00",
       "8:30:00"},
      {"a night shift past midnight",
       {"P-2", 7.5, nullptr, {0, 0, 0, 22, 0, 0}, {0, 0, 0, 5, 30, 0}, 7.5 / 24},
       7.5,
       "22:00:00",
       "05:30:00",
       "7:30:00"},
      {"a correction and seconds",
       {"P-3", 1, nullptr, {0, 0, 0, 9, 15, 30.5}, {0, 0, 0, 0, 0, 0}, -1.25 / 24},
       1,
       "09:15:30.500000",
       "00:00:00",
       "-1:15:00"},
      {"a long week in a mapped column",
       {"P-4", 31.0 / 24, "[h]:mm:ss", {0, 0, 0, 23, 59, 0}, {0, 0, 0, 0, 1, 0}, 31.0 / 24},
       "31:00:00",
       "23:59:00",
       "00:01:00",
       "31:00:00"},
      {"a time of day in a mapped column",
       {"P-5", 0.3125, "h:mm", {0, 0, 0, 7, 0, 0}, {0, 0, 0, 14, 30, 0}, 0},
       "07:30:00",
       "07:00:00",
       "14:30:00",
       "0:00:00"},
  };
  std::vector<TimesheetRow> rows;
  for (const Case& c : cases) rows.push_back(c.row);
  Json got = read_source("timesheet.xlsx", timesheet(rows), timesheet_profile(), "payroll");
  // Stops here on a wrong count, because the loop indexes got by case number.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Json& row = got[i];
    EXPECT_EQ(row["values"]["hours"], c.hours);
    // The same cell is reported twice, under its field name in values and under its source heading
    // in raw, and both must show the same conversion.
    EXPECT_EQ(row["raw"]["H:hours"], c.hours);
    EXPECT_EQ(row["values"]["date"], "2026-08-03");
    EXPECT_EQ(row["raw"]["Clock in"], c.clock_in);
    EXPECT_EQ(row["raw"]["Clock out"], c.clock_out);
    EXPECT_EQ(row["raw"]["Worked"], c.worked);
    // Turning a time into text must not mark the field as a formula.
    EXPECT_EQ(row["formula_fields"], Json::array());
  }
}

TEST(ImportClockCells, ATimeIsNoHeading) {
  std::string bytes = xlsx_with([](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Timesheet");
    lxw_format* clock = workbook_add_format(wb);
    format_set_num_format(clock, "h:mm");
    // All six mapped headings are present, so the refusal below can come from the time in column 6
    // and not from an absent column.
    for (int c = 0; c < 6; ++c)
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), TIMESHEET_HEADINGS[c], nullptr);
    lxw_datetime noon = {0, 0, 0, 12, 0, 0};
    worksheet_write_datetime(ws, 0, 6, &noon, clock);
  });
  try {
    read_source("timesheet.xlsx", bytes, timesheet_profile(), "payroll");
    ADD_FAILURE() << "a time of day is not a heading";
  } catch (const ImportFailure& e) {
    EXPECT_EQ(std::string(e.what()), "Headers must be unique nonblank text");
  }
}

TEST(ImportClockCells, ACalculationJudgesTheRowNotTheFile) {
  // P-1 has its hours as a number and clock times beside them: counted. P-2 has
  // its hours as an elapsed duration and P-3 as a time of day: each row alone
  // fails the hours check.
  std::string bytes =
      timesheet({{"P-1", 8, nullptr, {0, 0, 0, 8, 0, 0}, {0, 0, 0, 16, 0, 0}, 8.0 / 24},
                 {"P-2", 7.5 / 24, "[h]:mm", {0, 0, 0, 8, 0, 0}, {0, 0, 0, 15, 30, 0}, 7.5 / 24},
                 {"P-3", 7.5 / 24, "h:mm", {0, 0, 0, 8, 0, 0}, {0, 0, 0, 15, 30, 0}, 7.5 / 24}});
  Json rows = read_source("timesheet.xlsx", bytes, timesheet_profile(), "payroll");
  ASSERT_EQ(rows.size(), 3u);
  // P-2 and P-3 store the same number, 7.5 / 24, and differ in format alone. Fixing their texts
  // first shows that the calculation below receives two different strings, neither of them a
  // decimal number.
  ASSERT_EQ(rows[1]["values"]["hours"], "7:30:00");
  ASSERT_EQ(rows[2]["values"]["hours"], "07:30:00");

  SnapshotBuilder builder;
  builder.add("payroll", rows[0]["source"]["file_id"], rows, timesheet_profile());
  const Json package = build_package(builder.build());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INCLUDED", "VALIDATED"}, {"REJECTED", "INVALID_ROW"}, {"REJECTED", "INVALID_ROW"}};
  EXPECT_EQ(outcomes(package), expected);
  // Collects field, message and source row of the INVALID_ROW exceptions; exceptions with other
  // codes are passed over. P-2 and P-3 are expected at rows 3 and 4 because the headings take row
  // 1 and P-1 takes row 2.
  std::vector<std::tuple<std::string, std::string, long long>> invalid;
  for (const Json& e : package["exceptions"])
    if (e["code"] == "INVALID_ROW")
      invalid.emplace_back(e["field"].get<std::string>(), e["message"].get<std::string>(),
                           e["source"]["row"].get<long long>());
  std::sort(invalid.begin(),
            invalid.end());  // the package orders exceptions by its own key
  const std::vector<std::tuple<std::string, std::string, long long>> want = {
      {"hours", "Expected nonnegative US decimal/currency syntax", 3},
      {"hours", "Expected nonnegative US decimal/currency syntax", 4}};
  EXPECT_EQ(invalid, want);
  // Rejected rows add nothing to the total: P-1's 8 hours stand alone, where counting all three
  // would give 23.
  EXPECT_EQ(package["monthly_report"]["workforce_totals"]["prime_hours"], "8");
}

}  // namespace
}  // namespace corvalen::testing
