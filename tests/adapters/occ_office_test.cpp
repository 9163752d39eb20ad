// The Word draft opens in a real word processor: LibreOffice converts it to PDF headlessly.
// Skipped where soffice is not installed.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "adapters/occ_prepare.h"
#include "adapters/occ_render.h"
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

TEST(OccOffice, DraftConvertsToPdfInLibreOffice) {
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
  testing::TempDir dir;
  Json p = occ::prepare(occ_testing::monthly_report(), occ_testing::staffing());
  // Enough rows to run onto continuation pages.
  Json line = p["lines"][0];
  for (int i = 4; i <= 40; ++i) {
    line["line_number"] = i;
    p["lines"].push_back(line);
  }
  testing::write_bytes(dir / "draft.docx", occ::render_prepared(p));
  // A private profile keeps the test away from any user installation and from parallel runs.
  const std::string command = "timeout 240 soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                              " --headless --convert-to pdf --outdir " + quoted(dir / "pdf") + " " +
                              quoted(dir / "draft.docx") + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string pdf = testing::read_bytes(dir / "pdf" / "draft.pdf");
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_GT(pdf.size(), 2000u);
}

TEST(OccOffice, DraftOpensInPythonDocx) {
  // The system interpreter carries python-docx where it is installed.
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import docx' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python-docx is not installed";
  testing::TempDir dir;
  testing::write_bytes(dir / "draft.docx",
                       occ::render_prepared(occ::prepare(occ_testing::monthly_report(), occ_testing::staffing())));
  testing::write_bytes(dir / "check.py",
                       "import sys, docx\n"
                       "d = docx.Document(sys.argv[1])\n"
                       "t = d.tables[1]\n"
                       "assert len(d.tables) == 2 and len(t.rows) == 4, len(t.rows)\n"
                       "assert d.paragraphs[1].text == 'UNSIGNED DRAFT - REVIEW REQUIRED'\n"
                       "assert t.rows[3].cells[4].text == 'Cole, Carol', t.rows[3].cells[4].text\n"
                       "assert 'PIID: 2031JW26Q00082' in d.sections[0].header.paragraphs[0].text\n");
  const std::string command = python + " " + quoted(dir / "check.py") + " " + quoted(dir / "draft.docx");
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace corvalen
