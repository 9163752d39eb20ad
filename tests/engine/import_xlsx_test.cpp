// read_source over XLSX: workbooks written with libxlsxwriter and hand-assembled parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "engine/source.h"
#include "engine/xlsx.h"
#include "import_support.h"
#include "io/zip.h"

namespace corvalen {
namespace {

using testing::hand_xlsx;
using testing::HandSheet;
using testing::HandWorkbook;
using testing::patch_declared_size;
using testing::payroll_profile;
using testing::xlsx_with;

// Runs read_source over generated workbooks and compares the rows it returns, or the message it
// fails with, against exact expected values. Ordinary content is written with libxlsxwriter; cases
// that need particular XML pass from one_sheet through hand_xlsx to the importer. The heading
// array and the XML header row spell the same order, columns A to F for the six mapped fields, and
// cell references such as C2 for the date rely on it. Two tests also call the number format and
// formula shifting functions directly. No test changes anything that another one reads.
const char* HEADINGS[] = {"record_id", "contract_id", "date", "entity_key",
                          "hours",     "labor_cost",  "note"};

// The default of 7 includes the unmapped "note" in column G, while 6 writes just the mapped
// fields. The count must not exceed the seven entries of the array.
void write_headings(lxw_worksheet* ws, int count = 7) {
  for (int c = 0; c < count; ++c)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), HEADINGS[c], nullptr);
}

// Turns the outcome into a string so that one comparison checks both error type and text. Success
// gives an empty string, and an exception other than ImportFailure gets a prefix, so it cannot
// equal an expected message by accident.
std::string failure(std::string_view bytes, const Json& profile = payroll_profile()) {
  try {
    read_source("book.xlsx", bytes, profile, "payroll");
  } catch (const ImportFailure& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong error type: ") + e.what();
  }
  return "";
}

// The main libxlsxwriter workbook: dates, formulas, booleans, numbers, blank and sparse rows.
std::string payroll_book(bool constant_memory) {
  return xlsx_with(
      [](lxw_workbook* wb) {
        // A different sheet comes first, so an importer that took the first sheet instead of the
        // configured one would find the wrong content.
        lxw_worksheet* first = workbook_add_worksheet(wb, "Summary");
        worksheet_write_string(first, 0, 0, "not this sheet", nullptr);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
        lxw_format* date = workbook_add_format(wb);
        format_set_num_format(date, "mm/dd/yyyy");
        lxw_format* stamp = workbook_add_format(wb);
        format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss.000");
        write_headings(ws);
        // Three precisions of the same day: midnight should read as a plain date, 10:30 as a date
        // with time, and 5.25 seconds should survive as microseconds.
        lxw_datetime midnight = {2026, 8, 3, 0, 0, 0};
        lxw_datetime half_past = {2026, 8, 3, 10, 30, 0};
        lxw_datetime fine = {2026, 8, 3, 10, 30, 5.25};
        worksheet_write_string(ws, 1, 0, "R1", nullptr);
        worksheet_write_string(ws, 1, 1, "C-1", nullptr);
        worksheet_write_datetime(ws, 1, 2, &midnight, date);
        worksheet_write_string(ws, 1, 3, "E1", nullptr);
        worksheet_write_number(ws, 1, 4, 7.5, nullptr);
        // Indexes are zero-based, so row 1, column 5 is cell F2, and E2 in the formula is the
        // hours value of the same row.
        worksheet_write_formula(ws, 1, 5, "=E2*20", nullptr);
        worksheet_write_formula(ws, 1, 6, "=A2&\"-x\"", nullptr);
        worksheet_write_string(ws, 2, 0, "R2", nullptr);
        // A number in a field that holds text in the row above: the importer should keep the
        // cell's own type, not one guessed for the column.
        worksheet_write_number(ws, 2, 1, 12345, nullptr);
        // The cell format shows a date only, yet the value carries 10:30; the test expects the
        // stored time to be kept.
        worksheet_write_datetime(ws, 2, 2, &half_past, date);
        worksheet_write_string(ws, 2, 3, "E2", nullptr);
        worksheet_write_number(ws, 2, 4, 8, nullptr);
        worksheet_write_boolean(ws, 2, 5, 1, nullptr);
        worksheet_write_datetime(ws, 2, 6, &fine, stamp);
        // Row 4 is stored but blank, row 5 is not stored at all.
        worksheet_write_string(ws, 3, 0, "", nullptr);
        // Index 5 is worksheet row 6, the number expected later in the row's source.
        worksheet_write_string(ws, 5, 0, "R3", nullptr);
        worksheet_write_string(ws, 5, 3, "E3", nullptr);
      },
      constant_memory);
}

