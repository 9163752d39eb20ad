// Reads every #include of the program's folders and fails when a folder includes a layer it may
// not use: core <- io <- engine <- storage <- occ <- occ/ui <- desktop; storage <- gui <- {occ/ui,
// desktop}; storage <- review <- {cli, desktop}; cli on occ. Qt headers only in gui, occ/ui and
// desktop. The shared include root alone would allow anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// The layer a source path (relative to the tree) or an include path belongs to; "" for none.
std::string layer_of(const std::string& path) {
  // This test must come before the first-segment cut below, which would turn "occ/ui/occ_page.h"
  // into plain "occ" and give window code the rules of the layer under it. rfind with position 0
  // can only match at the start, so it works as a prefix test.
  if (path.rfind("occ/ui/", 0) == 0) return "occ/ui";
  // Without a slash, find gives npos and the whole text becomes the segment: "QString" stays
  // "QString" and belongs to no layer.
  const std::string first = path.substr(0, path.find('/'));
  static const std::set<std::string> layers = {"core", "io",     "engine",  "storage", "occ",
                                               "gui",  "review", "desktop", "cli"};
  // An unknown first segment gives "", which refusal treats as free of rules. That is how
  // "corvalen/fingerprint.h" and "tests/core/json_test.cpp" pass.
  return layers.count(first) != 0 ? first : "";
}

// What each layer may include, itself included.
const std::map<std::string, std::set<std::string>>& allowed() {
  // Each row is the full list for its layer; nothing is derived from the rows of the layers it
  // uses. A new layer therefore needs its own row, its name in the rows of its users and in the
  // set in layer_of. A name known to layer_of but without a row here makes the at() in refusal
  // throw.
  static const std::map<std::string, std::set<std::string>> rules = {
      {"core", {"core"}},
      {"io", {"core", "io"}},
      {"engine", {"core", "io", "engine"}},
      {"storage", {"core", "io", "engine", "storage"}},
      {"occ", {"core", "io", "engine", "storage", "occ"}},
      {"gui", {"core", "io", "engine", "storage", "gui"}},
      {"review", {"core", "io", "engine", "storage", "review"}},
      {"occ/ui", {"core", "io", "engine", "storage", "occ", "gui", "occ/ui"}},
      {"desktop", {"core", "io", "engine", "storage", "occ", "gui", "occ/ui", "review", "desktop"}},
      {"cli", {"core", "io", "engine", "storage", "occ", "review", "cli"}},
  };
  return rules;
}

// Asks only about the including layer. "occ" is refused while "occ/ui" is accepted, which depends
// on layer_of keeping the two apart.
bool may_use_qt(const std::string& layer) {
  return layer == "gui" || layer == "occ/ui" || layer == "desktop";
}

// Why a file of `from` may not include `header` (quoted when `quoted`), or "" when it may.
std::string refusal(const std::string& from, const std::string& header, bool quoted) {
  // The including file is judged first: a file outside the layers, such as one under tests/ or
  // tools/, may include anything, so "tools/screenshots.cpp" can use "desktop/app.h".
  const std::string layer = layer_of(from);
  if (layer.empty()) return "";
  if (!quoted) {
    // In angle brackets a capital Q followed by at least one more character counts as Qt, so
    // <QString> is refused in occ while <vector> passes in every layer.
    if (header.size() > 1 && header[0] == 'Q' && !may_use_qt(layer))
      return "a Qt header below the window";
    return "";
  }
  const std::string target = layer_of(header);
  // The empty target has to be tested before the lookup, because the layers' sets hold no "" and a
  // header outside the layers would be refused. For "io/zip.cpp" including "engine/xlsx.h" the
  // target is "engine", the row of "io" lacks it, and the text becomes "layer io may not use
  // engine".
  if (target.empty() || allowed().at(layer).count(target) != 0) return "";
  return "layer " + layer + " may not use " + target;
}

