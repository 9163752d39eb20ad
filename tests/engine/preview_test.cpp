// preview_source: the refusals in the order a user meets them, and the rows it lists.
#include "engine/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/source.h"
#include "import_support.h"
#include "io/zip.h"
#include "support/messages.h"

namespace corvalen {
namespace {

using testing::message_of;
using testing::NO_ERROR;
using testing::xlsx_with;

// Checks that preview_source refuses bad input with the expected message and in the expected
// order, and that it otherwise returns the heading row and up to fifteen rows after it as text.
// The helpers build the input in memory: a profile with usable defaults, a two-sheet workbook and
// numbered CSV records. Each refusal case changes one or two of these, so its message shows which
// check came first. Filler values carry their row number, so a wrong offset shows up in the
// expected rows.
Json profile(const std::string& header_row = "1", const std::string& sheet = "Payroll",
             const std::string& delimiter = ",") {
  return Json{{"source_system", "pay"},
              {"sheet", sheet},
              {"header_row", header_row},
              {"date_format", "%Y-%m-%d"},
              {"delimiter", delimiter}};
}

// A workbook with a summary sheet first and a payroll sheet holding a heading row with an empty
// cell, a date, a formula, a boolean and numbers.
std::string workbook() {
  return xlsx_with([](lxw_workbook* wb) {
    // Summary is added first so that a preview which ignored the profile's sheet name would return
    // the wrong rows. The refusal messages list the sheets in this same order.
    workbook_add_worksheet(wb, "Summary");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
    lxw_format* date = workbook_add_format(wb);
    // A workbook stores a date as a plain number; this format is what lets a reader show C2 as
    // 2026-08-03.
    format_set_num_format(date, "yyyy-mm-dd");
    worksheet_write_string(ws, 0, 0, "Record", nullptr);
    worksheet_write_string(ws, 0, 2, "Date", nullptr);
    worksheet_write_string(ws, 0, 3, "Hours", nullptr);
    worksheet_write_string(ws, 1, 0, "R1", nullptr);
    worksheet_write_number(ws, 1, 1, 42, nullptr);
    lxw_datetime day = {2026, 8, 3, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 2, &day, date);
    worksheet_write_number(ws, 1, 3, 7.25, nullptr);
    worksheet_write_string(ws, 1, 4, "beyond the headings", nullptr);
    worksheet_write_formula(ws, 2, 0, "=A2&\"-x\"", nullptr);
    worksheet_write_boolean(ws, 2, 1, 1, nullptr);
    // Sheet rows 4 to 40 hold their zero-based index, so row 39 shows 38, and header row 41 lies
    // just past the data.
    for (int r = 3; r < 40; ++r)
      worksheet_write_number(ws, static_cast<lxw_row_t>(r), 0, r, nullptr);
  });
}

// Each second field is quoted and contains a semicolon, so record 3 reads as r3 and v;3 when the
// delimiter is a comma. The text opens with a UTF-8 byte-order mark.
std::string csv_records(int count) {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 1; i <= count; ++i)
    text += "r" + std::to_string(i) + ",\"v;" + std::to_string(i) + "\"\r\n";
  return text;
}

TEST(Preview, Refusals) {
  const std::string book = workbook();
  const std::string csv = csv_records(3);
  zip::Writer big;
  // The part holds only 1,000 spaces, so the refusal has to come from the patched size and not
  // from the amount of real data.
  big.add("xl/worksheets/sheet1.xml", std::string(1000, ' '));
  const std::string inflating = testing::patch_declared_size(big.finish(), 157286401);
  std::string largest = csv_records(20);
  // The padding brings the file to exactly MAX_BYTES, the largest size accepted; one_more is a
  // single byte longer.
  largest += std::string(MAX_BYTES - largest.size(), 'z');

  struct Case {
    const char* name;
    std::string file_name;
    // A pointer keeps the largest inputs from being copied into the table. The strings must
    // therefore outlive the cases.
    const std::string* bytes;
    Json profile;
    std::string message;
  };
  const std::string one_more = largest + "z";
  const std::string broken = "a,b\n\xFF\n";
  // Cases with two faults pin the order of the checks: one byte too many together with header row
  // 0 reports the size, and header row 0 with a .txt name reports the header row. Header row
  // 100000 passes the range check and fails only because the file has three records. In the broken
  // text the bad byte follows four others, hence position 4.
  const std::vector<Case> cases = {
      {"largest file", "pay.csv", &largest, profile(), NO_ERROR},
      {"one byte more", "pay.csv", &one_more, profile("0"),
       "Source exceeds the supported 30 MB limit"},
      {"header row 0", "pay.csv", &csv, profile("0"), "Header row must be between 1 and 100,000"},
      {"header row 100,000", "pay.csv", &csv, profile("100000"), "No rows found"},
      {"header row 100,001", "pay.csv", &csv, profile("100001"),
       "Header row must be between 1 and 100,000"},
      {"header row with spaces and sign", "pay.csv", &csv, profile(" +2 "), NO_ERROR},
      {"header row not whole", "pay.csv", &csv, profile("1.5"),
       "Header row number must be a whole number"},
      {"header row blank", "pay.csv", &csv, profile(""),
       "Header row number must be a whole number"},
      {"header row huge", "pay.csv", &csv, profile("99999999999999999999999"),
       "Header row number must be a whole number"},
      {"header row before extension", "pay.txt", &csv, profile("0"),
       "Header row must be between 1 and 100,000"},
      {"other extension", "pay.txt", &csv, profile(), "Select a CSV or XLSX source"},
      {"no extension", "csv", &csv, profile(), "Select a CSV or XLSX source"},
      {"beyond the data", "pay.csv", &csv, profile("4"), "No rows found"},
      {"two-character delimiter", "pay.csv", &csv, profile("1", "", ";;"),
       "CSV delimiter must be one character"},
      {"not UTF-8", "pay.csv", &broken, profile(), "Invalid UTF-8: byte 0xff at position 4"},
      {"sheet in other case", "pay.xlsx", &book, profile("1", "payroll"),
       "Select an exact worksheet name: Summary, Payroll"},
      {"blank sheet", "pay.xlsx", &book, profile("1", ""),
       "Select an exact worksheet name: Summary, Payroll"},
      {"upper-case extension", "PAY.XLSX", &book, profile(), NO_ERROR},
      {"workbook beyond its rows", "pay.xlsx", &book, profile("41"), "No rows found"},
      {"inflating workbook", "pay.xlsx", &inflating, profile(),
       "Uncompressed workbook exceeds the supported limit"},
      {"not a workbook", "pay.xlsx", &csv, profile(), "Not a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { preview_source(c.file_name, *c.bytes, c.profile); }), c.message);
  }
}

TEST(Preview, SizeIsCheckedBeforeReading) {
  // Only a number is passed, so the limit can be applied before the bytes of a file are in memory.
  EXPECT_EQ(message_of([] { check_preview_size(MAX_BYTES); }), NO_ERROR);
  EXPECT_EQ(message_of([] { check_preview_size(MAX_BYTES + 1); }),
            "Source exceeds the supported 30 MB limit");
}

TEST(Preview, CsvListsTheFifteenRecordsAfterTheHeaderRow) {
  const std::vector<PreviewRow> rows = preview_source("pay.csv", csv_records(30), profile("3"));
  // Heading r3 and the records r4 to r18 make sixteen rows, although the text goes on to r30.
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], (PreviewRow{"r3", "v;3"}));
  EXPECT_EQ(rows[1], (PreviewRow{"r4", "v;4"}));
  EXPECT_EQ(rows[15], (PreviewRow{"r18", "v;18"}));