TEST(ImportXlsx, ReadsValuesFormulasAndDates) {
  for (bool constant_memory : {false, true}) {  // shared strings, then inline strings
    std::string bytes = payroll_book(constant_memory);
    // The upper-case extension has to be accepted like the lower-case names in the other tests.
    Json rows = read_source("Payroll.XLSX", bytes, payroll_profile({{"date_format", "%m/%d/%Y"}}),
                            "payroll");
    // Must be an ASSERT, since the lines below index three rows.
    ASSERT_EQ(rows.size(), 3u) << constant_memory;
    const Json& r1 = rows[0];
    // The mapped value follows the profile's date_format, while the raw value of the same cell
    // stays in ISO form.
    EXPECT_EQ(r1["values"]["date"], "08/03/2026");
    EXPECT_EQ(r1["raw"]["date"], "2026-08-03");
    EXPECT_EQ(r1["values"]["hours"], 7.5);
    EXPECT_TRUE(r1["values"]["hours"].is_number_float());
    // A formula cell yields its text with a leading equals sign, not a calculated result, and the
    // field is listed in formula_fields.
    EXPECT_EQ(r1["values"]["labor_cost"], "=E2*20");
    EXPECT_EQ(r1["formula_fields"], Json::array({"labor_cost"}));
    EXPECT_EQ(r1["raw"]["note"], "=A2&\"-x\"");  // formula in an unmapped column: raw only
    EXPECT_EQ(r1["source"]["sheet"], "Payroll");
    EXPECT_EQ(r1["source"]["row"], 2);
    // The file id is the digest of the complete workbook bytes, so it differs between the two
    // passes if their bytes differ.
    EXPECT_EQ(r1["source"]["file_id"], digest(bytes));
    EXPECT_EQ(r1["source"]["columns"]["labor_cost"], "F");

    const Json& r2 = rows[1];
    // The profile pattern has no place for a time, so a cell with 10:30 comes out as full ISO text
    // in both the mapped and the raw value.
    EXPECT_EQ(r2["values"]["date"], "2026-08-03T10:30:00");
    EXPECT_EQ(r2["raw"]["date"], "2026-08-03T10:30:00");
    EXPECT_EQ(r2["values"]["contract_id"], 12345);
    // JSON equality would also accept 12345.0, so the integer type is checked separately.
    EXPECT_TRUE(r2["values"]["contract_id"].is_number_integer());
    EXPECT_EQ(r2["values"]["hours"], 8);
    EXPECT_TRUE(r2["values"]["hours"].is_number_integer());
    EXPECT_EQ(r2["values"]["labor_cost"], true);
    EXPECT_EQ(r2["raw"]["note"], "2026-08-03T10:30:05.250000");
    EXPECT_EQ(r2["formula_fields"], Json::array());

    // The blank stored row and the missing row are skipped; numbering stays physical.
    const Json& r3 = rows[2];
    EXPECT_EQ(r3["source"]["row"], 6);
    // Cells that are not stored still produce their keys, with null values. The row is const here,
    // so indexing cannot create a missing key.
    EXPECT_TRUE(r3["values"]["contract_id"].is_null());
    EXPECT_TRUE(r3["raw"]["note"].is_null());
    EXPECT_EQ(r3["values"]["entity_key"], "E3");
  }
}

TEST(ImportXlsx, ManyRowsKeepTheirOrderTypesAndDates) {
  // Enough rows that their JSON form is built in slices on several threads: numbers stay numbers,
  // date cells take the profile's pattern in the mapped field and ISO text in the raw one, and
  // shared strings (first seen on any row) come out in the row that referenced them.
  constexpr int ROWS = 20000;
  const std::string bytes = xlsx_with([&](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    const char* heads[] = {"record_id", "contract_id", "date", "entity_key", "hours", "labor_cost"};
    for (int c = 0; c < 6; ++c)
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), heads[c], nullptr);
    for (int i = 0; i < ROWS; ++i) {
      // Row index 0 holds the headings, so item 0 goes to index 1.
      const auto r = static_cast<lxw_row_t>(i + 1);
      // A different string in each row, ending in a two-byte UTF-8 character, so a mixed-up string
      // index or broken encoding shows at once.
      worksheet_write_string(ws, r, 0, ("R" + std::to_string(i) + "\xc3\xa9").c_str(), nullptr);
      worksheet_write_string(ws, r, 1, "C-1", nullptr);
      // Days cycle from 1 to 28: i = 27 gives the 28th and i = 28 starts again at the 1st, so the
      // date is valid throughout.
      lxw_datetime day = {2026, 8, 1 + i % 28, 0, 0, 0};
      worksheet_write_datetime(ws, r, 2, &day, date);
      // Only 50 distinct texts, so rows 0 and 50 both refer to "E0" and a later row often uses a
      // string first seen much earlier.
      worksheet_write_string(ws, r, 3, ("E" + std::to_string(i % 50)).c_str(), nullptr);
      // Even items are whole and odd ones end in .25, such as 3.25 for i = 3. A quarter is exact
      // in binary, so plain equality works below.
      worksheet_write_number(ws, r, 4, i % 2 == 0 ? i : i + 0.25, nullptr);
      // Two rows out of three have no cell in column F and must read as null.
      if (i % 3 == 0) worksheet_write_boolean(ws, r, 5, 1, nullptr);
    }
  });
  const Json rows =
      read_source("p.xlsx", bytes, payroll_profile({{"date_format", "%d.%m.%Y"}}), "payroll");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(ROWS));
  // ASSERT stops at the first wrong row and prints its index, instead of reporting thousands of
  // follow-on failures.
  for (int i = 0; i < ROWS; ++i) {
    const Json& row = rows[static_cast<std::size_t>(i)];
    // Pads to two digits: i = 8 gives "09" and i = 9 gives "10".
    const std::string day = (1 + i % 28 < 10 ? "0" : "") + std::to_string(1 + i % 28);
    ASSERT_EQ(row["values"]["record_id"], "R" + std::to_string(i) + "\xc3\xa9") << i;
    ASSERT_EQ(row["values"]["date"], day + ".08.2026") << i;
    ASSERT_EQ(row["raw"]["date"], "2026-08-" + day) << i;
    ASSERT_EQ(row["values"]["hours"].is_number_integer(), i % 2 == 0) << i;
    ASSERT_EQ(row["values"]["hours"], i % 2 == 0 ? Json(i) : Json(i + 0.25)) << i;
    ASSERT_EQ(row["values"]["labor_cost"], i % 3 == 0 ? Json(true) : Json()) << i;
    // One is added for the heading row and one for one-based numbering, so item 0 comes from row
    // 2.
    ASSERT_EQ(row["source"]["row"], i + 2) << i;
  }
}

