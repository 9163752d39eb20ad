// read_source over CSV: profile checks in their order, row processing, limits and reader errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/errors.h"
#include "engine/source.h"
#include "import_support.h"

namespace corvalen {
namespace {

using testing::payroll_profile;

// Runs read_source on CSV texts built in memory and pins down both the rows it returns and the
// messages of the ImportFailure it throws. Failing inputs go through failure(), which turns the
// outcome into a string, so that whole tables of cases can be compared in one loop. Valid profiles
// start from payroll_profile(), and valid texts from HEAD, whose six headings are the names that
// profile maps. Each returned row holds its mapped values, the raw fields by heading, the formula
// fields and its source position. The last test holds the rows of read_source_rows against those
// of read_source for the same bytes.
const std::string HEAD = "record_id,contract_id,date,entity_key,hours,labor_cost";

// Gives the message of the ImportFailure that read_source throws, or empty text when it returns
// normally, so an expected message of "" means the input must be accepted.
std::string failure(std::string_view name, std::string_view bytes, const Json& profile,
                    std::string_view kind = "payroll") {
  try {
    read_source(name, bytes, profile, kind);
  } catch (const ImportFailure& e) {
    return e.what();
  } catch (const std::exception& e) {
    // The prefix keeps an exception of another type from passing as the expected failure, even if
    // its message happens to be the same.
    return std::string("wrong error type: ") + e.what();
  }
  return "";
}

// Takes the profile by value, so the caller's copy stays whole. It erases from "columns" alone; a
// key of the profile itself, such as source_system, has to be erased directly.
Json without(Json profile, const std::vector<std::string>& fields) {
  for (const std::string& f : fields) profile["columns"].erase(f);
  return profile;
}

// The p.txt entry breaks three rules at once (a missing mapping, an empty source_system, an
// unsupported extension) and expects the mapping message, which fixes that check ahead of the
// other two. Missing fields are listed alphabetically: hours and date are removed in that order
// but reported as "date, hours".
TEST(ImportSource, ProfileChecksInOrder) {
  const std::string csv = HEAD + "\n";
  Json dup = payroll_profile();
  // The date field already maps to the heading "date", so two fields now claim one column.
  dup["columns"]["hours"] = "date";
  Json blank = payroll_profile();
  blank["columns"]["hours"] = "";
  Json number = payroll_profile();
  number["columns"]["hours"] = 7;
  struct Case {
    // The extension is taken from the last path component and needs a stem before it: "csv",
    // ".csv" and "dir.csv/payroll" are all refused.
    std::string name;
    Json profile;
    std::string message;
  } cases[] = {
      {"p.csv", Json::array(), "Explicit import profile and column mapping required"},
      {"p.csv", Json{{"source_system", "x"}},
       "Explicit import profile and column mapping required"},
      {"p.csv", Json{{"columns", Json::array()}},
       "Explicit import profile and column mapping required"},
      {"p.csv", without(payroll_profile(), {"labor_cost"}),
       "Missing normalized mappings: labor_cost"},
      {"p.csv", without(payroll_profile(), {"hours", "date"}),
       "Missing normalized mappings: date, hours"},
      // Missing mappings are reported before a bad source system or extension.
      {"p.txt", without(payroll_profile({{"source_system", ""}}), {"record_id"}),
       "Missing normalized mappings: record_id"},
      {"p.csv", dup, "Column mappings must have unique nonempty source headings"},
      {"p.csv", blank, "Column mappings must have unique nonempty source headings"},
      {"p.csv", number, "Column mappings must have unique nonempty source headings"},
      {"p.csv", payroll_profile({{"source_system", ""}}), "A stable source_system is required"},
      {"p.csv", payroll_profile({{"source_system", 5}}), "A stable source_system is required"},
      {"p.csv", without(payroll_profile(), {"source_system"}),
       "Missing normalized mappings: source_system"},
      {"p.csv", payroll_profile({{"header_row", true}}), "header_row must be a positive integer"},
      {"p.csv", payroll_profile({{"header_row", 0}}), "header_row must be a positive integer"},
      {"p.csv", payroll_profile({{"header_row", -3}}), "header_row must be a positive integer"},
      {"p.csv", payroll_profile({{"header_row", "1"}}), "header_row must be a positive integer"},
      {"p.csv", payroll_profile({{"header_row", 1.5}}), "header_row must be a positive integer"},
      {"payroll.xls", payroll_profile(), "Only UTF-8 CSV and XLSX sources are supported"},
      {"payroll.txt", payroll_profile(), "Only UTF-8 CSV and XLSX sources are supported"},
      {"csv", payroll_profile(), "Only UTF-8 CSV and XLSX sources are supported"},
      {".csv", payroll_profile(), "Only UTF-8 CSV and XLSX sources are supported"},
      {"dir.csv/payroll", payroll_profile(), "Only UTF-8 CSV and XLSX sources are supported"},
      {"p.csv", payroll_profile({{"delimiter", ";;"}}), "CSV delimiter must be one character"},
      {"p.csv", payroll_profile({{"delimiter", ""}}), "CSV delimiter must be one character"},
      {"p.csv", payroll_profile({{"delimiter", 44}}), "CSV delimiter must be one character"},
  };
  // The missing-source-system case: source_system is a profile key, not a mapping.
  cases[11] = {"p.csv",
               [] {
                 // Removes the key itself, which without() cannot do. The entry replaced is found
                 // by its zero-based position, 11, so a case inserted above it means moving that
                 // index too.
                 Json p = payroll_profile();
                 p.erase("source_system");
                 return p;
               }(),
               "A stable source_system is required"};
  for (const Case& c : cases)
    EXPECT_EQ(failure(c.name, csv, c.profile), c.message) << c.profile.dump();
  // Subcontractor mappings are checked against their own fields.
  EXPECT_EQ(
      failure("s.csv", csv, payroll_profile(), "subcontractors"),
      "Missing normalized mappings: amount_paid, further_subcontracted, materials, work_date");
}

// The first half reads a text of exactly MAX_BYTES; the second adds one byte and expects a
// refusal.
TEST(ImportSource, SizeLimitComesFirstAndIsInclusive) {
  // Rows padded with long notes up to exactly the limit.
  std::string csv = HEAD + ",note\n";
  const std::string row = "R,C,D,E,1,2,";
  while (csv.size() < MAX_BYTES) {
    // The room left for the note once the row's 12 fixed characters and the newline are taken off.
    // A full row is 130,013 bytes, and the last note shrinks to whatever remains. The subtraction
    // is unsigned, so at least 13 bytes must be left on entry; the size assertion below would
    // expose an overshoot.
    std::size_t room = MAX_BYTES - csv.size() - row.size() - 1;
    csv += row + std::string(std::min<std::size_t>(room, 130000), 'n') + "\n";
  }
  ASSERT_EQ(csv.size(), MAX_BYTES);
  EXPECT_EQ(read_source("p.csv", csv, payroll_profile(), "payroll").size(), 242u);
  // The .xls name and the null profile would each fail a later check, so getting the size message
  // shows that the size is tested before either.
  EXPECT_EQ(failure("p.xls", csv + " ", Json()), "Source exceeds the 30 MB Phase 1 limit");
}

TEST(ImportSource, ReadsCsvRowsWithProvenance) {
  // header_row counts records from 1: the preamble is record 1, the blank line record 2 and the
  // headings record 3.
  Json profile = payroll_profile({{"header_row", 3}, {"date_format", "%m/%d/%Y"}});
  // Below the headings, R1 is record 4 although its note spans two lines, the row of commas is
  // record 5, the empty line record 6 and R2 record 7. Line ends are mixed, CRLF after the
  // headings and LF elsewhere.
  std::string csv =
      "preamble,\"with \"\"quotes\"\"\"\n"
      "\n" +
      HEAD +
      ",note\r\n"
      "R1,C-1,08/03/2026,E7,\"7.5\",\" 100.00\",\"two\nlines\"\n"
      ",,,,,,\n"
      "\n"
      "R2,C-1,,E8,8,200,\n";
  // The upper-case extension is accepted like ".csv".
  Json rows = read_source("Payroll.CSV", csv, profile, "payroll");
  ASSERT_EQ(rows.size(), 2u);
  const Json& r1 = rows[0];
  // Values are the field texts as they stand: the date is not rewritten despite the profile's
  // date_format, and the blank before 100.00 stays.
  EXPECT_EQ(r1["values"], (Json{{"record_id", "R1"},
                                {"contract_id", "C-1"},
                                {"date", "08/03/2026"},
                                {"entity_key", "E7"},
                                {"hours", "7.5"},
                                {"labor_cost", " 100.00"}}));
  EXPECT_EQ(r1["raw"]["note"], "two\nlines");
  // Six mapped headings and the unmapped note: raw keeps every column, whereas values holds the
  // mapped ones.
  EXPECT_EQ(r1["raw"].size(), 7u);
  EXPECT_EQ(r1["formula_fields"], Json::array());
  EXPECT_EQ(r1["source"]["sheet"], "CSV");
  EXPECT_EQ(r1["source"]["row"], 4);
  EXPECT_EQ(r1["source"]["file_id"], digest(csv));
  // Each field is traced to the spreadsheet letter of its heading's position, so the unmapped
  // seventh column has no entry here.
  EXPECT_EQ(r1["source"]["columns"], (Json{{"record_id", "A"},
                                           {"contract_id", "B"},
                                           {"date", "C"},
                                           {"entity_key", "D"},
                                           {"hours", "E"},
                                           {"labor_cost", "F"}}));
  // The multi-line record counts once; blank rows are skipped but keep their numbers.
  EXPECT_EQ(rows[1]["source"]["row"], 7);
  EXPECT_EQ(rows[1]["values"]["date"], "");  // a blank CSV field is the empty text, not null
  EXPECT_EQ(rows[1]["raw"]["note"], "");
}

// The data row has two of seven fields. Those it lacks become null, unlike a field that is present
// but blank, which reads as empty text.
TEST(ImportSource, ShortRowsAreFilledAndValuesFollowMappingOrder) {
  Json profile = payroll_profile();
  // Built in the reverse of the heading order, so that rows following the file's columns instead
  // of the mapping would show up in the key comparison.
  Json columns = Json::object();
  for (const char* f : {"labor_cost", "hours", "entity_key", "date", "contract_id", "record_id"})
    columns[f] = f;
  columns["memo"] = "note";  // further fields are carried along
  profile["columns"] = columns;
  Json rows = read_source("p.csv", HEAD + ",note\nR1,C\n", profile, "payroll");
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = rows[0]["values"].begin(); it != rows[0]["values"].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"labor_cost", "hours", "entity_key", "date",
                                            "contract_id", "record_id", "memo"}));
  EXPECT_TRUE(rows[0]["values"]["hours"].is_null());
  EXPECT_TRUE(rows[0]["raw"]["note"].is_null());
  // The entry is named after the field, memo, but its letter comes from the heading it maps to,
  // note, the seventh column.
  EXPECT_EQ(rows[0]["source"]["columns"]["memo"], "G");
}

