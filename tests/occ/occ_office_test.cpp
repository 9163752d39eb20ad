// The Word draft opens in a real word processor: LibreOffice converts it to PDF headlessly.
// Skipped where soffice (or, for the print check, pdftotext) is not installed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "occ/occ_prepare.h"
#include "occ/occ_render.h"
#include "occ_fixtures.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// Converts a draft to PDF with LibreOffice in a private profile, away from any user installation
// and from parallel runs; returns the PDF's path.
fs::path to_pdf(const testing::TempDir& dir, const std::string& draft) {
  testing::write_bytes(dir / "draft.docx", draft);
  const std::string command = "timeout 240 soffice -env:UserInstallation=file://" +
                              (dir / "profile").string() +
                              " --headless --convert-to pdf --outdir " + quoted(dir / "pdf") + " " +
                              quoted(dir / "draft.docx") + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return dir / "pdf" / "draft.pdf";
}

// The words pdftotext finds, in reading order; a word broken across lines comes out as two.
std::vector<std::string> pdf_words(const testing::TempDir& dir, const fs::path& pdf) {
  const fs::path out = dir / "words.html";
  const std::string command =
      "pdftotext -bbox " + quoted(pdf) + " " + quoted(out) + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string html = testing::read_bytes(out);
  std::vector<std::string> words;
  for (std::size_t at = 0; (at = html.find("<word ", at)) != std::string::npos;) {
    std::size_t open = html.find('>', at) + 1;
    std::size_t close = html.find("</word>", open);
    std::string word = html.substr(open, close - open);
    for (std::size_t amp; (amp = word.find("&amp;")) != std::string::npos;)
      word.replace(amp, 5, "&");
    words.push_back(word);
    at = close;
  }
  return words;
}

// Each page's plain text (pdftotext ends every page with a form feed).
std::vector<std::string> pdf_pages(const testing::TempDir& dir, const fs::path& pdf) {
  const fs::path out = dir / "pages.txt";
  EXPECT_EQ(
      std::system(("pdftotext " + quoted(pdf) + " " + quoted(out) + " > /dev/null 2>&1").c_str()),
      0);
  const std::string text = testing::read_bytes(out);
  std::vector<std::string> pages;
  for (std::size_t start = 0, feed; (feed = text.find('\f', start)) != std::string::npos;
       start = feed + 1)
    pages.push_back(text.substr(start, feed - start));
  return pages;
}

// A 56-line month with the longest values the columns are laid out for: both labor types, work
// statuses and locations, a 12-character PIV number and hours of 9999.99.
Json long_month() {
  Json p = occ::prepare(occ_testing::monthly_report(), occ_testing::staffing());
  const Json first = p["lines"][0];
  p["lines"] = Json::array();
  for (int i = 1; i <= 56; ++i) {
    Json line = first;
    line["line_number"] = i;
    line["labor_type"] = i % 2 != 0 ? "Non-Technical" : "Technical";
    line["work_status"] = i % 3 != 0 ? "Part-Time" : "Full-Time";
    line["work_location"] = i % 2 != 0 ? "Offsite" : "Onsite";
    char piv[16];
    std::snprintf(piv, sizeof piv, i % 2 != 0 ? "PIV%09d" : "%012d", i);
    line["piv_number"] = piv;
    line["hours_worked"] = i % 4 != 0 ? "9999.99" : "100.00";
    line["last_name"] = "Worker" + std::to_string(i);
    p["lines"].push_back(line);
  }
  return p;
}

TEST(OccOffice, DraftPrintsWholeWordsAndPageNumbers) {
  if (!installed("soffice")) GTEST_SKIP() << "soffice is not installed";
  if (!installed("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  // The columns are laid out for Times New Roman; Liberation Serif has the same advances.
  if (std::system(
          "fc-match 'Times New Roman' 2>/dev/null | grep -Eq 'Times New Roman|Liberation Serif'") !=
      0)
    GTEST_SKIP() << "no font with the advances of Times New Roman is installed (fonts-liberation2)";
  testing::TempDir dir;
  const Json p = long_month();
  const fs::path pdf = to_pdf(dir, occ::render_prepared(p));
  ASSERT_TRUE(fs::exists(pdf));

  const std::vector<std::string> pages = pdf_pages(dir, pdf);
  ASSERT_GE(pages.size(), 3u);  // the first page, an even and an odd continuation page
  const std::string count = std::to_string(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i)
    EXPECT_NE(pages[i].find("- Page " + std::to_string(i + 1) + " of " + count), std::string::npos)
        << "page " << i + 1 << ":\n"
        << pages[i];

  std::map<std::string, std::size_t> words;
  for (const std::string& word : pdf_words(dir, pdf)) ++words[word];
  // Every value laid out to fit is found whole as often as it was written.
  std::map<std::string, std::size_t> values;
  for (const Json& line : p["lines"])
    for (const char* key :
         {"labor_type", "work_status", "work_location", "piv_number", "hours_worked"})
      ++values[line[key].get<std::string>()];
  // The billing period also stands in the running header of every continuation page.
  for (const char* date : {"2026-08-01", "2026-08-31"})
    values[date] = p["lines"].size() + pages.size() - 1;
  for (const char* date : {"2026-01-01", "2026-12-31"}) values[date] = p["lines"].size();
  for (const auto& [value, times] : values) EXPECT_EQ(words[value], times) << value;
  // The heading row repeats on every page; each of its words is found whole there.
  std::map<std::string, std::size_t> heading_words;
  for (const char* heading :
       {"Line No.", "Billing Period", "Labor Category", "Labor Type", "Name (Last, First)",
        "PIV Number", "Work Status", "Hours Worked", "Work Location", "Contract Start/End",
        "Work Email", "Work Phone", "Work Address"}) {
    std::string h = heading;
    for (std::size_t start = 0, blank; start <= h.size(); start = blank + 1) {
      blank = std::min(h.find(' ', start), h.size());
      ++heading_words[h.substr(start, blank - start)];
    }
  }
  for (const auto& [word, times] : heading_words)
    EXPECT_GE(words[word], times * pages.size()) << word;
}

TEST(OccOffice, DraftOpensInPythonDocx) {
  // The system interpreter carries python-docx where it is installed.
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import docx' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python-docx is not installed";
  testing::TempDir dir;
  testing::write_bytes(
      dir / "draft.docx",
      occ::render_prepared(occ::prepare(occ_testing::monthly_report(), occ_testing::staffing())));
  testing::write_bytes(
      dir / "check.py",
      "import sys, docx\n"
      "d = docx.Document(sys.argv[1])\n"
      "t = d.tables[1]\n"
      "assert len(d.tables) == 2 and len(t.rows) == 4, len(t.rows)\n"
      "assert d.paragraphs[1].text == 'UNSIGNED DRAFT - REVIEW REQUIRED'\n"
      "assert t.rows[3].cells[4].text == 'Cole, Carol', t.rows[3].cells[4].text\n"
      "assert 'PIID: 2031JW26Q00082' in d.sections[0].header.paragraphs[0].text\n");
  const std::string command =
      python + " " + quoted(dir / "check.py") + " " + quoted(dir / "draft.docx");
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace corvalen
