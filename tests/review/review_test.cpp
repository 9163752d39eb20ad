// The reviewer outputs read back with real readers: pdftotext and pdfinfo for the summary, the
// program's own XLSX reader for the workbook; package folders verified, workspaces' rules kept.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/decimal.h"
#include "core/json.h"
#include "engine/xlsx.h"
#include "io/zip.h"
#include "review/review.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "support/clock.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Writes the reviewer's summary PDF and workbook from calculated runs and checks them against the
// JSON package that the same run returned. Several tests share one archived run of the practice
// contract, built on first use and only read afterwards, and write their outputs into temporary
// folders of their own. The PDF is read back as text split into pages, the workbook cell by cell
// or as raw sheet XML. Other tests feed the reader hand-made text, change a package folder by one
// byte or go through a protected workspace, and compare the whole error message. The PDF tests
// need pdftotext and pdfinfo to be installed.
const fs::path PRACTICE = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "practice";

// What a shell command printed on standard output (its status must be 0).
std::string command_output(const std::string& command) {
  std::string out;
  // The command goes through the shell, which is why callers put their paths in single quotes.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the command and returns its wait status, so the output is read to its end
  // first; closing earlier could stop a command that is still writing.
  const int status = pclose(pipe);
  // WEXITSTATUS means something only for a process that exited by itself, so a command ended by a
  // signal has to be caught by the first test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("failed: " + command);
  }
  return out;
}

// pdftotext ends every page with a form feed, so a page is the text before each feed: "a\fb\f"
// gives the two pages "a" and "b". The final "-" in the command sends the text to standard output.
std::vector<std::string> pdf_pages(const fs::path& pdf) {
  const std::string text = command_output("pdftotext -layout '" + pdf.string() + "' -");
  std::vector<std::string> pages;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t feed = text.find('\f', pos);
    // Anything after the last feed belongs to no page and is dropped, so the number of entries is
    // the number of pages.
    if (feed == std::string::npos) break;
    pages.push_back(text.substr(pos, feed - pos));
    pos = feed + 1;
  }
  return pages;
}

// 200 payments of a non-SSE vendor in the practice compliance period (one record identifier with
// leading zeros, amounts whose binary doubles are inexact), one without an amount and one of an
// unmapped vendor.
std::string subcontractors_csv() {
  std::string csv =
      "Payment No.,Vendor No.,Contract No.,Payment Date,Service Period End,Hours Billed,"
      "Amount Paid,Materials Included,Lower-Tier Subcontracted\n";
  // The identifiers are distinct: AP-9001 to AP-9200, with 007 standing in place of AP-9007.
  for (int k = 1; k <= 200; ++k) {
    const std::string id = k == 7 ? "007" : "AP-" + std::to_string(9000 + k);
    // For example k = 7 gives 7.37, k = 37 gives 0.37 and k = 10 gives 10.100. The fraction is
    // never zero, so every amount is positive even where k % 37 is 0.
    const std::string amount =
        std::to_string(k % 37) + "." + (k % 10 == 0 ? "10" : "3") + std::to_string(k % 10);
    // Days run from 10 to 27, so they always have two digits and are valid dates in March.
    const std::string day = std::to_string(10 + k % 18);
    csv += id + ",V-2001,PRACTICE-26-C-0815,2026-03-" + day + ",2026-02-28,1," + amount + ",0,0\n";
  }
  // The two adjacent commas after the hours leave Amount Paid empty.
  csv += "AP-BLANK,V-2001,PRACTICE-26-C-0815,2026-03-02,2026-02-28,1,,0,0\n";
  csv += "AP-NOBODY,V-9999,PRACTICE-26-C-0815,2026-03-02,2026-02-28,1,5.00,0,0\n";
  return csv;
}

// One archived run of the practice contract with many contributions, and its exported folder.
struct Archived {
  // Declared first because the database and folder paths are built from it, and members are
  // initialised in the order of their declaration.
  TempDir dir;
  fs::path db = dir / "ledger.sqlite";
  fs::path folder = dir / "package";
  Json package;
  std::string run_id;