TEST(ImportXlsx, SheetAndHeadingFailures) {
  std::string bytes = payroll_book(false);
  // Sheet names are compared with case: "payroll" does not match "Payroll".
  EXPECT_EQ(failure(bytes, payroll_profile({{"sheet", "payroll"}})),
            "The explicitly configured worksheet is missing");
  // Without a configured sheet the import fails with the same message; it does not fall back to
  // the first sheet.
  Json no_sheet = payroll_profile();
  no_sheet.erase("sheet");
  EXPECT_EQ(failure(bytes, no_sheet), "The explicitly configured worksheet is missing");
  // The summary sheet has a single text in A1, so all six headings are missing. The message lists
  // them alphabetically, not in column order.
  EXPECT_EQ(failure(bytes, payroll_profile({{"sheet", "Summary"}})),
            "Missing source columns: contract_id, date, entity_key, hours, labor_cost, record_id");

  // The fill is what makes libxlsxwriter store the blank G1; an unformatted blank would be left
  // out. A stored but empty heading must be refused.
  std::string formatted_blank = xlsx_with([](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
    lxw_format* fill = workbook_add_format(wb);
    format_set_bg_color(fill, 0xFFFF00);
    write_headings(ws, 6);
    worksheet_write_blank(ws, 0, 6, fill);
  });
  EXPECT_EQ(failure(formatted_blank), "Headers must be unique nonblank text");

  // A number is not turned into heading text, even though 2026 would be unique.
  std::string numeric_heading = xlsx_with([](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
    write_headings(ws, 6);
    worksheet_write_number(ws, 0, 6, 2026, nullptr);
  });
  EXPECT_EQ(failure(numeric_heading), "Headers must be unique nonblank text");

  // Text in H7 lies beyond the six headings and must be reported. The blank J4 comes earlier in
  // the sheet, so the message naming row 7 also shows that row 4 was passed over without error.
  std::string extra = xlsx_with([](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
    write_headings(ws, 6);
    worksheet_write_string(ws, 6, 0, "R", nullptr);
    worksheet_write_string(ws, 6, 7, "beyond", nullptr);
    lxw_format* fill = workbook_add_format(wb);
    format_set_bg_color(fill, 0xFFFF00);
    worksheet_write_string(ws, 3, 0, "R", nullptr);
    worksheet_write_blank(ws, 3, 9, fill);  // an empty extra cell is dropped
  });
  EXPECT_EQ(failure(extra), "Unexpected extra data columns at row 7");

  // The same bytes serve two checks: looking for headings in row 3 fails because only row 1
  // exists, while the default profile finds them and returns an empty list, as a sheet without
  // data is no error.
  std::string header_below =
      xlsx_with([](lxw_workbook* wb) { write_headings(workbook_add_worksheet(wb, "Payroll"), 6); });
  EXPECT_EQ(failure(header_below, payroll_profile({{"header_row", 3}})),
            "Source header row missing");
  EXPECT_EQ(read_source("b.xlsx", header_below, payroll_profile(), "payroll"), Json::array());
}

// Row 1 with inline strings, so tests using it need no shared strings for the headings. The last
// test renumbers this row by replacing each 1 that stands before a quote, so that pair may occur
// here only at the end of a row number.
const std::string HEADER_ROW =
    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>record_id</t></is></c><c r=\"B1\" "
    "t=\"inlineStr\"><is><t>contract_id</t></is></c><c r=\"C1\" "
    "t=\"inlineStr\"><is><t>date</t></is></c><c "
    "r=\"D1\" t=\"inlineStr\"><is><t>entity_key</t></is></c><c r=\"E1\" "
    "t=\"inlineStr\"><is><t>hours</t></is></c><c "
    "r=\"F1\" t=\"inlineStr\"><is><t>labor_cost</t></is></c></row>";

