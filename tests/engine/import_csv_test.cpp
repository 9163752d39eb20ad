// The strict CSV reader: record splitting, quoting, line ends, numbering and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/csv.h"

namespace corvalen {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads text to its end and returns its records. When numbers is given it receives one record
// number per record, so it stays in step with the result.
Records parse(std::string_view text, std::string_view delimiter = ",",
              std::vector<std::size_t>* numbers = nullptr) {
  CsvReader reader(text, delimiter);
  Records out;
  std::vector<std::string_view> fields;
  while (reader.next(fields)) {
    // The fields are views, and an unescaped quoted field lasts just until the next record is
    // read, so each is copied into a string of its own.
    out.emplace_back(fields.begin(), fields.end());
    if (numbers != nullptr) numbers->push_back(reader.record_number());
  }
  return out;
}

// Returns the message of the Error that parse throws, or an empty string when the text is
// accepted. A test that expects a message therefore also fails if the reader lets the text
// through.
std::string failure(std::string_view text, std::string_view delimiter = ",") {
  try {
    parse(text, delimiter);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ImportCsv, SplitsRecords) {
  // An empty line is a record with no fields, while a pair of quotes is a record with one empty
  // field. In "a\r\r\nb" the first \r ends the record a and the following \r\n ends an empty one.
  // A final line end adds no further record, and spaces around a field are kept.
  struct Case {
    std::string text;
    Records want;
  } cases[] = {
      {"a,b\r\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\n\nc\n", {{"a", "b"}, {}, {"c"}}},
      {"a\r\r\nb", {{"a"}, {}, {"b"}}},
      {"a,,\n", {{"a", "", ""}}},
      {"a,", {{"a", ""}}},
      {",", {{"", ""}}},
      {"\"\"", {{""}}},
      {"\"x,y\",\"say \"\"hi\"\"\",\"\"\"\"", {{"x,y", "say \"hi\"", "\""}}},
      {"\"two\r\nlines\",z\nnext", {{"two\r\nlines", "z"}, {"next"}}},
      {"  spaced , x ", {{"  spaced ", " x "}}},
      {"", {}},
      {"\n", {{}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(ImportCsv, MultiLineRecordKeepsOneNumber) {
  std::vector<std::size_t> numbers;
  Records r = parse("h1,h2\n1,\"a\nb\nc\"\n\n2,x\n", ",", &numbers);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(numbers, (std::vector<std::size_t>{1, 2, 3, 4}));
  EXPECT_EQ(r[1][1], "a\nb\nc");
  EXPECT_TRUE(r[2].empty());
}

TEST(ImportCsv, OtherDelimiters) {
  EXPECT_EQ(parse("a;b,c\n", ";"), (Records{{"a", "b,c"}}));
  EXPECT_EQ(parse("a\tb\n", "\t"), (Records{{"a", "b"}}));
  // A delimiter of several bytes; its lead byte inside another character is not a delimiter.
  EXPECT_EQ(parse("x§y§\"q\"\n", "§"), (Records{{"x", "y", "q"}}));
  EXPECT_EQ(parse("é§ü", "§"), (Records{{"é", "ü"}}));
}

TEST(ImportCsv, MalformedQuotingNamesTheRecord) {
  EXPECT_EQ(failure("ok\nab\"c\n"), "CSV record 2: quote character inside an unquoted field");
  EXPECT_EQ(failure("a,\"b\"c\n"), "CSV record 1: text after a closing quote");
  // Even a space after the closing quote is refused; likewise a space before an opening quote, in
  // the last check, makes the field an unquoted one.
  EXPECT_EQ(failure("a,\"b\" \n"), "CSV record 1: text after a closing quote");
  // The error carries the number of the record in which the quote was opened, although the input
  // ends a line later.
  EXPECT_EQ(failure("a\nb\n\"open\nnever closed"),
            "CSV record 3: end of input inside a quoted field");
  EXPECT_EQ(failure(" \"lead\""), "CSV record 1: quote character inside an unquoted field");
}

TEST(ImportCsv, FieldLengthLimitCountsCharacters) {
  std::string at_limit(CSV_MAX_FIELD_CHARS, 'x');
  EXPECT_EQ(parse(at_limit + ",y")[0][0].size(), CSV_MAX_FIELD_CHARS);
  EXPECT_EQ(failure("h\n" + at_limit + "x"), "CSV record 2: field longer than 131072 characters");
  EXPECT_EQ(failure("\"" + at_limit + "x\""), "CSV record 1: field longer than 131072 characters");
  // Two bytes per character: the byte count alone must not refuse it.
  std::string accented;
  for (std::size_t i = 0; i < CSV_MAX_FIELD_CHARS; ++i) accented += "é";
  EXPECT_EQ(parse(accented)[0][0].size(), 2 * CSV_MAX_FIELD_CHARS);
  // Collapsed doubled quotes count once.
  std::string quotes;
  // Each pair becomes one character, so the field holds exactly the limit though its source text
  // is twice as long. The enclosing quotes are not counted either.
  for (std::size_t i = 0; i < CSV_MAX_FIELD_CHARS; ++i) quotes += "\"\"";
  EXPECT_EQ(parse("\"" + quotes + "\"")[0][0].size(), CSV_MAX_FIELD_CHARS);
}

TEST(ImportCsv, EncodingAndDelimiterChecks) {
  // These three bytes are the UTF-8 byte order mark. It must go, or it would become part of the
  // first heading.
  EXPECT_EQ(parse("\xEF\xBB\xBFname,x"), (Records{{"name", "x"}}));
  // Only one mark is dropped.
  EXPECT_EQ(parse("\xEF\xBB\xBF\xEF\xBB\xBFname")[0][0], "\xEF\xBB\xBFname");
  // E9 starts a three-byte UTF-8 sequence, and the comma after it cannot continue one.
  EXPECT_THROW(parse("caf\xE9,x\n"), Error);  // single-byte code page
  EXPECT_THROW(parse("a", ""), Error);
  EXPECT_THROW(parse("a", ";;"), Error);
  EXPECT_THROW(parse("a", "\""), Error);
  EXPECT_THROW(parse("a", "\n"), Error);
}

}  // namespace
}  // namespace corvalen