  // One call to run does three things that the tests rely on: it archives the run in the database,
  // exports the package folder and returns the same package as JSON to compare against.
  Archived() {
    testing::write_bytes(dir / "ap.csv", subcontractors_csv());
    package =
        run(PRACTICE / "contract.json", {PRACTICE / "payroll.xlsx"},
            {PRACTICE / "subcontractors.xlsx", dir / "ap.csv"}, db, folder, testing::fixed_clock());
    // The archive is addressed by this identifier, so it has to be taken from the returned package
    // before input() can be used.
    run_id = package["compliance_summary"]["run_id"].get<std::string>();
  }
  review::PackageInput input() const { return review::PackageInput::archived_run(db, run_id); }
};

// The run is calculated once, by the first test that asks for it, and shared by the later ones.
// The object is never deleted, so its destructor does not run at exit. Tests get a const reference
// and must leave the database and folder as they are, or the tests after them would see the
// change.
const Archived& archived() {
  static const Archived* made = new Archived();
  return *made;
}

// Asks for three tables and gathers the texts handed to the callback, then compares them position
// by position with the parsed package. That checks the order of the records as well as their
// content. The single values come back separately, in the returned facts.
TEST(ReviewReader, RecordsAndFactsAreThoseOfTheParsedPackage) {
  const Archived& a = archived();
  std::vector<std::string> ids, amounts, dispositions, ledger_ids;
  const review::PackageFacts facts = review::read_package(
      a.input(),
      {review::Table::contributions, review::Table::dispositions, review::Table::monthly_ledger},
      [&](review::Table table, const review::Record& record) {
        if (table == review::Table::contributions) {
          ids.push_back(record.text("record_id"));
          amounts.push_back(record.text("amount"));
        } else if (table == review::Table::dispositions) {
          // Fields are named by dotted paths from the record's top. The last one shows that a key
          // may itself hold a space and end in a dot: "raw.Payment No." finds the key "Payment
          // No." inside raw.
          dispositions.push_back(record.text("source.file_id") + "/" + record.text("source.row") +
                                 "/" + record.text("status") + "/" +
                                 record.text("raw.Payment No."));
        } else {
          // A number in the path picks an array element, here the first entry of sources.
          ledger_ids.push_back(record.text("record_id") + "@" + record.text("sources.0.row"));
        }
      });
  const Json& summary = a.package["compliance_summary"];
  const Json& report = a.package["monthly_report"];
  // The counts are asserted before the loop because it indexes the JSON array with positions from
  // ids.
  ASSERT_EQ(ids.size(), summary["counted_non_sse_contributions"].size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(ids[k], summary["counted_non_sse_contributions"][k]["record_id"]);
    EXPECT_EQ(amounts[k], summary["counted_non_sse_contributions"][k]["amount"]);
  }
  const Json& all = report["reconciliation"]["dispositions"];
  ASSERT_EQ(dispositions.size(), all.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Json& raw = all[k]["raw"];
    std::string payment;
    // Where the raw row has no such column the expected text stays empty, so the reader must give
    // an empty text for a field that is absent.
    if (raw.contains("Payment No.")) {
      // A raw value need not be a string, so it is brought to text the way the reader does it:
      // canonical JSON, its final newline removed, then scalar_text. The string 007 becomes "007"
      // with its quotes and ends as plain 007.
      payment = canonical(raw["Payment No."]);
      if (!payment.empty() && payment.back() == '\n') payment.pop_back();
      payment = review::scalar_text(payment);
    }
    EXPECT_EQ(dispositions[k], all[k]["source"]["file_id"].get<std::string>() + "/" +
                                   std::to_string(all[k]["source"]["row"].get<long long>()) + "/" +
                                   all[k]["status"].get<std::string>() + "/" + payment);
  }
  ASSERT_EQ(ledger_ids.size(), report["monthly_ledger"].size());
  EXPECT_EQ(facts.text("compliance_summary.status"), summary["status"]);
  EXPECT_EQ(facts.text("compliance_summary.compliance_period.end"),
            summary["compliance_period"]["end"]);
  EXPECT_EQ(facts.text("monthly_report.workforce_totals.prime_hours"),
            report["workforce_totals"]["prime_hours"]);
  // The package holds this count as a JSON number, while facts give every value as text.
  EXPECT_EQ(facts.text("monthly_report.reconciliation.physical_rows"),
            std::to_string(report["reconciliation"]["physical_rows"].get<long long>()));
  // Passed-over tables and the report's copies leave no facts behind.
  for (const auto& [path, token] : facts.scalars) {
    // rfind with position 0 can match only at the start, so this says that the path does not begin
    // with the prefix.
    EXPECT_NE(path.rfind("monthly_report.compliance.", 0), 0u) << path;
    EXPECT_NE(path.rfind("monthly_report.compliance_ledger", 0), 0u) << path;
  }
  // The manifest digest is that of the exported manifest.
  EXPECT_EQ(facts.manifest_digest, digest(testing::read_bytes(a.folder / "manifest.json")));
}