TEST(ImportXlsx, DeclaredDimensionLimit) {
  // Takes a zero-based index: 99999 is row 100,000, the last one allowed, and 100000 is the first
  // one past the limit.
  auto book = [](lxw_row_t last_index) {
    return xlsx_with([last_index](lxw_workbook* wb) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, "Payroll");
      write_headings(ws, 6);
      worksheet_write_string(ws, last_index, 0, "last", nullptr);
    });
  };
  // The limit concerns the row number, not how many rows are stored: this sheet has one data row,
  // at the very edge.
  Json rows = read_source("b.xlsx", book(99999), payroll_profile(), "payroll");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["source"]["row"], 100000);
  EXPECT_EQ(failure(book(100000)), "Worksheet exceeds the 100,000-row Phase 1 limit");

  // Without a declared dimension the stored row still counts.
  HandWorkbook hand;
  // The wording differs between the two checks, "Worksheet" for the declared dimension and
  // "Source" for a stored row, so each message shows which one fired.
  hand.sheets.push_back(
      {"Payroll",
       HEADER_ROW +
           "<row r=\"100001\"><c r=\"A100001\" t=\"inlineStr\"><is><t>x</t></is></c></row>"});
  EXPECT_EQ(failure(hand_xlsx(hand)), "Source exceeds the 100,000-row Phase 1 limit");
  // A declared dimension beyond the limit fails before any row is read, even malformed ones.
  hand.sheets[0].before_sheet_data = "<dimension ref=\"A1:F100001\"/>";
  // Cell A1 inside row 2 would be an error of its own, so getting the dimension message proves
  // that check ran first.
  hand.sheets[0].sheet_data = "<row r=\"2\"><c r=\"A1\"/></row>";
  EXPECT_EQ(failure(hand_xlsx(hand)), "Worksheet exceeds the 100,000-row Phase 1 limit");
}

// ---- hand-assembled workbooks ----

HandWorkbook one_sheet(const std::string& data_rows) {
  HandWorkbook b;
  // The header takes row 1, so the caller's rows have to start at row 2.
  b.sheets.push_back({"Payroll", HEADER_ROW + data_rows});
  // Style 1: built-in date 14; 2: custom date; 3: elapsed hours; 4: number with a quoted "d";
  // 5: time of day; 6: built-in elapsed 46.
  b.num_fmts =
      "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/><numFmt numFmtId=\"165\" "
      "formatCode=\"[h]:mm\"/><numFmt numFmtId=\"166\" formatCode=\"0.0&quot; "
      "days&quot;\"/><numFmt "
      "numFmtId=\"167\" formatCode=\"h:mm\"/>";
  // A cell's s attribute indexes this list from 0: s="3" picks the fourth entry, numFmtId 165,
  // which is "[h]:mm". There are seven entries, so 6 is the highest valid style. Ids 14 and 46 are
  // built in and need no numFmt entry.
  b.cell_xfs =
      "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf "
      "numFmtId=\"166\"/><xf numFmtId=\"167\"/><xf numFmtId=\"46\"/>";
  return b;
}

Json only_row(const HandWorkbook& b) {
  Json rows = read_source("b.xlsx", hand_xlsx(b), payroll_profile(), "payroll");
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The next line therefore guards against indexing an empty result.
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? Json() : rows[0];
}

TEST(ImportXlsx, StringsAndCellTypes) {
  // One row covers the cell types: shared strings in A2 and D2, rich text runs in B2, an error in
  // C2, a formula-style string in E2 and a boolean in F2. The runs "C-" and " 1 " join to "C- 1 ",
  // and the phonetic rPh text is left out.
  HandWorkbook b = one_sheet(
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" "
      "t=\"inlineStr\"><is><r><t>C-</t></r><r><rPr/><t "
      "xml:space=\"preserve\"> 1 </t></r><rPh><t>ignored</t></rPh></is></c><c r=\"C2\" "
      "t=\"e\"><v>#N/A</v></c>"
      "<c r=\"D2\" t=\"s\"><v>1</v></c><c r=\"E2\" t=\"str\"><v>text</v></c><c r=\"F2\" "
      "t=\"b\"><v>0</v></c></row>");
  // Index 0 checks that outer spaces are kept. In index 1 the escape _x000D_ stands for a carriage
  // return, so the runs join to E, return, 7.
  b.shared_strings = {"<t xml:space=\"preserve\">  R1 </t>",
                      "<r><t>E</t></r><r><t>_x000D_7</t></r><rPh><t>x</t></rPh>"};
  Json row = only_row(b);
  // Comparing the whole object also catches a field that should not be there.
  EXPECT_EQ(row["values"], (Json{{"record_id", "  R1 "},
                                 {"contract_id", "C- 1 "},
                                 {"date", "#N/A"},
                                 {"entity_key", "E\r7"},
                                 {"hours", "text"},
                                 {"labor_cost", false}}));
  // Some writers keep an inline string's text in <v>.
  Json in_v = only_row(one_sheet("<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><v>C-9</v></c></row>"));
  EXPECT_EQ(in_v["values"]["contract_id"], "C-9");
}