// Headings must match exactly, including case and leading spaces, while a leading UTF-8 byte order
// mark is ignored. In the extra-columns case, record 3 has a seventh field that is empty and
// passes, record 4 is blank, and the "x" in record 5 is what fails.
TEST(ImportSource, CsvHeaderAndRowFailures) {
  Json p = payroll_profile();
  struct Case {
    std::string csv;
    // Empty text expects success; "*" accepts any ImportFailure message.
    std::string message;
  } cases[] = {
      {"\xEF\xBB\xBF" + HEAD + "\nR,C,2026-08-03,E,1,2\n", ""},
      {HEAD + ",\n", "Headers must be unique nonblank text"},
      {HEAD + ",hours\n", "Headers must be unique nonblank text"},
      {"record_id,contract_id,date\n", "Missing source columns: entity_key, hours, labor_cost"},
      {"Record_ID,contract_id,date,entity_key,hours,labor_cost\n",
       "Missing source columns: record_id"},
      {" record_id,contract_id,date,entity_key,hours,labor_cost\n",
       "Missing source columns: record_id"},
      {HEAD + "\nR,C,D,E,1,2\nR,C,D,E,1,2,\n\nR,C,D,E,1,2,x\n",
       "Unexpected extra data columns at row 5"},
      {"", "Source header row missing"},
      {"\"unclosed\n", "CSV record 1: end of input inside a quoted field"},
      {HEAD + "\nR,C,caf\xE9,E,1,2\n", "*"},  // the decoder's own message
  };
  for (const Case& c : cases) {
    std::string got = failure("p.csv", c.csv, p);
    if (c.message == "*") {
      EXPECT_FALSE(got.empty());
      // failure() marks exceptions of other types with this prefix, so its absence shows that the
      // decoder's error arrived as an ImportFailure.
      EXPECT_EQ(got.find("wrong error type"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.message) << c.csv;
    }
  }
  // The newline that ends the headings does not start a second record, so header_row 2 finds
  // nothing.
  EXPECT_EQ(failure("p.csv", HEAD + "\n", payroll_profile({{"header_row", 2}})),
            "Source header row missing");
  // Spaces are a value: the row is not blank.
  Json rows = read_source("p.csv", HEAD + "\n ,,,,,\n", p, "payroll");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["values"]["record_id"], " ");
}