TEST(ReviewReader, TextNotLaidOutCanonicallyIsRefused) {
  const std::vector<std::string> texts{
      "{\"compliance_summary\":{}}\n",             // compact
      "{\n  \"a\": 1,\n",                          // cut short
      "{\n    \"a\": 1\n}\n",                      // indented too far
      "{\n  \"a\": {\n    \"b\": 1\n  }\n}\n{\n",  // a second document
  };
  for (const std::string& text : texts) {
    // Replacing whole_text lets a test supply the package text itself, without a database or
    // folder. The function pushes the text into the sink it is given.
    review::PackageInput input;
    input.whole_text = [&text](const ByteSink& sink) { sink(text); };
    EXPECT_EQ(testing::message_of([&] { review::read_package(input, {}, {}); }),
              "Report package text is not laid out as canonical JSON")
        << text;
  }
  // Split anywhere, a canonical text reads the same.
  const std::string text =
      canonical(Json{{"compliance_summary", {{"run_id", "r\"1"}, {"status", "OK"}}},
                     {"exceptions", Json::array()}});
  // Both ends are included, so the first or the last piece is empty once. The cuts also fall
  // inside names, inside indentation and between the backslash and the quote it escapes.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    review::PackageInput input;
    input.whole_text = [&](const ByteSink& sink) {
      sink(text.substr(0, cut));
      sink(text.substr(cut));
    };
    const review::PackageFacts facts = review::read_package(input, {}, {});
    // In the JSON text this value is written r\"1, so the reader has to decode the escape even
    // when its two characters arrive in different pieces.
    EXPECT_EQ(facts.text("compliance_summary.run_id"), "r\"1");
    EXPECT_EQ(facts.text("compliance_summary.status"), "OK");
  }
}