TEST(ImportXlsx, FarCellsBeyondTheHeadings) {
  // Many rows with an empty stored cell in the last column: dropped, and cheap to drop.
  std::string rows;
  // Rows 2 to 5000 make 4999 data rows. XFD is the last column of the XLSX grid, so code that
  // filled the gap from F would handle over 16,000 cells per row.
  for (int r = 2; r <= 5000; ++r) {
    std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>R" + n +
            "</t></is></c><c r=\"XFD" + n + "\" s=\"0\"/></row>";
  }
  Json got = read_source("b.xlsx", hand_xlsx(one_sheet(rows)), payroll_profile(), "payroll");
  ASSERT_EQ(got.size(), 4999u);
  // Six raw entries show that the far cell did not widen the row.
  EXPECT_EQ(got[0]["raw"].size(), 6u);
  EXPECT_TRUE(got[0]["values"]["labor_cost"].is_null());
  // The same position with a value, even 0, is data outside the headings and must be refused, not
  // dropped.
  EXPECT_EQ(failure(hand_xlsx(one_sheet("<row r=\"2\"><c r=\"XFD2\"><v>0</v></c></row>"))),
            "Unexpected extra data columns at row 2");
}

TEST(ImportXlsx, DateSystemsAndFormats) {
  // Each case fills cell C2 of a small workbook. Under the elapsed styles 3 and 6, hours do not
  // wrap at 24: 1.5 days read as 36:00:00, and a negative value keeps its sign. Under a date or
  // time style, a serial below 1 has no day and reads as a time.
  struct Case {
    // A serial counts days and its fraction is the part of the day: 0.4375 times 24 is 10.5 hours,
    // so 46237.4375 ends in 10:30:00. Results are rounded to microseconds, so a tiny gap before
    // midnight may carry into the next day.
    std::string cell;  // C2's style and value
    // The 1904 system starts 1,462 days later, so 46237 and 44775 name the same day. In the 1900
    // system serial 60 is a leap day that never existed, hence 59 is 28 February and 61 is 1
    // March.
    bool date1904;
    // A leading "!" marks an expected integer instead of text; a "Cell " or "Invalid " prefix
    // marks an expected failure.
    std::string want;  // value of "date", or the failure message
  } cases[] = {
      {"s=\"1\"><v>46237</v>", false, "2026-08-03"},
      {"s=\"2\"><v>46237.4375</v>", false, "2026-08-03T10:30:00"},
      {"s=\"1\"><v>44775</v>", true, "2026-08-03"},
      {"s=\"1\"><v>1</v>", false, "1900-01-01"},
      {"s=\"1\"><v>59</v>", false, "1900-02-28"},
      {"s=\"1\"><v>61</v>", false, "1900-03-01"},
      {"s=\"1\"><v>46237.999999999</v>", false, "2026-08-03T23:59:59.999914"},
      {"s=\"1\"><v>46237.9999999999999</v>", false, "2026-08-04"},
      {"s=\"4\"><v>46237</v>", false, "!46237"},  // quoted text is no date token
      {"><v>46237</v>", false, "!46237"},
      {"s=\"1\"><v>60</v>", false, "Cell C2 holds the nonexistent date 1900-02-29"},
      // A time of day or a duration stays text, in either date system.
      {"s=\"1\"><v>0.4375</v>", false, "10:30:00"},
      {"s=\"1\"><v>0.5</v>", true, "12:00:00"},
      {"s=\"1\"><v>0</v>", false, "00:00:00"},
      {"s=\"5\"><v>0.35416666666666669</v>", false, "08:30:00"},
      {"s=\"5\"><v>0.0000000578703704</v>", false, "00:00:00.005000"},
      {"s=\"1\"><v>0.9999999999999</v>", false, "1900-01-01"},  // rounds up to a whole day
      {"s=\"3\"><v>1.5</v>", false, "36:00:00"},
      {"s=\"3\"><v>0.3125</v>", true, "7:30:00"},
      {"s=\"3\"><v>-5.2083333333333329E-2</v>", false, "-1:15:00"},
      {"s=\"3\"><v>1.2916666666666667</v>", false, "31:00:00"},
      {"s=\"3\"><v>2</v>", false, "48:00:00"},
      {"s=\"6\"><v>0.000011574074074074073</v>", false, "0:00:01"},
      {"s=\"1\"><v>-1</v>", false, "Cell C2 holds a negative date serial"},
      {"s=\"9\"><v>1</v>", false, "Cell C2 refers to a missing style"},
      // ISO date cells: "Z" is read as the same date-time; no other offset form.
      {"t=\"d\"><v>2026-08-03T10:30:00</v>", false, "2026-08-03T10:30:00"},
      {"t=\"d\"><v>2026-08-03T00:00:00.000Z</v>", false, "2026-08-03"},
      {"t=\"d\"><v>2026-08-03T00:00:00Z</v>", false, "2026-08-03"},
      {"t=\"d\"><v>2026-08-03T10:30:00.25Z</v>", false, "2026-08-03T10:30:00.250000"},
      {"t=\"d\"><v>2026-08-03</v>", false, "2026-08-03"},
      {"t=\"d\"><v>2026-08-03T00:00:00+00:00</v>", false,
       "Invalid date 2026-08-03T00:00:00+00:00 in sheet Payroll at cell C2"},
      {"t=\"d\"><v>2026-08-03T00:00:00z</v>", false,
       "Invalid date 2026-08-03T00:00:00z in sheet Payroll at cell C2"},
      {"t=\"d\"><v>2026-08-03T00:00:00ZZ</v>", false,
       "Invalid date 2026-08-03T00:00:00ZZ in sheet Payroll at cell C2"},
      {"t=\"d\"><v>2026-08-03T00:00:00.Z</v>", false,
       "Invalid date 2026-08-03T00:00:00.Z in sheet Payroll at cell C2"},
      {"t=\"d\"><v>2026-08-03Z</v>", false, "Invalid date 2026-08-03Z in sheet Payroll at cell C2"},
      {"t=\"d\"><v>2026-02-30T00:00:00Z</v>", false,
       "Invalid date 2026-02-30T00:00:00Z in sheet Payroll at cell C2"},
  };
  for (const Case& c : cases) {
    // The cell tag is left open after its reference, and the case text supplies the attributes,
    // the closing bracket and the value.
    HandWorkbook b =
        one_sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>R</t></is></c><c r=\"C2\" " +
                  c.cell + "</c></row>");
    b.date1904 = c.date1904;
    std::string bytes = hand_xlsx(b);
    // rfind with position 0 is a prefix test. Failing cases end here, since they have no rows to
    // inspect.
    if (c.want.rfind("Cell ", 0) == 0 || c.want.rfind("Invalid ", 0) == 0) {
      EXPECT_EQ(failure(bytes), c.want) << c.cell;
      continue;
    }
    Json rows = read_source("b.xlsx", bytes, payroll_profile(), "payroll");
    ASSERT_EQ(rows.size(), 1u);
    // Drops the marker and compares as a number, so "!46237" demands the number 46237, not a date.
    if (c.want[0] == '!')
      EXPECT_EQ(rows[0]["values"]["date"], std::stoll(c.want.substr(1))) << c.cell;
    else
      EXPECT_EQ(rows[0]["values"]["date"], c.want) << c.cell;
  }
}

