// The licences of the program and of the libraries it links or compiles in: the text that
// "About Corvalen" shows. The Debian package states the same in its copyright file
// (packaging/copyright).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

struct LicenceNotice {
  std::string_view component;  // "Qt 6"
  std::string_view licence;    // an SPDX licence expression, "LGPL-3.0-only OR GPL-2.0-only"
  std::string_view note;       // how the program uses it, or what the licence covers; may be empty
};

// The program first, then the libraries in the order a reader meets them.
std::span<const LicenceNotice> licence_notices();

// One line per notice: "Corvalen 0.7.1: Apache-2.0, copyright The Corvalen developers", then
// "Qt 6 (user interface): LGPL-3.0-only OR GPL-2.0-only", and so on.
std::vector<std::string> licence_summary();

}  // namespace corvalen