TEST(ReviewSummary, EveryPageCarriesTheNoteAndItsNumberAndEveryRowIsListed) {
  const Archived& a = archived();
  TempDir out;
  review::write_summary_pdf(a.input(), out / "summary.pdf");
  const std::string info = command_output("pdfinfo '" + (out / "summary.pdf").string() + "'");
  // 612 by 792 points is 8.5 by 11 inches at 72 points to the inch.
  EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
  const std::vector<std::string> pages = pdf_pages(out / "summary.pdf");
  // More than 200 contributions have to spill over, which the checks of continued tables below
  // depend on.
  ASSERT_GE(pages.size(), 3u);
  const std::string total = std::to_string(pages.size());
  std::string all;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    EXPECT_NE(pages[k].find(review::PREPARED_ONLY_NOTE), std::string::npos) << k;
    // Pages are numbered from 1 and each one names the total, so the total must be known when the
    // first page is finished.
    EXPECT_NE(pages[k].find("Page " + std::to_string(k + 1) + " of " + total), std::string::npos);
    all += pages[k];
  }
  const Json& summary = a.package["compliance_summary"];
  const Json& report = a.package["monthly_report"];
  for (const std::string& word : {report["contract_id"].get<std::string>(),
                                  report["reporting_period"]["month"].get<std::string>(),
                                  summary["status"].get<std::string>(), a.run_id,
                                  digest(testing::read_bytes(a.folder / "manifest.json")),
                                  std::string("Counted non-SSE contributions (continued)")}) {
    EXPECT_NE(all.find(word), std::string::npos) << word;
  }
  // The space after the identifier keeps it from matching as the beginning of a longer one.
  for (const Json& contribution : summary["counted_non_sse_contributions"]) {
    EXPECT_NE(all.find(contribution["record_id"].get<std::string>() + " "), std::string::npos)
        << contribution["record_id"];
  }
  for (const Json& record : a.package["exceptions"]) {
    EXPECT_NE(all.find(record["code"].get<std::string>()), std::string::npos);
    EXPECT_NE(all.find(record["state"].get<std::string>()), std::string::npos);
  }
  // Without an exception in the package the loop above would pass without checking anything.
  ASSERT_FALSE(a.package["exceptions"].empty());
  // A continued table repeats its heading row at the top of the page.
  for (std::size_t k = 1; k < pages.size(); ++k) {
    if (pages[k].find("Counted non-SSE contributions (continued)") == std::string::npos) continue;
    EXPECT_NE(pages[k].find("Record"), std::string::npos);
    EXPECT_NE(pages[k].find("Amount"), std::string::npos);
  }
  // Two summaries of one run: the same bytes, and from the exported folder too.
  review::write_summary_pdf(a.input(), out / "again.pdf");
  // Equal bytes mean that neither the time of writing nor the source of the package, database or
  // folder, leaves a trace in the PDF.
  review::write_summary_pdf(review::PackageInput::package_folder(a.folder), out / "folder.pdf");
  EXPECT_EQ(testing::read_bytes(out / "summary.pdf"), testing::read_bytes(out / "again.pdf"));
  EXPECT_EQ(testing::read_bytes(out / "summary.pdf"), testing::read_bytes(out / "folder.pdf"));
}

TEST(ReviewSummary, CalculatedFiguresAreThePackagesOwnTexts) {
  TempDir dir;
  // Uses a run of its own, without the generated payments, so that the figures below come from the
  // practice files alone. Passing nullopt exports no package folder.
  const Json package = run(PRACTICE / "contract.json", {PRACTICE / "payroll.xlsx"},
                           {PRACTICE / "subcontractors.xlsx"}, dir / "a.sqlite", std::nullopt,
                           testing::fixed_clock());
  const std::string run_id = package["compliance_summary"]["run_id"];
  review::write_summary_pdf(review::PackageInput::archived_run(dir / "a.sqlite", run_id),
                            dir / "s.pdf");
  std::string all;
  for (const std::string& page : pdf_pages(dir / "s.pdf")) all += page;
  // Looks only at the first place where the label occurs, and the value must stand between it and
  // the end of that line. A label that also appears earlier in the text would be checked there.
  const auto line_has = [&all](const std::string& label, const std::string& value) {
    const std::size_t at = all.find(label);
    if (at == std::string::npos) return false;
    const std::size_t end = all.find('\n', at);
    return all.substr(at, end - at).find(value) != std::string::npos;
  };
  // The percentage is the counted amount over the eligible payments: 18420.00 / 100000.00 =
  // 0.1842, given as 18.420000 with six decimals. It lies far below the limit of 50.00, hence
  // COMPLIANT.
  EXPECT_TRUE(line_has("Percentage", "18.420000"));
  EXPECT_TRUE(line_has("Reported status", "COMPLIANT"));
  EXPECT_TRUE(line_has("Counted amount", "18420.00"));
  EXPECT_TRUE(line_has("Eligible government payments", "100000.00"));
  EXPECT_TRUE(line_has("Limit (percent)", "50.00"));
  EXPECT_TRUE(line_has("Warning margin", "5.00"));
  EXPECT_TRUE(line_has("Remaining capacity", package["compliance_summary"]["remaining_capacity"]));
  EXPECT_TRUE(line_has("Compliance window", "2025-09-01 through 2026-08-31"));
  EXPECT_TRUE(
      line_has("Prime hours", package["monthly_report"]["workforce_totals"]["prime_hours"]));
  EXPECT_TRUE(line_has("payroll.xlsx (payroll)", "31 rows"));
}