// Checks the rules on made-up pairs without reading the tree, so a wrong rule shows up even when
// no source file happens to break it.
TEST(IncludeLayers, RulesFollowTheLayerPicture) {
  struct Case {
    const char* from;
    const char* header;
    bool quoted;
    bool allowed;
  };
  const Case cases[] = {
      {"core/json.cpp", "core/errors.h", true, true},
      {"core/json.cpp", "storage/store.h", true, false},
      {"core/json.cpp", "io/files.h", true, false},
      {"io/files.cpp", "core/errors.h", true, true},
      {"io/zip.cpp", "engine/xlsx.h", true, false},
      {"engine/xlsx.cpp", "io/zip.h", true, true},
      {"engine/source.cpp", "storage/files.h", true, false},
      {"storage/service.cpp", "engine/evaluate.h", true, true},
      {"storage/service.cpp", "occ/occ_prepare.h", true, false},
      {"storage/service.cpp", "gui/widgets.h", true, false},
      {"occ/occ_export.cpp", "storage/verify.h", true, true},
      {"occ/occ_export.cpp", "gui/dialogs.h", true, false},
      {"occ/occ_export.cpp", "occ/ui/occ_page.h", true, false},
      {"occ/occ_export.cpp", "desktop/app.h", true, false},
      {"occ/occ_export.cpp", "QString", false, false},
      {"gui/widgets.cpp", "storage/workspace.h", true, true},
      {"gui/widgets.cpp", "QWidget", false, true},
      {"gui/widgets.cpp", "occ/occ_prepare.h", true, false},
      {"gui/widgets.cpp", "occ/ui/occ_page.h", true, false},
      {"gui/widgets.cpp", "desktop/app.h", true, false},
      {"occ/ui/occ_page.cpp", "occ/occ_prepare.h", true, true},
      {"occ/ui/occ_page.cpp", "gui/widgets.h", true, true},
      {"occ/ui/occ_page.cpp", "QWidget", false, true},
      {"occ/ui/occ_page.cpp", "desktop/app.h", true, false},
      {"desktop/app.cpp", "gui/dialogs.h", true, true},
      {"desktop/app.cpp", "occ/ui/occ_page.h", true, true},
      {"desktop/app.cpp", "cli/commands.h", true, false},
      {"cli/main.cpp", "occ/occ_render.h", true, true},
      {"cli/main.cpp", "gui/widgets.h", true, false},
      {"cli/main.cpp", "occ/ui/occ_page.h", true, false},
      {"cli/main.cpp", "desktop/app.h", true, false},
      {"cli/main.cpp", "QCoreApplication", false, false},
      {"review/summary_pdf.cpp", "storage/workspace.h", true, true},
      {"review/summary_pdf.cpp", "occ/occ_prepare.h", true, false},
      {"review/workbook.cpp", "gui/widgets.h", true, false},
      {"review/workbook.cpp", "QPdfWriter", false, false},
      {"cli/cmd_review.cpp", "review/review.h", true, true},
      {"desktop/app.cpp", "review/review.h", true, true},
      {"storage/service.cpp", "review/review.h", true, false},
      {"storage/fingerprint.cpp", "corvalen/fingerprint.h", true, true},
      {"tests/core/json_test.cpp", "desktop/app.h", true, true},
      {"tools/screenshots.cpp", "desktop/app.h", true, true},
  };
  for (const Case& c : cases) {
    // Only whether a reason was given is compared, not its wording, so the texts in refusal can
    // change without touching the table.
    EXPECT_EQ(refusal(c.from, c.header, c.quoted).empty(), c.allowed)
        << c.from << " includes " << c.header;
  }
}

TEST(IncludeLayers, EveryIncludeOfTheTreeKeepsItsLayer) {
  const fs::path root = CORVALEN_SOURCE_DIR;
  // Group 1 is the opening delimiter and group 2 the header path. Each line is searched on its
  // own, so the anchor ties the match to the start of a line and a commented-out "// #include" is
  // not counted.
  const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<std::string> faults;
  std::size_t files = 0;
  for (const char* folder :
       {"core", "io", "engine", "storage", "occ", "gui", "review", "desktop", "cli"}) {
    // A missing folder is passed over silently; the file count after the loop is what notices a
    // wrong root.
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      ++files;
      // generic_string gives forward slashes on every platform, which layer_of needs to find its
      // first segment.
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      // The number advances in the loop header, so lines skipped by continue still count and the
      // reported position is right.
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include_line)) continue;
        const std::string why = refusal(relative, match[2].str(), match[1].str() == "\"");
        // Faults are collected rather than asserted here, so one run lists every offending include
        // as file, line, header and reason.
        if (!why.empty())
          faults.push_back(relative + ":" + std::to_string(number) + ": " + match[2].str() + " (" +
                           why + ")");
      }
    }
  }
  // With a wrong root no file would be read and no fault found, and the test would pass without
  // checking anything. The floor of more than 50 files prevents that.
  EXPECT_GT(files, 50u) << "the source tree was not found at " << root;
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace corvalen