// Letters count as date parts only outside quotes, backslash escapes and brackets: "d" in quotes
// is literal, and [Red] is a colour, so [Red]yyyy is a date because of yyyy alone. Bracketed time
// units such as [h] or [mm] mean elapsed time and give a duration. The E of 0.00E+00 is an
// exponent.
TEST(ImportXlsx, FormatClassification) {
  using K = NumberFormatKind;
  struct Case {
    const char* code;
    K kind;
  } cases[] = {
      {"General", K::Number},
      {"0.00", K::Number},
      {"#,##0.00_);[Red](#,##0.00)", K::Number},
      {"0.00E+00", K::Number},
      {"\"d\"0", K::Number},
      {"\\d0", K::Number},
      {"[$-409]mmmm d, yyyy", K::Date},
      {"dd/mm/yy", K::Date},
      {"h:mm AM/PM", K::Date},
      {"[Red]yyyy", K::Date},
      {"[h]:mm:ss", K::Duration},
      {"[mm]:ss", K::Duration},
      {"[ss]", K::Duration},
      {"_(\"$\"* #,##0_)", K::Number},
  };
  for (const Case& c : cases) EXPECT_EQ(format_code_kind(c.code), c.kind) << c.code;
  // Built-in formats are known by number and may have no code stored in the file, so they are
  // classified by a separate lookup.
  EXPECT_EQ(builtin_format_kind(14), K::Date);
  EXPECT_EQ(builtin_format_kind(22), K::Date);
  EXPECT_EQ(builtin_format_kind(46), K::Duration);
  EXPECT_EQ(builtin_format_kind(2), K::Number);
  EXPECT_EQ(builtin_format_kind(49), K::Number);  // "@" text
}