TEST(ImportSource, RecordLimitCountsBlankRecords) {
  std::string csv = HEAD + "\n";
  csv.reserve(MAX_ROWS * 16);
  // Starts at 2 so that each label equals its record number. With the headings as record 1 the
  // text holds exactly MAX_ROWS records, hence MAX_ROWS - 1 data rows.
  for (std::size_t i = 2; i <= MAX_ROWS; ++i) csv += "R" + std::to_string(i) + ",C,D,E,1,2\n";
  Json rows = read_source("p.csv", csv, payroll_profile(), "payroll");
  EXPECT_EQ(rows.size(), MAX_ROWS - 1);
  EXPECT_EQ(rows.back()["source"]["row"], MAX_ROWS);
  // The added newline is one more record, blank but still counted, and takes the text over the
  // limit.
  EXPECT_EQ(failure("p.csv", csv + "\n", payroll_profile()),
            "Source exceeds the 100,000-row Phase 1 limit");
  // A header row beyond the limit is never reached.
  EXPECT_EQ(failure("p.csv", csv + "\n", payroll_profile({{"header_row", 200000}})),
            "Source exceeds the 100,000-row Phase 1 limit");
}

// The two names differ, so equal results also show that the file name leaves no trace in the rows;
// file_id is the digest of the bytes.
TEST(ImportSource, SameInputsGiveSameRows) {
  std::string csv = HEAD + "\nR1,C,2026-08-03,E,1,2\n";
  EXPECT_EQ(canonical(read_source("a.csv", csv, payroll_profile(), "payroll")),
            canonical(read_source("b.csv", csv, payroll_profile(), "payroll")));
}

}  // namespace
}  // namespace corvalen

