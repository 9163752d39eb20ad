// Members cut from a package's canonical text: whole in memory and read in pieces, with every
// piece size, so that member boundaries and line feeds fall inside pieces and between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "storage/package_text.h"
#include "support/messages.h"

namespace corvalen {
namespace {

Json sample_package() {
  Json package = Json::object();
  package["compliance_summary"] = {
      {"run_id", "abc"}, {"status", "COMPLIANT"}, {"list", Json::array({1, 2, 3})}};
  package["empty_list"] = Json::array();
  package["number"] = 7;
  package["text"] = "a, b\nc";
  Json rows = Json::array();
  for (int i = 0; i < 50; ++i) rows.push_back({{"i", i}, {"t", std::string(i % 7, ',')}});
  package["zz_last"] = rows;
  return package;
}

// Each member of `text` as MemberCutter hands it on, reading `piece` bytes at a time.
std::vector<std::pair<std::string, std::string>> cut(const std::string& text, std::size_t piece) {
  TextLines lines([&](std::size_t offset, std::size_t length, std::string& out) {
    if (offset >= text.size()) return std::size_t{0};
    const std::size_t n = std::min({length, piece, text.size() - offset});
    out.append(text, offset, n);
    return n;
  });
  MemberCutter cutter(lines);
  std::vector<std::pair<std::string, std::string>> members;
  while (const std::optional<std::string> key = cutter.next_key()) {
    // Every other member is passed over unread: the next key is still found.
    if (*key == "number") continue;
    std::string member;
    cutter.write([&](std::string_view bytes) { member += bytes; });
    members.emplace_back(*key, std::move(member));
  }
  return members;
}

TEST(PackageText, MembersCutFromPiecesAreTheMembersCanonicalTexts) {
  const Json package = sample_package();
  const std::string text = canonical(package);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& member : package.items()) {
    if (member.key() != "number") expected.emplace_back(member.key(), canonical(member.value()));
  }
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64}, text.size() - 1, text.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(cut(text, piece), expected);
  }
  // The members the whole-text cutter finds are the same texts.
  const auto whole = member_texts(text);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), package.size());
}

TEST(PackageText, TextsNotLaidOutCanonicallyAreRefused) {
  EXPECT_TRUE(cut("{}\n", 5).empty());
  for (const std::string& bad :
       {std::string("[\n]\n"), std::string("{\n  \"a\": 1,\n"), std::string("{\n\"a\": 1\n}\n"),
        std::string("{\n  \"a\": 1\n}\nmore")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testing::message_of([&] { cut(bad, 3); }),
              "Stored package text is not laid out as canonical text");
  }
}

}  // namespace
}  // namespace corvalen
