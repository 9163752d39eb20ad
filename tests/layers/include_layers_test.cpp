// Reads every #include of the program's folders and fails when a folder includes a layer it may
// not use: core <- io <- engine <- storage <- adapters <- {adapters/ui, desktop}; cli on adapters;
// review on storage, used by cli and desktop.
// Qt headers only in adapters/ui and desktop. The shared include root alone would allow anything.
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
  if (path.rfind("adapters/ui/", 0) == 0) return "adapters/ui";
  const std::string first = path.substr(0, path.find('/'));
  static const std::set<std::string> layers = {"core",     "io",      "engine", "storage",
                                               "adapters", "desktop", "cli",    "review"};
  return layers.count(first) != 0 ? first : "";
}

// What each layer may include, itself included.
const std::map<std::string, std::set<std::string>>& allowed() {
  static const std::map<std::string, std::set<std::string>> rules = {
      {"core", {"core"}},
      {"io", {"core", "io"}},
      {"engine", {"core", "io", "engine"}},
      {"storage", {"core", "io", "engine", "storage"}},
      {"review", {"core", "io", "engine", "storage", "review"}},
      {"adapters", {"core", "io", "engine", "storage", "adapters"}},
      {"adapters/ui", {"core", "io", "engine", "storage", "adapters", "adapters/ui"}},
      {"desktop",
       {"core", "io", "engine", "storage", "adapters", "adapters/ui", "review", "desktop"}},
      {"cli", {"core", "io", "engine", "storage", "adapters", "review", "cli"}},
  };
  return rules;
}

bool may_use_qt(const std::string& layer) { return layer == "adapters/ui" || layer == "desktop"; }

// Why a file of `from` may not include `header` (quoted when `quoted`), or "" when it may.
std::string refusal(const std::string& from, const std::string& header, bool quoted) {
  const std::string layer = layer_of(from);
  if (layer.empty()) return "";
  if (!quoted) {
    if (header.size() > 1 && header[0] == 'Q' && !may_use_qt(layer))
      return "a Qt header below the window";
    return "";
  }
  const std::string target = layer_of(header);
  if (target.empty() || allowed().at(layer).count(target) != 0) return "";
  return "layer " + layer + " may not use " + target;
}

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
      {"storage/service.cpp", "adapters/occ_prepare.h", true, false},
      {"adapters/occ_export.cpp", "storage/verify.h", true, true},
      {"adapters/occ_export.cpp", "adapters/ui/dialogs.h", true, false},
      {"adapters/occ_export.cpp", "desktop/app.h", true, false},
      {"adapters/occ_export.cpp", "QString", false, false},
      {"adapters/ui/panel.cpp", "adapters/occ_prepare.h", true, true},
      {"adapters/ui/panel.cpp", "QWidget", false, true},
      {"adapters/ui/panel.cpp", "desktop/app.h", true, false},
      {"desktop/app.cpp", "adapters/ui/dialogs.h", true, true},
      {"desktop/app.cpp", "cli/commands.h", true, false},
      {"cli/main.cpp", "adapters/occ_render.h", true, true},
      {"cli/main.cpp", "adapters/ui/widgets.h", true, false},
      {"cli/main.cpp", "desktop/app.h", true, false},
      {"cli/main.cpp", "QCoreApplication", false, false},
      {"review/summary_pdf.cpp", "storage/workspace.h", true, true},
      {"review/summary_pdf.cpp", "adapters/occ_prepare.h", true, false},
      {"review/workbook.cpp", "QPdfWriter", false, false},
      {"cli/cmd_review.cpp", "review/review.h", true, true},
      {"desktop/app.cpp", "review/review.h", true, true},
      {"storage/service.cpp", "review/review.h", true, false},
      {"storage/fingerprint.cpp", "corvalen/fingerprint.h", true, true},
      {"tests/core/json_test.cpp", "desktop/app.h", true, true},
      {"tools/screenshots.cpp", "desktop/app.h", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.from, c.header, c.quoted).empty(), c.allowed)
        << c.from << " includes " << c.header;
  }
}

TEST(IncludeLayers, EveryIncludeOfTheTreeKeepsItsLayer) {
  const fs::path root = CORVALEN_SOURCE_DIR;
  const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<std::string> faults;
  std::size_t files = 0;
  for (const char* folder : {"core", "io", "engine", "storage", "adapters", "desktop", "cli", "review"}) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      ++files;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include_line)) continue;
        const std::string why = refusal(relative, match[2].str(), match[1].str() == "\"");
        if (!why.empty())
          faults.push_back(relative + ":" + std::to_string(number) + ": " + match[2].str() + " (" +
                           why + ")");
      }
    }
  }
  EXPECT_GT(files, 50u) << "the source tree was not found at " << root;
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace corvalen