namespace corvalen {
namespace {

TEST(ImportSource, ManyRowsKeepTheirOrderAndTheirTextsOutliveTheInput) {
  // Enough rows that their JSON form is built in slices on several threads. Every row has a
  // quoted field with a doubled quote (an unescaped copy the reader keeps only until its next
  // record), multi-byte characters, and a text whose length differs from its neighbours'.
  constexpr int ROWS = 20000;
  // For i = 8 this gives R8, a double quote, é, € and a single x, since 8 % 7 is 1.
  const auto label = [](int i) {
    return "R" + std::to_string(i) + "\"\xc3\xa9\xe2\x82\xac" + std::string(i % 7, 'x');
  };
  std::string csv = HEAD + "\n";
  for (int i = 0; i < ROWS; ++i) {
    std::string quoted = label(i);
    std::string escaped;
    // Doubles each quote, as CSV requires inside a quoted field; the reader must undo this to give
    // label(i) back.
    for (char c : quoted) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
    // The day is 1 + i % 9, from 1 to 9, so the fixed "0" before it keeps the date two-digit. The
    // closing comma leaves labor_cost present but blank.
    csv += "\"" + escaped + "\",C-1,2026-08-0" + std::to_string(1 + i % 9) + ",E" +
           std::to_string(i % 13) + "," + std::to_string(i % 40) + ".5,\n";
  }
  // Taken now because the text is overwritten before the rows are compared.
  const std::string file_id = digest(csv);
  Json rows = read_source("p.csv", csv, payroll_profile(), "payroll");
  // The rows own their texts: the input is gone before they are read.
  std::fill(csv.begin(), csv.end(), '#');
  csv = std::string();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(ROWS));
  for (int i = 0; i < ROWS; ++i) {
    const Json& row = rows[static_cast<std::size_t>(i)];
    ASSERT_EQ(row["values"]["record_id"], label(i)) << i;
    ASSERT_EQ(row["raw"]["record_id"], label(i)) << i;
    ASSERT_EQ(row["values"]["date"], "2026-08-0" + std::to_string(1 + i % 9)) << i;
    ASSERT_EQ(row["values"]["hours"], std::to_string(i % 40) + ".5") << i;
    ASSERT_EQ(row["values"]["labor_cost"], "") << i;
    // Row 0 is record 2, after the headings.
    ASSERT_EQ(row["source"]["row"], i + 2) << i;
    ASSERT_EQ(row["source"]["file_id"], file_id) << i;
  }
}

// 3 August 2026 is a Monday and day 215 of its year (212 days to the end of July, plus 3), hence
// "26215" for %y%j. Times read as midnight, %e pads with a space, and an unknown %Q or a lone
// final % is copied as it stands.
TEST(ImportSource, DatePatternsWriteEnglishText) {
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"%Y-%m-%d", "2026-08-03"},
      {"%m/%d/%Y", "08/03/2026"},
      {"%d %B %Y", "03 August 2026"},
      {"%e-%b-%y", " 3-Aug-26"},
      {"%y%j", "26215"},
      {"%a %A %u %w", "Mon Monday 1 1"},
      {"%H:%M:%S %I%p", "00:00:00 12AM"},
      {"%Q 100%% %", "%Q 100% %"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date(2026, 8, 3, c.pattern), c.want) << c.pattern;
  // A leap year's last day, one more than in a common year.
  EXPECT_EQ(format_date(2024, 12, 31, "%j"), "366");
}

}  // namespace
}  // namespace corvalen