TEST(ImportXlsx, SharedAndArrayFormulas) {
  // Only E2 stores the formula text; F2 and E3 refer to it by si="0" and must get it shifted by
  // their distance from E2. The formula mixes what moves, such as A2 and B:B, with what must not:
  // $B$1, the function name LOG10 and the quoted "A1".
  HandWorkbook b = one_sheet(
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>R</t></is></c><c r=\"E2\"><f t=\"shared\" "
      "ref=\"E2:F3\" "
      "si=\"0\">A2*$B$1+SUM(B:B)+'My Sheet'!C2+LOG10(D2)+\"A1\"</f><v>3</v></c><c r=\"F2\"><f "
      "t=\"shared\" "
      "si=\"0\"/><v>4</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>S</t></is></c><c r=\"E3\"><f t=\"shared\" "
      "si=\"0\"/><v>5</v></c></row>");
  Json rows = read_source("b.xlsx", hand_xlsx(b), payroll_profile(), "payroll");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["values"]["hours"], "=A2*$B$1+SUM(B:B)+'My Sheet'!C2+LOG10(D2)+\"A1\"");
  // One column to the right: A2 becomes B2 and B:B becomes C:C, while $B$1 stays.
  EXPECT_EQ(rows[0]["values"]["labor_cost"], "=B2*$B$1+SUM(C:C)+'My Sheet'!D2+LOG10(E2)+\"A1\"");
  EXPECT_EQ(rows[0]["formula_fields"], Json::array({"hours", "labor_cost"}));
  // One row down: A2 becomes A3, but B:B has no row part and stays the same.
  EXPECT_EQ(rows[1]["values"]["hours"], "=A3*$B$1+SUM(B:B)+'My Sheet'!C3+LOG10(D3)+\"A1\"");
  EXPECT_EQ(rows[1]["formula_fields"], Json::array({"hours"}));

  // The arguments are rows, then columns. A dollar sign pins its own part only, so B$2 becomes C$2
  // and $C3 becomes $C4. Column letters carry over from Z to AA, and whole-row ranges move by the
  // row count alone.
  EXPECT_EQ(shift_formula("A1-B$2+$C3+Z9:AA10+1:3+$4:5+Sheet2!A1", 1, 1),
            "B2-C$2+$C4+AA10:AB11+2:4+$4:6+Sheet2!B2");
  // One row up from row 1 leaves the grid, so both references become #REF! instead of wrapping.
  EXPECT_EQ(shift_formula("A1+XFD1", -1, 1), "#REF!+#REF!");
  // Text in table brackets and the exponent in 1.5E+3 look like cell references but must come
  // through a shift of two rows unchanged.
  EXPECT_EQ(shift_formula("Table1[[#This Row],[A1]]+1.5E+3", 2, 0),
            "Table1[[#This Row],[A1]]+1.5E+3");

  // An array formula is refused with its cell address, even when it covers a single cell.
  HandWorkbook array = one_sheet(
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>R</t></is></c><c r=\"E2\"><f t=\"array\" "
      "ref=\"E2\">SUM(A1:A2*2)</f><v>1</v></c></row>");
  EXPECT_EQ(failure(hand_xlsx(array)), "Array formula at cell E2 cannot be imported");
}

TEST(ImportXlsx, DamagedWorkbooks) {
  const std::string row = "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>R</t></is></c></row>";
  std::string good = hand_xlsx(one_sheet(row));
  // The baseline has to import, so that each failure below comes from the one thing changed.
  ASSERT_EQ(failure(good), "");

  EXPECT_EQ(failure("this is not a workbook"), "Not a zip archive");
  // A ZIP archive keeps its directory at the end, so losing the second half gives the same message
  // as a file that is no archive.
  EXPECT_EQ(failure(good.substr(0, good.size() / 2)), "Not a zip archive");

  HandWorkbook missing = one_sheet(row);
  // The sheet is still listed in the workbook and its relationships; only the member they point to
  // is gone.
  missing.drop = {"xl/worksheets/sheet1.xml"};
  EXPECT_EQ(failure(hand_xlsx(missing)), "Workbook part missing: xl/worksheets/sheet1.xml");
  HandWorkbook no_workbook = one_sheet(row);
  no_workbook.drop = {"xl/workbook.xml"};
  EXPECT_EQ(failure(hand_xlsx(no_workbook)), "Workbook part missing: xl/workbook.xml");

  // The c element is never closed.
  HandWorkbook malformed = one_sheet("<row r=\"2\"><c r=\"A2\"><v>1</v></row>");
  std::string message = failure(hand_xlsx(malformed));
  // Only the start of the message is compared, because the XML parser's own detail follows it.
  EXPECT_EQ(message.rfind("Malformed XML in xl/worksheets/sheet1.xml at line 1", 0), 0u) << message;

  HandWorkbook doctype = one_sheet(row);
  // The nested entities would expand to just 40 characters, so the refusal comes from the
  // declaration itself, not from a size. No cell uses a shared string here, yet the part is still
  // checked.
  doctype.replace["xl/sharedStrings.xml"] =
      "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;\">]><sst><si><t>&b;</t></si></sst>";
  EXPECT_EQ(failure(hand_xlsx(doctype)),
            "Document type declarations are not allowed in xl/sharedStrings.xml");
  HandWorkbook sheet_doctype = one_sheet(row);
  // A declaration with an external address must be refused in a worksheet part in the same way.
  sheet_doctype.replace["xl/worksheets/sheet1.xml"] =
      "<!DOCTYPE worksheet SYSTEM \"http://example.invalid/x.dtd\"><worksheet/>";
  EXPECT_EQ(failure(hand_xlsx(sheet_doctype)),
            "Document type declarations are not allowed in xl/worksheets/sheet1.xml");
  // Entity x is neither declared nor one of XML's predefined ones. The exact wording is left open,
  // so only the category is matched.
  HandWorkbook undefined_entity =
      one_sheet("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>&x;</t></is></c></row>");
  EXPECT_NE(failure(hand_xlsx(undefined_entity)).find("Malformed XML"), std::string::npos);

  // Row numbers must strictly increase; a repeated 2 counts as out of order even when the second
  // row is empty.
  HandWorkbook disorder = one_sheet(row + "<row r=\"2\"/>");
  EXPECT_EQ(failure(hand_xlsx(disorder)),
            "Malformed worksheet xl/worksheets/sheet1.xml: row 2 is out of order");
  HandWorkbook bad_ref = one_sheet("<row r=\"2\"><c r=\"A3\"><v>1</v></c></row>");
  EXPECT_EQ(failure(hand_xlsx(bad_ref)),
            "Malformed worksheet xl/worksheets/sheet1.xml: cell A3 stored in row 2");
  // The workbook has no shared strings at all, so index 7 is out of range.
  HandWorkbook bad_sst = one_sheet("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c></row>");
  EXPECT_EQ(failure(hand_xlsx(bad_sst)), "Invalid shared string reference at cell A2");

  // The declared total is tested before anything is inflated.
  zip::Writer w;
  w.add("xl/worksheets/sheet1.xml", std::string(1000, ' '));
  // 150 MiB is 157,286,400 bytes, so this is one byte over. The archive also lacks a workbook
  // part, and getting the size message shows that the limit is tested before parts are looked up.
  std::string huge = patch_declared_size(w.finish(), 157286401);
  EXPECT_EQ(failure(huge), "Uncompressed workbook exceeds Phase 1 limit");
  // A member whose data does not match its declared size is refused, not trusted.
  std::string lying = patch_declared_size(hand_xlsx(one_sheet(row)), 100);
  // Any failure will do here; the wording is not fixed.
  EXPECT_NE(failure(lying), "");
}

