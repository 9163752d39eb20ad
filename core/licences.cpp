/*
 * Keeps a fixed table of licence notices and turns it into display lines, one per entry in table
 * order. The first entry is laid out as the program's own line and takes VERSION, so the program
 * must stay at the top of the table.
 */
#include "core/licences.h"

#include <iterator>
#include <utility>

#include "core/version.h"

namespace corvalen {

namespace {

// Each licence as the library's Debian 12 copyright file states it.
constexpr LicenceNotice NOTICES[] = {
    {"Corvalen", "Apache-2.0", "copyright The Corvalen developers"},
    {"Qt 6", "LGPL-3.0-only OR GPL-2.0-only", "user interface"},
    {"SQLCipher", "BSD-3-Clause", "encrypted workspaces; its SQLite code is in the public domain"},
    {"OpenSSL 3", "Apache-2.0", "digests and encryption"},
    {"libzip", "BSD-3-Clause", "ZIP containers"},
    {"Expat", "MIT", "XML reading"},
    {"pugixml", "MIT", "Word documents"},
    {"nlohmann-json", "MIT", "JSON documents"},
    {"GMP", "LGPL-3.0-or-later OR GPL-2.0-or-later", "exact arithmetic"},
    {"ICU", "ICU", "Unicode digits"},
    {"CLI11", "BSD-3-Clause", "command-line options"},
    {"libxlsxwriter", "BSD-2-Clause", "review workbooks"},
    {"jemalloc", "BSD-2-Clause", "memory allocation"},
    {"cairo", "LGPL-2.1-only OR MPL-1.1", "printable summaries"},
};

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole run.
std::span<const LicenceNotice> licence_notices() { return NOTICES; }

std::vector<std::string> licence_summary() {
  std::vector<std::string> lines;
  lines.reserve(std::size(NOTICES));
  bool first = true;
  for (const LicenceNotice& n : NOTICES) {
    std::string line(n.component);
    if (first) {
      // The program's own line: its version, then the licence and the holder.
      line += ' ';
      line += VERSION;
      line += ": ";
      line += n.licence;
      line += ", ";
      line += n.note;
    } else {
      // Without this check an empty note would leave bare brackets: "Expat (): MIT" instead of
      // "Expat: MIT".
      if (!n.note.empty()) {
        line += " (";
        line += n.note;
        line += ')';
      }
      line += ": ";
      line += n.licence;
    }
    // Moving is fine because each pass builds a new `line`.
    lines.push_back(std::move(line));
    first = false;
  }
  return lines;
}

}  // namespace corvalen
