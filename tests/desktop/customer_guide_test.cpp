// The customer guide quotes the program exactly: every text it puts in double quotes is a text the
// window shows or a message the program gives. A label or message changed in the code without the
// guide (or the other way round) fails here.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/text.h"
#include "desktop/help_windows.h"
#include "io/data_folder.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;

// White space runs folded to one blank, so that line breaks in the guide or the code do not count.
std::string folded(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A C++ string literal's text: the escapes the program's sources use decoded.
std::string decoded(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char e = body[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 't')
      out += '\t';
    else if (e == 'u' && i + 4 < body.size()) {
      append_utf8(out, static_cast<char32_t>(std::stoul(body.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else
      out += e;
  }
  return out;
}

// Every string literal of the program's sources, adjacent literals joined.
std::string program_literals() {
  static const std::regex literal_run(R"re(("(?:[^"\\\n]|\\.)*"\s*)+)re");
  static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  std::string all;
  for (const char* folder : {"core", "io", "engine", "storage", "occ", "gui", "desktop", "cli"}) {
    const fs::path root = fs::path(CORVALEN_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string source = read_bytes(entry.path());
      for (auto run = std::sregex_iterator(source.begin(), source.end(), literal_run);
           run != std::sregex_iterator(); ++run) {
        const std::string text = run->str();
        std::string joined;
        for (auto part = std::sregex_iterator(text.begin(), text.end(), literal);
             part != std::sregex_iterator(); ++part) {
          joined += decoded((*part)[1].str());
        }
        all += folded(joined) + "\n";
      }
    }
  }
  return all;
}

// Every text the window shows on its pages: labels, buttons, group and tab titles, table headings.
std::string window_texts(QWidget* root) {
  std::string all;
  const auto add = [&](const QString& text) { all += folded(text.toStdString()) + "\n"; };
  for (auto* w : root->findChildren<QLabel*>()) add(w->text());
  for (auto* w : root->findChildren<QAbstractButton*>()) add(w->text().replace("&&", "&"));
  for (auto* w : root->findChildren<QGroupBox*>()) add(w->title());
  for (auto* w : root->findChildren<QTabWidget*>()) {
    for (int i = 0; i < w->count(); ++i) add(w->tabText(i));
  }
  for (auto* w : root->findChildren<QTableView*>()) {
    if (w->model() == nullptr) continue;
    for (int i = 0; i < w->model()->columnCount(); ++i)
      add(w->model()->headerData(i, Qt::Horizontal).toString());
  }
  return all;
}

TEST(CustomerGuide, QuotesOnlyTheProgramsOwnTexts) {
  Window window;
  // The practice files are delivered with the program; the guide quotes their sheets and headings.
  const std::string practice = read_bytes(data_folder() / "samples" / "practice" / "contract.json");
  const std::string known = program_literals() + window_texts(window.root.get()) + practice;
  const std::string guide = read_bytes(desktop::guide_path());
  static const std::regex quoted("\"([^\"]*)\"");
  std::vector<std::string> unknown;
  for (auto q = std::sregex_iterator(guide.begin(), guide.end(), quoted);
       q != std::sregex_iterator(); ++q) {
    // "..." stands for a value the program fills in; a leading count is such a value too.
    std::string text = folded((*q)[1].str());
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t stop = text.find("...", start);
      if (stop == std::string::npos) stop = text.size();
      std::string part = folded(text.substr(start, stop - start));
      part = std::regex_replace(part, std::regex("^[0-9]+ "), "");
      if (!part.empty() && known.find(part) == std::string::npos &&
          std::find(unknown.begin(), unknown.end(), part) == unknown.end()) {
        unknown.push_back(part);
      }
      start = stop + 3;
    }
  }
  EXPECT_TRUE(unknown.empty()) << "quoted in the guide but not a text of the program:\n  " << [&] {
    std::string list;
    for (const std::string& u : unknown) list += u + "\n  ";
    return list;
  }();
}

}  // namespace
}  // namespace corvalen::testing