// Cells expand a shared string or a shared formula once per reference: a few kilobytes of workbook
// could otherwise grow into gigabytes of rows. The expanded text counts against the 150 MiB limit.
TEST(ImportXlsx, CountsTheTextCellsExpandToAgainstTheWorkbookLimit) {
  const std::string mebibyte(1 << 20, 'x');
  // Half a MiB of blanks inside "1 +1": still a formula, but one that compresses to very little
  // and is copied for every cell that shares it.
  const std::string formula = "1" + std::string((1 << 20) / 2, ' ') + "+1";
  // `rows` preamble rows of six cells each before the header row, every cell referencing the
  // large text; nothing of the preamble reaches the imported rows.
  const auto book = [&](std::size_t rows, bool shared_formula) {
    std::string data;
    for (std::size_t r = 1; r <= rows; ++r) {
      data += "<row r=\"" + std::to_string(r) + "\">";
      for (char col = 'A'; col <= 'F'; ++col) {
        // Adding a char in front of a string joins them, so 'A' and 1 give "A1".
        const std::string ref = col + std::to_string(r);
        if (!shared_formula) {
          data += "<c r=\"" + ref + "\" t=\"s\"><v>0</v></c>";
        } else if (r == 1 && col == 'A') {
          // Just this first cell carries the text, with a range covering the whole preamble; the
          // others refer to it by index.
          data += "<c r=\"A1\"><f t=\"shared\" ref=\"A1:F" + std::to_string(rows) + "\" si=\"0\">" +
                  formula + "</f></c>";
        } else {
          data += "<c r=\"" + ref + "\"><f t=\"shared\" si=\"0\"/></c>";
        }
      }
      data += "</row>";
    }
    std::string header = HEADER_ROW;
    const std::string next = std::to_string(rows + 1);
    // Moves the header below the preamble by rewriting each row number: with 20 rows, A1 becomes
    // A21. The step must pass the new digits and the quote, because "21" again ends in 1 before a
    // quote and would otherwise be matched forever.
    for (std::size_t at = 0; (at = header.find("1\"", at)) != std::string::npos;
         at += next.size() + 1)
      header.replace(at, 1, next);
    HandWorkbook b;
    b.sheets.push_back({"Payroll", data + header});
    b.shared_strings = {"<t>" + mebibyte + "</t>"};
    return hand_xlsx(b);
  };
  for (const bool shared_formula : {false, true}) {
    // Names the variant in each failure message of this pass.
    SCOPED_TRACE(shared_formula ? "shared formula" : "shared string");
    // 120 cells of at most 1 MiB each stay under the limit; 600 go far beyond it.
    const std::string small = book(20, shared_formula);
    // Shows that the archive itself is small, so its stored size says nothing about what the cells
    // expand to.
    EXPECT_LT(small.size(), 64u * 1024);
    // The 20 preamble rows put the headings in row 21. Nothing follows them, so a successful
    // import returns an empty list.
    EXPECT_EQ(read_source("b.xlsx", small, payroll_profile({{"header_row", 21}}), "payroll"),
              Json::array());
    const std::string hostile = book(100, shared_formula);
    EXPECT_LT(hostile.size(), 64u * 1024);
    // The 600 cells expand to about 600 MiB as shared strings and about 300 MiB as formulas, so
    // both variants pass the 150 MiB limit.
    EXPECT_EQ(failure(hostile, payroll_profile({{"header_row", 101}})),
              "Uncompressed workbook exceeds Phase 1 limit");
  }
}

}  // namespace
}  // namespace corvalen