namespace corvalen {
namespace {

// Holds the compact rows against the Json rows, then checks that replace_if_equal ignores member
// order but refuses any difference in content.
TEST(ImportSource, CompactRowsOutliveTheirInputAndReplaceOnlyEqualRows) {
  // Enough rows for several slices, so that every comparison below is made on several threads.
  constexpr int ROWS = 9000;
  std::string csv = HEAD + "\n";
  for (int i = 0; i < ROWS; ++i) {
    csv += "R" + std::to_string(i) + ",C-1,2026-08-03,\"E,\xc3\xa9" + std::to_string(i % 5) +
           "\"," + std::to_string(i % 9) + ",1.25\n";
  }
  // Both forms are read before the input is overwritten, so they describe the same bytes.
  const Json expected = read_source("p.csv", csv, payroll_profile(), "payroll");
  SourceRows rows = read_source_rows("p.csv", csv, payroll_profile(), "payroll");
  std::fill(csv.begin(), csv.end(), '#');
  csv = std::string();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(ROWS));
  EXPECT_EQ(canonical(rows.json()), canonical(expected));
  EXPECT_EQ(canonical(rows.row(ROWS - 1)), canonical(expected[ROWS - 1]));

  // Members in another order are equal; the rows then hold the read rows, in their order.
  Json reordered = expected;
  for (Json& row : reordered) {
    Json flipped = Json::object();
    for (const char* key : {"source", "formula_fields", "raw", "values"}) flipped[key] = row[key];
    row = std::move(flipped);
  }
  // Guards the next check: if the order had not changed, a replacement that did nothing would pass
  // as well.
  ASSERT_NE(reordered.dump(), expected.dump());
  EXPECT_TRUE(rows.replace_if_equal(reordered));
  EXPECT_EQ(reordered.dump(), expected.dump());

  // Returns an altered copy, so each case below differs from the expected rows in one place.
  const auto changed = [&](const std::function<void(Json&)>& change) {
    Json stored = expected;
    change(stored);
    return stored;
  };
  // Row 8999 has hours "8" (8999 % 9), so "8.0" shows that texts are compared, not numbers. The
  // first row's number is 2, so 3 is a change.
  const struct {
    const char* what;
    Json stored;
  } differing[] = {
      {"a text of the last row", changed([](Json& r) { r[ROWS - 1]["raw"]["hours"] = "8.0"; })},
      {"a row number of the first row", changed([](Json& r) { r[0]["source"]["row"] = 3; })},
      {"a formula field", changed([](Json& r) { r[17]["formula_fields"].push_back("hours"); })},
      {"an extra member", changed([](Json& r) { r[4500]["values"]["note"] = nullptr; })},
      {"a row fewer", changed([](Json& r) { r.erase(r.size() - 1); })},
      {"an empty array", Json::array()},
      {"not an array", Json::object()},
  };
  for (const auto& c : differing) {
    // replace_if_equal may rewrite its argument, so it gets a copy and the table stays constant.
    Json stored = c.stored;
    EXPECT_FALSE(rows.replace_if_equal(stored)) << c.what;
  }
  // Dropping the rows frees them whole; an empty result reads as no rows.
  rows = SourceRows();
  EXPECT_EQ(rows.size(), 0u);
  EXPECT_EQ(rows.json(), Json::array());
}

}  // namespace
}  // namespace corvalen