TEST(ReviewSummary, AnUnevaluatedRunSaysWhatWasNotCalculated) {
  TempDir dir;
  Json config = load_json(testing::read_bytes(PRACTICE / "contract.json"), false);
  // An unknown category does not make run throw: it still returns and archives a package, in which
  // the problem appears as a CONFIGURATION exception. Both outputs must cope with the figures that
  // are then absent.
  config["category"] = "bogus";
  testing::write_bytes(dir / "contract.json", canonical(config));
  const Json package = run(dir / "contract.json", {PRACTICE / "payroll.xlsx"}, {}, dir / "a.sqlite",
                           std::nullopt, testing::fixed_clock());
  const auto input = review::PackageInput::archived_run(
      dir / "a.sqlite", package["compliance_summary"]["run_id"].get<std::string>());
  review::write_summary_pdf(input, dir / "s.pdf");
  review::write_review_workbook(input, dir / "s.xlsx");
  std::string all;
  for (const std::string& page : pdf_pages(dir / "s.pdf")) all += page;
  for (const char* text : {"Percentage", "not calculated", "Compliance window", "not evaluated",
                           "rows not evaluated", "CONFIGURATION", "Page 1 of 1"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
  const zip::Reader archive(zip::Reader::FromFile{dir / "s.xlsx"});
  // The workbook keeps its five sheets even when there is little to put into them.
  EXPECT_EQ(XlsxWorkbook(archive).sheet_names().size(), 5u);
}

// The cells of one worksheet by row, as the program's XLSX reader gives them.
std::vector<std::vector<XlsxCell>> sheet_cells(const XlsxWorkbook& book, const std::string& name,
                                               std::vector<std::vector<std::string>>& texts) {
  // Returns the cells and appends their texts to the second result, both with the same row and
  // column indexes. Nothing is cleared here, so a caller that reuses texts for another sheet must
  // empty it first.
  std::vector<std::vector<XlsxCell>> rows;
  auto sheet = book.open(name);
  while (const XlsxRow* row = sheet->next()) {
    // Cells are placed by their own column number, not by their position in the row. A gap leaves
    // a default cell and an empty text, so the columns after it keep their index.
    std::vector<XlsxCell> cells(row->width());
    std::vector<std::string> row_texts(row->width());
    for (const XlsxCell& cell : row->cells) {
      cells[cell.column] = cell;
      row_texts[cell.column] = std::string(cell.text);
    }
    rows.push_back(std::move(cells));
    texts.push_back(std::move(row_texts));
  }
  return rows;
}

// The decimal a numeric cell stands for: the shortest text that reads back as its double.
Decimal cell_decimal(const XlsxCell& cell) {
  // Whole amounts may be read back as integers, which convert without passing through a double.
  if (cell.type == XlsxCell::Type::Integer) return Decimal::from_int(cell.integer);
  EXPECT_EQ(cell.type, XlsxCell::Type::Float);
  // Going through the shortest text drops the binary error: the double nearest to 7.37 gives the
  // text 7.37 and so exactly that decimal.
  return Decimal::parse(float_text(cell.number));
}

TEST(ReviewWorkbook, SheetsHoldExactAmountsDatesAndTextIdentifiers) {
  const Archived& a = archived();
  TempDir out;
  review::write_review_workbook(a.input(), out / "review.xlsx");
  const zip::Reader archive(zip::Reader::FromFile{out / "review.xlsx"});
  const XlsxWorkbook book(archive);
  EXPECT_EQ(book.sheet_names(),
            (std::vector<std::string>{"Summary", "Contributions", "Government payments",
                                      "Exceptions", "Ledger"}));
  const Json& summary = a.package["compliance_summary"];

  std::vector<std::vector<std::string>> texts;
  const auto contributions = sheet_cells(book, "Contributions", texts);
  // One row more than there are contributions, for the heading; row k therefore belongs to
  // contribution k - 1.
  ASSERT_EQ(contributions.size(), summary["counted_non_sse_contributions"].size() + 1);
  Decimal sum;
  bool leading_zero_seen = false;
  for (std::size_t k = 1; k < contributions.size(); ++k) {
    const Json& expected = summary["counted_non_sse_contributions"][k - 1];
    // As a number, 007 would lose its zeros, so identifiers have to be text cells whatever they
    // look like.
    ASSERT_EQ(contributions[k][0].type, XlsxCell::Type::Text);
    EXPECT_EQ(texts[k][0], expected["record_id"]);
    leading_zero_seen = leading_zero_seen || texts[k][0] == "007";
    const Decimal amount = cell_decimal(contributions[k][3]);
    EXPECT_EQ(amount, Decimal::parse(expected["amount"].get<std::string>())) << expected["amount"];
    // The sum is taken in decimals, so it can be compared for equality with the package's own
    // total without a tolerance.
    sum = sum + amount;
  }
  EXPECT_TRUE(leading_zero_seen);
  const std::string counted =
      a.package["monthly_report"]["reconciliation"]["validated_counted_non_sse"];
  EXPECT_EQ(sum, Decimal::parse(counted));

  texts.clear();
  const auto summary_rows = sheet_cells(book, "Summary", texts);
  // Finds a summary row by its label rather than by its position. The lookups use at.at, which
  // throws if a label is missing instead of adding an entry that points to row 0.
  std::map<std::string, std::size_t> at;
  for (std::size_t k = 0; k < texts.size(); ++k) at[texts[k][0]] = k;
  EXPECT_EQ(texts[at.at("Reported status")][1], summary["status"]);
  EXPECT_EQ(texts[at.at("Run identifier")][1], a.run_id);
  EXPECT_EQ(summary_rows[at.at("Report end")][1].type, XlsxCell::Type::DateTime);
  EXPECT_EQ(summary_rows[at.at("Report end")][1].date_time.day, 31);

  texts.clear();
  const auto ledger = sheet_cells(book, "Ledger", texts);
  const Json& dispositions = a.package["monthly_report"]["reconciliation"]["dispositions"];
  ASSERT_EQ(ledger.size(), dispositions.size() + 1);
  std::set<std::string> statuses;
  for (std::size_t k = 1; k < ledger.size(); ++k) {
    // The rows keep the order of the dispositions in the package; column 8 holds the status.
    EXPECT_EQ(texts[k][8], dispositions[k - 1]["status"]);
    statuses.insert(texts[k][8]);
    // The cell types are checked for included rows only, because other rows can lack a usable
    // value, as the payment without an amount does.
    if (texts[k][8] == "INCLUDED") {
      EXPECT_EQ(ledger[k][3].type, XlsxCell::Type::DateTime) << k;  // date
      EXPECT_EQ(ledger[k][1].type, XlsxCell::Type::Text) << k;      // record
      EXPECT_TRUE(ledger[k][5].type == XlsxCell::Type::Float ||
                  ledger[k][5].type == XlsxCell::Type::Integer);
    }
  }
  // Makes sure that the run produced both kinds of row, so that the checks inside the condition
  // above were reached.
  EXPECT_TRUE(statuses.count("REJECTED") && statuses.count("INCLUDED")) << statuses.size();

  texts.clear();
  const auto exceptions = sheet_cells(book, "Exceptions", texts);
  ASSERT_EQ(exceptions.size(), a.package["exceptions"].size() + 1);
  EXPECT_EQ(texts[1][2], a.package["exceptions"][0]["code"]);
  EXPECT_EQ(exceptions[1][4].type, XlsxCell::Type::Boolean);
}

// Printed, every sheet is one US Letter page wide with its heading row on every page, the data
// sheets across the page; this holds for the sheets written in workbooks of their own too.
TEST(ReviewWorkbook, EverySheetPrintsOnePageWideWithItsHeadingsOnEveryPage) {
  const Archived& a = archived();
  TempDir out;
  review::write_review_workbook(a.input(), out / "review.xlsx");
  const zip::Reader archive(zip::Reader::FromFile{out / "review.xlsx"});
  const std::string workbook = archive.read("xl/workbook.xml", 1u << 20);
  // In a reference, a sheet name with a space must stand in single quotes; the other names are
  // written bare.
  const char* const names[] = {"Summary", "Contributions", "'Government payments'", "Exceptions",
                               "Ledger"};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(names[k]);
    // The repeated heading is a defined name in the workbook part, tied to its sheet by an index
    // counted from 0. $1:$1 is the whole first row.
    EXPECT_NE(workbook.find("localSheetId=\"" + std::to_string(k) + "\">" + names[k] + "!$1:$1<"),
              std::string::npos);
    const std::string sheet =
        archive.read("xl/worksheets/sheet" + std::to_string(k + 1) + ".xml", 256u << 20);
    // Without this flag in the sheet's properties, a spreadsheet program ignores the fit settings
    // of pageSetup.
    EXPECT_NE(sheet.find("<pageSetUpPr fitToPage=\"1\"/>"), std::string::npos);
    // Paper size 1 is US Letter. A fitToHeight of 0 lets the sheet run over as many pages as it
    // needs, while the width stays at its default of one page. The text is matched whole, so the
    // order of the attributes counts too.
    const std::string setup =
        std::string("<pageSetup paperSize=\"1\" fitToHeight=\"0\" ") +
        (k == 0 ? "orientation=\"portrait\"/>" : "orientation=\"landscape\"/>");
    EXPECT_NE(sheet.find(setup), std::string::npos);
  }
}

// A text found broken late, while the sheets are being written on their threads, fails the whole
// workbook with the reading's message and leaves nothing behind.
TEST(ReviewWorkbook, ATextBrokenLateLeavesNoWorkbook) {
  const Archived& a = archived();
  std::string text;
  a.input().whole_text([&text](std::string_view piece) { text.append(piece); });
  // Places the break at about a third, four fifths and nearly the end of the text, after different
  // amounts have already gone into the sheets.
  for (const double at : {0.3, 0.8, 0.99}) {
    std::string broken = text;
    // Inserts a whole line after the next line break, so the lines around it stay intact. The text
    // ends with a newline, so one is found even from 0.99. Three spaces are no possible depth in a
    // layout that indents by two.
    broken.insert(broken.find('\n', static_cast<std::size_t>(broken.size() * at)) + 1, "   x\n");
    review::PackageInput input;
    // Hands the text on in pieces of 4096 bytes, so much of it has been accepted before the broken
    // line arrives. The function holds the string by reference, and the string must outlive the
    // input.
    input.whole_text = [&broken](const ByteSink& sink) {
      for (std::size_t k = 0; k < broken.size(); k += 4096) sink(broken.substr(k, 4096));
    };
    TempDir out;
    EXPECT_EQ(testing::message_of([&] { review::write_review_workbook(input, out / "r.xlsx"); }),
              "Report package text is not laid out as canonical JSON")
        << at;
    // The whole folder must be empty, which rules out a temporary file as well as a partial
    // workbook.
    EXPECT_TRUE(fs::is_empty(out.path())) << at;
  }
}

TEST(ReviewWorkbook, AmountsAreNumbersOnlyWhereADoubleHoldsThemFaithfully) {
  struct Case {
    const char* text;
    // Empty where the text must not become a number.
    std::optional<double> number;
  };
  const Case cases[] = {
      {"18420.00", 18420.0},
      {"0.10", 0.1},
      {"0.30", 0.3},
      {"1234567890123.45", 1234567890123.45},  // 15 significant digits
      {"0", 0.0},
      {"7.5", 7.5},
      {"99999999999999999.99", std::nullopt},  // 19 digits: the nearest double is another number
      {"1e5", std::nullopt},                   // not the package's decimal form
      {"", std::nullopt},
      {"12.3x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review::exact_cell_number(c.text), c.number) << c.text;
  }
}

TEST(ReviewNames, ProposedFileNamesNameNoFolder) {
  struct Case {
    std::string contract, month;
    review::Output output;
    std::string name;
  };
  // Each byte that is not kept becomes one underscore, so Ü and ï, two bytes each in UTF-8, give
  // "__n__", and ".." gives "__". An empty contract is replaced by "report", and an empty month
  // disappears together with its hyphen.
  const Case cases[] = {
      {"PRACTICE-26-C-0815", "2026-08", review::Output::summary_pdf,
       "PRACTICE-26-C-0815-2026-08-summary.pdf"},
      {"W912QR/26 C", "2026-08", review::Output::review_workbook,
       "W912QR_26_C-2026-08-review.xlsx"},
      {"..", "", review::Output::summary_pdf, "__-summary.pdf"},
      {"", "2026-08", review::Output::review_workbook, "report-2026-08-review.xlsx"},
      {"Ünï", "2026-08", review::Output::summary_pdf, "__n__-2026-08-summary.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review::suggested_file_name(c.contract, c.month, c.output), c.name) << c.contract;
  }
}

TEST(ReviewInputs, ChangedFolderUnknownRunAndProtectedDestinationAreRefused) {
  const Archived& a = archived();
  TempDir out;
  // A package folder with one byte changed.
  fs::copy(a.folder, out / "changed");
  std::string report = testing::read_bytes(out / "changed" / "monthly_report.json");
  // Writes 1, or 2 where a 1 already stands, so the byte is certain to change while the length of
  // the file stays the same.
  report[report.size() / 2] = report[report.size() / 2] == '1' ? '2' : '1';
  testing::write_bytes(out / "changed" / "monthly_report.json", report);
  // Both writers must refuse the folder with the same message and must not leave a file at the
  // destination.
  for (const bool as_pdf : {true, false}) {
    const fs::path destination = out / (as_pdf ? "s.pdf" : "s.xlsx");
    const auto input = review::PackageInput::package_folder(out / "changed");
    EXPECT_EQ(testing::message_of([&] {
                if (as_pdf) {
                  review::write_summary_pdf(input, destination);
                } else {
                  review::write_review_workbook(input, destination);
                }
              }),
              "Integrity check failed for monthly_report.json; regenerate or restore the complete "
              "package");
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_EQ(testing::message_of([&] {
              review::write_summary_pdf(
                  review::PackageInput::archived_run(a.db, std::string(64, 'a')), out / "x.pdf");
            }),
            "Unknown archived run");
  EXPECT_EQ(testing::message_of([&] {
              review::write_review_workbook(
                  review::PackageInput::archived_run(out / "missing.sqlite", a.run_id),
                  out / "x.xlsx");
            }),
            "Archive database does not exist: " + (out / "missing.sqlite").string());
  // SQLite creates a missing database by default when it opens one, so the refusal has to come
  // before that.
  EXPECT_FALSE(fs::exists(out / "missing.sqlite"));

  // A protected workspace: its runs are read through its own key; nothing is written inside it.
  const Secret passphrase("correct horse battery staple 42");
  ProtectedWorkspace workspace = ProtectedWorkspace::create(out / "vault", passphrase);
  const Json config = load_json(testing::read_bytes(PRACTICE / "contract.json"), false);
  const Json package =
      workspace.calculate(config, {PRACTICE / "payroll.xlsx"}, {PRACTICE / "subcontractors.xlsx"});
  // The key stays with the workspace object: the calls below name only the run and the
  // destination.
  const std::string run_id = package["compliance_summary"]["run_id"];
  EXPECT_EQ(testing::message_of(
                [&] { review::write_summary_pdf(workspace, run_id, out / "vault" / "s.pdf"); }),
            "Export reports outside the protected workspace");
  // The sub folder does not exist, so the place must be judged from the path alone, and at any
  // depth below the workspace.
  EXPECT_EQ(testing::message_of([&] {
              review::write_review_workbook(workspace, run_id, out / "vault" / "sub" / "s.xlsx");
            }),
            "Export reports outside the protected workspace");
  review::write_summary_pdf(workspace, run_id, out / "outside.pdf");
  review::write_review_workbook(workspace, run_id, out / "outside.xlsx");
  std::string all;
  for (const std::string& page : pdf_pages(out / "outside.pdf")) all += page;
  EXPECT_NE(all.find(run_id), std::string::npos);
  EXPECT_GT(fs::file_size(out / "outside.xlsx"), 0u);
}

}  // namespace
}  // namespace corvalen