  // The profile's delimiter splits; empty fields stay empty text; cells past the headings go.
  const std::vector<PreviewRow> split =
      preview_source("pay.csv", "a;;c\n1;;3;4\n\n", profile("1", "", ";"));
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0], (PreviewRow{"a", "", "c"}));
  EXPECT_EQ(split[1], (PreviewRow{"1", "", "3"}));
  // The blank line counts as a row without fields and is not skipped.
  EXPECT_EQ(split[2], PreviewRow{});
}

TEST(Preview, WorkbookRowsAreStoredValuesNothingEvaluated) {
  const std::vector<PreviewRow> rows = preview_source("pay.XLSX", workbook(), profile());
  ASSERT_EQ(rows.size(), 16u);
  // B1 was never written and comes back as nullopt, whereas an empty CSV field is an empty string.
  EXPECT_EQ(rows[0], (PreviewRow{"Record", std::nullopt, "Date", "Hours"}));
  // The fifth cell of this row is dropped because the headings end at the fourth column.
  EXPECT_EQ(rows[1], (PreviewRow{"R1", "42", "2026-08-03", "7.25"}));
  // The row ends after its own two cells; it is not padded to the width of the headings.
  EXPECT_EQ(rows[2], (PreviewRow{"=A2&\"-x\"", "TRUE"}));
  EXPECT_EQ(rows[3], (PreviewRow{"3"}));
  EXPECT_EQ(rows[15], (PreviewRow{"15"}));

  const std::vector<PreviewRow> later = preview_source("pay.xlsx", workbook(), profile("39"));
  // Only sheet rows 39 and 40 remain, and a preview shorter than sixteen rows is no failure.
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0], (PreviewRow{"38"}));
  EXPECT_EQ(later[1], (PreviewRow{"39"}));
}

}  // namespace
}  // namespace corvalen
