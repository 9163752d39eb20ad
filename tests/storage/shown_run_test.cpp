// The shown part of a package read from its canonical text in pieces of every size equals the
// same part taken from the package tree: kept members, lists left empty inside them, the rows of
// the shown lists, and what is passed over (closers inside strings, escaped keys, nested lists).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json.h"
#include "storage/shown_run.h"
#include "support/messages.h"

namespace corvalen {
namespace {

// Compares two ways of extracting the shown part of a package. shown_run takes it from the parsed
// tree, and its result, pinned by direct expectations, is then the standard for shown_run_of_text,
// which receives canonical text in pieces. Both work from the same ShownParts: paths of members to
// keep in head, and paths of lists whose elements become rows of cells through a callback. The
// sample would mislead a reader that counted brackets or matched keys without tracking strings and
// depth. Further tests cover a long list and the refusal of other layouts.
Json sample_package() {
  return Json::parse(R"({
    "compliance_summary": {
      "run_id": "r-1",
      "status": "COMPLIANT",
      "counted": [
        {"amount": "1.00", "sources": [{"file_id": "f}", "row": 2}]},
        {"amount": "\n  }\"", "sources": []},
        3, [], {}, [[1, {"deep": "]"}]], "text, with comma,"
      ],
      "others": [{"a": 1}],
      "zz_last": "}"
    },
    "exceptions": [{"message": "m", "source": {"row": 4}}, {"message": "{"}],
    "monthly_report": {
      "big_ledger": [{"x": {"y": [1, {"z": "}"}]}}, {"x": {}}],
      "contract_id": "C-1",
      "reconciliation": {
        "dispositions": [{"raw": {"A": "1"}, "status": "INCLUDED"}, {}],
        "note": "not kept",
        "row_counts": {"INCLUDED": 2}
      },
      "weird\"key\\": {"a": [1, 2]}
    },
    "trailing": {"a": {"b": [], "c": {"d": null}}},
    "with\\escape": 1,
    "zz": {"counted": "not a list"}
  })");
}

// The constant second cell gives each row two cells, so a cell lost or shifted between rows would
// show.
std::vector<std::string> dump_row(const Json& element) { return {element.dump(), "x"}; }

// The paths cover keys with quotes and backslashes, missing members, a list inside a kept member
// (counted), a list outside the kept ones (dispositions) and a string where a list is expected
// (zz.counted). The order of the lists is the index order of rows.
ShownParts sample_spec() {
  return {{{"compliance_summary"},
           {"exceptions"},
           {"monthly_report", "contract_id"},
           {"monthly_report", "reconciliation", "row_counts"},
           {"monthly_report", "missing"},
           {"monthly_report", "weird\"key\\"},
           {"trailing", "a", "c"},
           {"with\\escape"},
           {"zz"}},
          {{{"compliance_summary", "counted"}, dump_row},
           {{"monthly_report", "reconciliation", "dispositions"}, dump_row},
           {{"monthly_report", "absent"}, dump_row},
           {{"zz", "counted"}, dump_row}}};
}

std::vector<std::vector<std::string>> cells_of(const TextRows& rows) {
  std::vector<std::vector<std::string>> all;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < rows.cells(r); ++c) row.emplace_back(rows.cell(r, c));
    all.push_back(row);
  }
  return all;
}

ShownRun of_text(const std::string& text, std::size_t piece, const ShownParts& parts) {
  return shown_run_of_text(
      [&](const ByteSink& sink) {
        // The piece size must be above zero or the loop would never advance. An empty text calls
        // the sink not even once.
        for (std::size_t at = 0; at < text.size(); at += piece)
          sink(std::string_view(text).substr(at, piece));
      },
      parts);
}

