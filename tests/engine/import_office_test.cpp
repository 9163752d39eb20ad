// Workbooks saved by LibreOffice Calc, read through read_source.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "engine/source.h"
#include "import_support.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::payroll_profile;

// Returns the raw bytes of a workbook from the test data directory, which the build must supply as
// CORVALEN_TEST_DATA.
std::string office_file(const char* name) {
  return testing::read_bytes(std::string(CORVALEN_TEST_DATA) + "/xlsx/" + name);
}

TEST(ImportOffice, LibreOfficePayrollWorkbook) {
  Json rows = read_source("libreoffice-payroll.xlsx", office_file("libreoffice-payroll.xlsx"),
                          payroll_profile(), "payroll");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["values"], (Json{{"record_id", "PR-1"},
                                     {"contract_id", "W912-C-1"},
                                     {"date", "2026-08-03"},
                                     {"entity_key", "EMP0001"},
                                     {"hours", 7.5},
                                     {"labor_cost", 412.5}}));
  // A formula is kept as its text, not its result. The total column is not mapped to a field, so
  // it does not appear in formula_fields; labor_cost in the next row is mapped and does.
  EXPECT_EQ(rows[0]["raw"]["total"], "=E2*F2");
  EXPECT_EQ(rows[0]["raw"]["approved"], 1);  // Calc stores booleans as numbers
  EXPECT_EQ(rows[0]["formula_fields"], Json::array());

  // A cell with a time part gives date and time joined by T, while the first row's plain date
  // gives the date alone.
  EXPECT_EQ(rows[1]["values"]["date"], "2026-08-04T10:30:00");
  EXPECT_EQ(rows[1]["values"]["labor_cost"], "=E3*55");
  EXPECT_EQ(rows[1]["formula_fields"], Json::array({"labor_cost"}));

  // The blank row 4 is skipped; a number stands where text is expected; no phantom leap day.
  EXPECT_EQ(rows[2]["source"]["row"], 5);
  EXPECT_EQ(rows[2]["values"]["contract_id"], 1001);
  EXPECT_EQ(rows[2]["values"]["date"], "1900-03-01");
  EXPECT_EQ(rows[2]["values"]["entity_key"], " EMP 3 ");
  // An empty cell is null, unlike an empty CSV field, which is the empty text.
  EXPECT_TRUE(rows[2]["values"]["hours"].is_null());
  EXPECT_EQ(rows[2]["values"]["labor_cost"], "n/a");
  // Six mapped columns plus total and approved: raw keeps an entry for each heading, even where
  // the cell is empty, as hours is here.
  EXPECT_EQ(rows[2]["raw"].size(), 8u);

  try {
    // The same file with another sheet chosen, which shows that headings are looked up on the
    // profile's sheet. The absent ones are listed in alphabetical order.
    read_source("x.xlsx", office_file("libreoffice-payroll.xlsx"),
                payroll_profile({{"sheet", "Notes"}}), "payroll");
    ADD_FAILURE() << "the Notes sheet has no payroll headings";
  } catch (const ImportFailure& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "Missing source columns: contract_id, date, entity_key, hours, labor_cost, record_id");
  }
}

TEST(ImportOffice, LibreOfficeWorkbookFromCsv) {
  Json rows = read_source("x.xlsx", office_file("libreoffice-from-csv.xlsx"),
                          payroll_profile({{"sheet", "office-csv"}, {"date_format", "%d %b %Y"}}),
                          "payroll");
  ASSERT_EQ(rows.size(), 2u);
  // date_format shapes a date cell in values, while raw keeps the ISO form.
  EXPECT_EQ(rows[0]["values"]["date"], "05 Aug 2026");
  EXPECT_EQ(rows[0]["raw"]["date"], "2026-08-05");
  EXPECT_EQ(rows[0]["values"]["hours"], 6.25);
  // Cells of one column may differ in type: the amount typed with a currency sign stays text, and
  // the next row's is a number.
  EXPECT_EQ(rows[0]["values"]["labor_cost"], "$1,250.00");
  EXPECT_EQ(rows[1]["values"]["labor_cost"], 300);
  EXPECT_EQ(rows[1]["source"]["sheet"], "office-csv");
}

}  // namespace
}  // namespace corvalen
