// Members cut from a package's canonical text: whole in memory and read in pieces, with every
// piece size, so that member boundaries and line feeds fall inside pieces and between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "storage/package_text.h"
#include "support/messages.h"
#include "support/temp_dir.h"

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

// Each member of `text` as MemberCutter hands it on, reading `piece` bytes at a time; the members
// named in `skipped` are passed over unread.
std::vector<std::pair<std::string, std::string>> cut(const std::string& text, std::size_t piece,
                                                     const std::vector<std::string>& skipped = {
                                                         "number"}) {
  TextLines lines([&](std::size_t offset, std::size_t length, std::string& out) {
    if (offset >= text.size()) return std::size_t{0};
    const std::size_t n = std::min({length, piece, text.size() - offset});
    out.append(text, offset, n);
    return n;
  });
  MemberCutter cutter(lines);
  std::vector<std::pair<std::string, std::string>> members;
  while (const std::optional<std::string> key = cutter.next_key()) {
    // A member passed over unread: the next key is still found.
    if (std::find(skipped.begin(), skipped.end(), *key) != skipped.end()) continue;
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
    // The last member passed over too: the end of the text is still found.
    std::vector<std::pair<std::string, std::string>> without_last = expected;
    without_last.pop_back();
    EXPECT_EQ(cut(text, piece, {"number", "zz_last"}), without_last);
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

// A reader of `text` that hands out at most `piece` bytes at a time.
TextLines::Read reader_of(const std::string& text, std::size_t piece) {
  return [&text, piece](std::size_t offset, std::size_t length, std::string& out) {
    if (offset >= text.size()) return std::size_t{0};
    const std::size_t n = std::min({length, piece, text.size() - offset});
    out.append(text, offset, n);
    return n;
  };
}

// The names of the entries of a folder, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PackageText, MemberFilesWrittenOnThreadsAreTheMembersCanonicalTexts) {
  const Json small = sample_package();
  Json package = small;
  // A member of many pieces (several megabytes of short lines), between two small ones.
  Json large = Json::array();
  for (int i = 0; i < 150000; ++i) large.push_back({{"row", i}, {"name", "n" + std::to_string(i)}});
  package["middle_large"] = std::move(large);
  const std::string text = canonical(package);
  const std::string small_text = canonical(small);
  for (const auto& [whole, piece] :
       std::vector<std::pair<const Json*, std::size_t>>{{&small, 1},
                                                        {&small, 7},
                                                        {&package, 4096},
                                                        {&package, 1 << 20},
                                                        {&package, text.size()}}) {
    SCOPED_TRACE(piece);
    const Json& package = *whole;
    const std::string& text = whole == &small ? small_text : canonical(package);
    testing::TempDir folder;
    std::vector<std::string> asked;
    std::vector<MemberFile> files =
        write_member_files(reader_of(text, piece), [&](const std::string& key) {
          asked.push_back(key);
          const bool summary = key == "compliance_summary";
          return MemberPlace{folder / (key + ".json"), summary, summary ? "  \"run_id\": " : ""};
        });
    ASSERT_EQ(files.size(), package.size());
    std::vector<std::string> keys;
    for (const auto& member : package.items()) keys.push_back(member.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(asked, keys);
    for (std::size_t k = 0; k < files.size(); ++k) {
      MemberFile& file = files[k];
      EXPECT_EQ(file.key, keys[k]);
      const std::string expected = canonical(package[file.key]);
      EXPECT_EQ(file.sha256, digest(expected)) << file.key;
      EXPECT_EQ(file.text, file.key == "compliance_summary" ? expected : "") << file.key;
      // The line asked for, found whatever the pieces.
      EXPECT_EQ(file.line, file.key == "compliance_summary" ? "  \"run_id\": \"abc\"," : "")
          << file.key;
      file.file.publish();
      EXPECT_EQ(testing::read_bytes(folder / (file.key + ".json")), expected) << file.key;
    }
  }
  // An object without members gives no files.
  testing::TempDir folder;
  const std::string empty = "{}\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}}) {
    EXPECT_TRUE(write_member_files(reader_of(empty, piece), [&](const std::string& key) {
                  return MemberPlace{folder / key, false, {}};
                }).empty());
  }
}

TEST(PackageText, MemberFilesLeaveNothingWhenAnyMemberFails) {
  Json package = sample_package();
  Json large = Json::array();
  for (int i = 0; i < 100000; ++i) large.push_back({{"row", i}});
  package["middle_large"] = std::move(large);
  const std::string text = canonical(package);
  // A line of the large member that is not indented, far into it: the other members' files were
  // being written meanwhile.
  std::string broken = text;
  const std::size_t at = broken.find("\n      \"row\": 90000");
  ASSERT_NE(at, std::string::npos);
  broken.erase(at + 1, 6);
  // The text ends inside its last member, or carries more after its closing line.
  const std::string unclosed = text.substr(0, text.size() - 2);
  const std::string trailing = text + "}\n";
  for (const std::string* bad : std::vector<const std::string*>{&broken, &unclosed, &trailing}) {
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 20}) {
      testing::TempDir folder;
      EXPECT_EQ(testing::message_of([&] {
                  write_member_files(reader_of(*bad, piece), [&](const std::string& key) {
                    return MemberPlace{folder / (key + ".json"), false, {}};
                  });
                }),
                "Stored package text is not laid out as canonical text");
      EXPECT_TRUE(entries_of(folder.path()).empty());
    }
  }
  // A member refused by its place, after others were begun.
  testing::TempDir folder;
  EXPECT_EQ(testing::message_of([&] {
              write_member_files(reader_of(text, 4096), [&](const std::string& key) {
                if (key == "number") throw Error("refused " + key);
                return MemberPlace{folder / (key + ".json"), false, {}};
              });
            }),
            "refused number");
  EXPECT_TRUE(entries_of(folder.path()).empty());
  // A member whose file cannot be written (its place is a folder's name in a missing folder that
  // cannot be made) fails the whole.
  testing::write_bytes(folder / "blocker", "x");
  EXPECT_NE(testing::message_of([&] {
              write_member_files(reader_of(text, 4096), [&](const std::string& key) {
                const std::string base = key == "middle_large" ? "blocker/sub" : ".";
                return MemberPlace{folder / base / (key + ".json"), false, {}};
              });
            }),
            testing::NO_ERROR);
  EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"blocker"});
}

}  // namespace
}  // namespace corvalen