TEST(ShownRun, ReadFromTheTextInPiecesItIsWhatTheTreeGives) {
  const Json package = sample_package();
  const ShownParts parts = sample_spec();
  const ShownRun tree = shown_run(package, parts);
  // What is kept and what is left out, so that agreement means something.
  EXPECT_EQ(tree.head["compliance_summary"]["counted"], Json::array());
  EXPECT_EQ(tree.head["compliance_summary"]["others"], package["compliance_summary"]["others"]);
  EXPECT_EQ(tree.head["monthly_report"].size(), 3u);  // contract_id, reconciliation, weird key
  // Unlike counted, dispositions leaves no empty list behind: only row_counts is kept from
  // reconciliation, and the list lies outside it.
  EXPECT_EQ(tree.head["monthly_report"]["reconciliation"],
            Json::parse(R"({"row_counts": {"INCLUDED": 2}})"));
  EXPECT_EQ(tree.head["trailing"], Json::parse(R"({"a": {"c": {"d": null}}})"));
  // The string at zz.counted is no list, so it stays in head as it is and gives no rows, as
  // rows[3] shows below.
  EXPECT_EQ(tree.head["zz"], package["zz"]);
  ASSERT_EQ(tree.rows.size(), 4u);
  // Each element makes a row whatever its type: two objects, the 3, the empty list, the empty
  // object, the nested list and the string make seven.
  ASSERT_EQ(tree.rows[0].size(), 7u);
  EXPECT_EQ(tree.rows[0].cell(1, 0), package["compliance_summary"]["counted"][1].dump());
  EXPECT_EQ(tree.rows[0].cell(1, 1), "x");
  EXPECT_EQ(tree.rows[0].cell(1, 2), "");  // past the row's cells
  EXPECT_EQ(tree.rows[1].size(), 2u);
  EXPECT_EQ(tree.rows[2].size(), 0u);
  EXPECT_EQ(tree.rows[3].size(), 0u);

  const std::string text = canonical(package);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64}, text.size()}) {
    SCOPED_TRACE(piece);
    const ShownRun read = of_text(text, piece, parts);
    EXPECT_TRUE(json_equal(read.head, tree.head)) << read.head.dump();
    ASSERT_EQ(read.rows.size(), tree.rows.size());
    for (std::size_t k = 0; k < tree.rows.size(); ++k)
      EXPECT_EQ(cells_of(read.rows[k]), cells_of(tree.rows[k])) << k;
  }
}

TEST(ShownRun, ManyElementsAreRowsInTheirOrder) {
  Json package = Json::object();
  Json& list = package["summary"]["list"];
  // The padding runs from 0 to 12 closing braces, so elements differ in length and the cuts at
  // 4096 bytes fall at shifting places among braces that close nothing.
  for (int i = 0; i < 10000; ++i) list.push_back({{"i", i}, {"pad", std::string(i % 13, '}')}});
  const ShownParts parts{{{"summary"}}, {{{"summary", "list"}, dump_row}}};
  const ShownRun read = of_text(canonical(package), 4096, parts);
  ASSERT_EQ(read.rows[0].size(), 10000u);
  for (std::size_t i = 0; i < 10000; i += 997) EXPECT_EQ(read.rows[0].cell(i, 0), list[i].dump());
  EXPECT_EQ(read.head, Json::parse(R"({"summary": {"list": []}})"));
}

TEST(ShownRun, TextsNotLaidOutCanonicallyAreRefused) {
  const ShownParts parts = sample_spec();
  // An empty object is canonical text, and paths that match nothing in it are no error.
  EXPECT_EQ(of_text("{}\n", 1, parts).head, Json::object());
  for (const std::string& bad :
       {std::string("[\n]\n"), std::string("{\n  \"exceptions\": [\n"),
        std::string("{\n  \"zz\": {\n    \"a\": 1\n"), std::string("{\n\"a\": 1\n}\n"),
        std::string("{\n  \"compliance_summary\": {\n    \"counted\": [\n      {\n"),
        std::string("{\n  \"exceptions\": [\n    1\n  ]\n  \"a\" 1\n}\n"), std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testing::message_of([&] { of_text(bad, 3, parts); }),
              "The stored package is not laid out as canonical text");
  }
}

}  // namespace
}  // namespace corvalen
