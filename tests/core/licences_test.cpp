// The licence text of "About Corvalen" agrees with the licence files the tree and the package
// carry.
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/licences.h"

namespace corvalen {
namespace {

// A file that can't be opened fails the test without stopping it: the caller goes on with an empty
// string, so its searches fail too.
std::string read_tree_file(const std::string& relative) {
  std::ifstream in(std::string(CORVALEN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Licences, TheProgramsLineMatchesTheLicenceFileAndThePackagesCopyright) {
  const auto lines = licence_summary();
  // Fatal, because front() on an empty list is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Corvalen 0.7.1: Apache-2.0, copyright The Corvalen developers");

  const std::string licence = read_tree_file("LICENSE");
  // The match includes the line break and the centring spaces, so a reflowed licence text fails.
  EXPECT_NE(licence.find("Apache License\n                           Version 2.0, January 2004"),
            std::string::npos);
  EXPECT_NE(licence.find("END OF TERMS AND CONDITIONS"), std::string::npos);

  const std::string copyright = read_tree_file("packaging/copyright");
  // The three fields must stand on consecutive lines in this order.
  EXPECT_NE(
      copyright.find("Files: *\nCopyright: 2026 The Corvalen developers\nLicense: Apache-2.0\n"),
      std::string::npos);
}

TEST(Licences, EveryLibraryIsNamedOnceWithALicence) {
  const auto notices = licence_notices();
  ASSERT_EQ(notices.size(), licence_summary().size());
  // The set holds views, not copies; notices outlives it.
  std::set<std::string_view> seen;
  for (const LicenceNotice& n : notices) {
    // insert reports false for a name already seen, so a duplicate fails here by name.
    EXPECT_TRUE(seen.insert(n.component).second) << n.component;
    EXPECT_FALSE(n.licence.empty()) << n.component;
  }
  // What the package links, as the copyright file names it, is each in the list.
  const std::string copyright = read_tree_file("packaging/copyright");
  for (const char* linked : {"Qt 6", "SQLCipher", "OpenSSL 3", "libzip", "Expat", "pugixml", "GMP",
                             "ICU", "jemalloc", "nlohmann-json", "CLI11"}) {
    EXPECT_NE(copyright.find(linked), std::string::npos) << linked;
    EXPECT_TRUE(seen.count(linked)) << linked;
  }
}

}  // namespace
}  // namespace corvalen
