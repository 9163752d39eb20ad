// The strict JSON loader, the canonical writer, value comparison and digests.
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "support/messages.h"

namespace corvalen {
namespace {

using testing::message_of;

// Turns a refusal into its message. A text that loads gives "<loaded>", which matches no expected
// message, so a wrongly accepted input shows up as a plain mismatch. Exceptions other than Error
// pass through and fail the test.
std::string load_error(std::string_view bytes, bool allow_fractional = false) {
  try {
    load_json(bytes, allow_fractional);
  } catch (const Error& e) {
    return e.what();
  }
  return "<loaded>";
}

TEST(LoadJson, AcceptsDocumentsAndKeepsMemberOrderAndIntegerKinds) {
  // The text opens with a byte order mark, which must be skipped, and holds the smallest signed
  // and the largest unsigned 64-bit integer.
  const Json doc = load_json(
      "\xEF\xBB\xBF{\"b\": 1, \"a\": [true, false, null, \"x\\u00e9\\ud83d\\ude00\"],"
      " \"n\": -9223372036854775808, \"u\": 18446744073709551615}");
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> keys;
  // Members come back in the order of the document, b before a; sorting happens only when
  // canonical writes.
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "n", "u"}));
  EXPECT_TRUE(doc["b"].is_number_integer());
  EXPECT_EQ(doc["b"].get<long long>(), 1);
  EXPECT_EQ(doc["a"][3].get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(doc["n"].get<long long>(), std::numeric_limits<long long>::min());
  EXPECT_EQ(doc["u"].get<unsigned long long>(), std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(load_json("{\"n\": 10}")["n"].get<long long>(), 10);
  EXPECT_TRUE(load_json("{\"n\": 10}")["n"].is_number_integer());
}

TEST(LoadJson, AnyValueMayStandAtTopLevel) {
  EXPECT_EQ(load_json(" 7 ").get<long long>(), 7);
  EXPECT_EQ(load_json("\"t\"").get<std::string>(), "t");
  EXPECT_TRUE(load_json("null").is_null());
  EXPECT_TRUE(load_json("[]").is_array());
  // Tab, carriage return and line feed are allowed around the value, before and after it.
  EXPECT_TRUE(load_json("\t\r\n{}\n").is_object());
}

TEST(LoadJson, FractionsOnlyWhenAllowed) {
  EXPECT_EQ(load_json("{\"x\": 1.5}", true)["x"].get<double>(), 1.5);
  // An exponent alone makes a number a float, even when its value is whole, which is why 1e2 is
  // refused when fractions are not allowed.
  EXPECT_TRUE(load_json("1e2", true).is_number_float());
  EXPECT_EQ(load_json("1E+2", true).get<double>(), 100.0);
  // Underflow reads as zero, keeping the sign; overflow is refused.
  EXPECT_EQ(load_json("1e-400", true).get<double>(), 0.0);
  // The sign bit is looked at because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(load_json("-1e-400", true).get<double>()));
  // The digits are all zero, so the huge exponent must not count as overflow.
  EXPECT_EQ(load_json("0.000e999", true).get<double>(), 0.0);
  // The smallest subnormal number is kept and not rounded down to zero.
  EXPECT_EQ(load_json("5e-324", true).get<double>(), std::numeric_limits<double>::denorm_min());
}

// One row of the table below. The input is a C string and ends at its first zero byte, so a text
// containing one cannot be a case here.
struct Refusal {
  const char* input;
  bool allow_fractional;
  const char* message;
};

// Case tables print as their input in test listings, not as raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char* p = c.input; *p != '\0'; ++p) {
    // Plain char may be signed. Without the cast, byte 0xc3 could become negative and index before
    // the start of hex.
    const auto byte = static_cast<unsigned char>(*p);
    // Printable ASCII goes out as it is, any other byte as two hex digits: 0xc3 prints as \xc3,
    // with c from the high half and 3 from the low one.
    if (byte >= 0x20 && byte < 0x7f) {
      *os << *p;
    } else {
      *os << "\\x" << hex[byte >> 4] << hex[byte & 0x0f];
    }
  }
}

class LoadJsonRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoadJsonRefusal, GivesTheReadersMessage) {
  // Compares the whole message, position included, so a change of wording or counting in the
  // loader shows up here.
  EXPECT_EQ(load_error(GetParam().input, GetParam().allow_fractional), GetParam().message)
      << GetParam().input;
}

const char* const FRACTION =
    "Use quoted decimal strings for fractional JSON amounts to preserve exact precision";
const char* const NONFINITE = "Nonfinite JSON numbers are unsupported";

// Lines and columns count from 1, char from 0, and these count characters, not bytes: after a
// quote and two é the line feed is char 3, though it is byte 5. Positions in the UTF-8 messages
// count bytes from the very start. A leading byte order mark therefore counts there, giving
// position 4 for the byte after its bracket, but not in the other messages, where the end of "[1"
// is char 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadJsonRefusal,
    ::testing::Values(
        Refusal{"", false, "Expecting value: line 1 column 1 (char 0)"},
        Refusal{"   ", false, "Expecting value: line 1 column 4 (char 3)"},
        Refusal{"{\"a\":1,\"a\":2}", false, "Duplicate JSON key: a"},
        Refusal{"{\"a\\u0062\":1,\"ab\":2}", false, "Duplicate JSON key: ab"},
        Refusal{"{\"x\": 1.5}", false, FRACTION}, Refusal{"1.0", false, FRACTION},
        Refusal{"1e2", false, FRACTION}, Refusal{"[NaN]", false, NONFINITE},
        Refusal{"Infinity", true, NONFINITE}, Refusal{"[-Infinity]", true, NONFINITE},
        Refusal{"1e400", true, NONFINITE}, Refusal{"-1.5e309", true, NONFINITE},
        // The first violation in reading order wins.
        Refusal{"{\"a\": 1.5, \"a\": 2}", false, FRACTION},
        Refusal{"{\"a\": 2, \"a\": 1.5}", false, FRACTION},
        Refusal{"{\"o\": {\"k\": 1, \"k\": 2}, \"o\": 3}", false, "Duplicate JSON key: k"},
        Refusal{"{\"a\": 1, \"a\": 2} x", false, "Duplicate JSON key: a"},
        Refusal{"[{\"a\": 1, \"a\": 2}, NaN]", false, "Duplicate JSON key: a"},
        Refusal{"[NaN, {\"a\": 1, \"a\": 2}]", false, NONFINITE},
        // The repetition read first is named, also in large objects.
        Refusal{"{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,"
                "\"k9\":9,\"z\":0,\"k3\":0,\"k9\":0,\"z\":1}",
                false, "Duplicate JSON key: k3"},
        Refusal{"{\"b\":1,\"a\":1,\"b\":2,\"a\":2}", false, "Duplicate JSON key: b"},
        Refusal{"{\"a\": 1,}", false,
                "Expecting property name enclosed in double quotes: line 1 column 9 (char 8)"},
        Refusal{"[1,]", false, "Expecting value: line 1 column 4 (char 3)"},
        Refusal{"[1 2]", false, "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        Refusal{"{\"a\" 1}", false, "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        Refusal{"{1: 2}", false,
                "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        Refusal{"[1]\n  [2]", false, "Extra data: line 2 column 3 (char 6)"},
        Refusal{"01", false, "Extra data: line 1 column 2 (char 1)"},
        Refusal{"[1.]", true, "Expecting ',' delimiter: line 1 column 3 (char 2)"},
        Refusal{"-", false, "Expecting value: line 1 column 1 (char 0)"},
        Refusal{"[tru]", false, "Expecting value: line 1 column 2 (char 1)"},
        Refusal{"\"\xC3\xA9\xC3\xA9\n\"", false,
                "Invalid control character at: line 1 column 4 (char 3)"},
        Refusal{"\"abc", false, "Unterminated string starting at: line 1 column 1 (char 0)"},
        Refusal{"\"\\x\"", false, "Invalid \\escape: line 1 column 2 (char 1)"},
        Refusal{"\"\\u12g4\"", false, "Invalid \\uXXXX escape: line 1 column 2 (char 1)"},
        Refusal{"\"\\ud800\"", false,
                "Lone surrogate escape in JSON string: line 1 column 2 (char 1)"},
        Refusal{"\"\\udc00\\ud800\"", false,
                "Lone surrogate escape in JSON string: line 1 column 2 (char 1)"},
        Refusal{"\"\\ud800\\u0041\"", false,
                "Lone surrogate escape in JSON string: line 1 column 2 (char 1)"},
        Refusal{"18446744073709551616", false,
                "JSON integers beyond 64 bits are unsupported: line 1 column 1 (char 0)"},
        Refusal{"[-9223372036854775809]", false,
                "JSON integers beyond 64 bits are unsupported: line 1 column 2 (char 1)"},
        Refusal{"{\"a\": \xFF}", false, "Invalid UTF-8: byte 0xff at position 6"},
        Refusal{"\"\xC0\xAF\"", false, "Invalid UTF-8: byte 0xc0 at position 1"},
        Refusal{"\"\xED\xA0\x80\"", false, "Invalid UTF-8: byte 0xed at position 1"},
        Refusal{"\"ab\xC3(\"", false, "Invalid UTF-8: byte 0xc3 at position 3"},
        Refusal{"\"\xE2\x82", false, "Invalid UTF-8: byte 0xe2 at position 1"},
        Refusal{"\xEF\xBB\xBF[\xFF]", false, "Invalid UTF-8: byte 0xff at position 4"},
        Refusal{"\xEF\xBB\xBF[1", false, "Expecting ',' delimiter: line 1 column 3 (char 2)"}));

TEST(ValidateUtf8, AcceptsEveryEncodingLengthAndRefusesOutOfRange) {
  // The characters stand at the edges of the encoding lengths: U+0080, U+0800, U+FFFF, U+10000 and
  // U+10FFFF, the last code point there is.
  EXPECT_NO_THROW(
      validate_utf8("a\xC2\x80\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  // This would be U+110000, one past the last code point. The next case has a first byte that no
  // valid sequence uses.
  EXPECT_THROW(validate_utf8("\xF4\x90\x80\x80"), Error);
  EXPECT_THROW(validate_utf8("\xF5\x80\x80\x80"), Error);
  // A continuation byte with nothing to continue, placed after eight ASCII bytes, so a check that
  // hurries over plain text must still find it.
  EXPECT_THROW(validate_utf8("abcdefgh\x80"), Error);
  // Counts characters: one, two and four bytes make 3, not 7.
  EXPECT_EQ(utf8_length("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  // Only one byte order mark is removed; a second one belongs to the text.
  EXPECT_EQ(strip_bom("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  std::string encoded;
  // One code point for each encoded length from one to four bytes.
  for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(encoded, cp);
  EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(ColumnLetters, CountsLikeSpreadsheets) {
  // Indexes count from 0 and there is no letter for zero, so Z is followed by AA. There are 26
  // names of one letter and 676 of two, which makes 702 the first with three.
  const std::vector<std::pair<std::size_t, std::string>> cases{{0, "A"},    {25, "Z"},   {26, "AA"},
                                                               {27, "AB"},  {51, "AZ"},  {52, "BA"},
                                                               {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(column_letters(index), letters) << index;
}

TEST(Canonical, WritesSortedIndentedText) {
  Json value = Json::object();
  // Put in as b, then a, so the expected text shows that the writer sorts.
  value["b"] = 1;
  value["a"] = Json::array({true, nullptr, "\xC3\xA9"});
  EXPECT_EQ(canonical(value),
            "{\n  \"a\": [\n    true,\n    null,\n    \"\xC3\xA9\"\n  ],\n  \"b\": 1\n}\n");
  // Empty containers stay on one line, and the closing line feed is written for every value, even
  // a bare number.
  EXPECT_EQ(canonical(Json::object()), "{}\n");
  EXPECT_EQ(canonical(Json::array()), "[]\n");
  EXPECT_EQ(canonical(Json(-42)), "-42\n");
  EXPECT_EQ(canonical(Json(false)), "false\n");
  // Sorting applies at each level: e before z outside, x before y inside.
  Json nested = load_json("{\"z\": {\"y\": [], \"x\": {}}, \"e\": [[1, [2]], {\"k\": null}]}");
  EXPECT_EQ(canonical(nested),
            "{\n  \"e\": [\n    [\n      1,\n      [\n        2\n      ]\n    ],\n    {\n"
            "      \"k\": null\n    }\n  ],\n  \"z\": {\n    \"x\": {},\n    \"y\": []\n  }\n}\n");
}

TEST(Canonical, SortsKeysByUtf8Bytes) {
  // The keys tell byte order from other orders. EF BD 81 comes before F0 9F 98 80, while UTF-16
  // units would put them the other way round, and bytes compared as signed would put é before the
  // letters.
  Json value = Json::object();
  for (const char* key :
       {"\xC3\xA9", "b", "B", "\xF0\x9F\x98\x80", "a\x7f", "a", "\xEF\xBD\x81", ""}) {
    value[key] = 0;
  }
  EXPECT_EQ(
      canonical(value),
      "{\n  \"\": 0,\n  \"B\": 0,\n  \"a\": 0,\n  \"a\x7f\": 0,\n  \"b\": 0,\n  \"\xC3\xA9\": 0,\n"
      "  \"\xEF\xBD\x81\": 0,\n  \"\xF0\x9F\x98\x80\": 0\n}\n");
}

TEST(Canonical, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  // The zero byte needs the constructor with a length, since a plain literal would end before it.
  // The slash, 0x7f and the line separators U+2028 and U+2029 must come out unescaped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"/", "\"/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x01\x1f\x1b", "\"\\u0001\\u001f\\u001b\""},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, written] : cases)
    EXPECT_EQ(canonical(Json(text)), written + "\n") << written;
}

TEST(Canonical, WritesFloatsInShortestRoundTripForm) {
  // Positional form holds from 0.0001 up to below 1e16; outside that range an exponent of at least
  // two digits is used. 9007199254740993 has no double of its own, so the literal is already
  // ...992 before it is written.
  const std::vector<std::pair<double, std::string>> cases{
      {1500.0, "1500.0"},
      {1234.5, "1234.5"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-05, "1e-05"},
      {0.00012345, "0.00012345"},
      {1.2345e-5, "1.2345e-05"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345.6, "123456789012345.6"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e100, "1e+100"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(canonical(Json(value)), text + "\n") << text;
    // Reading the text back must give the very same double. For -0.0 this comparison cannot see
    // the sign; the text comparison above does.
    EXPECT_EQ(load_json(text, true).get<double>(), value) << text;
  }
  // Infinity and NaN have no JSON form, so writing them throws, also inside an array.
  EXPECT_THROW(canonical(Json(std::numeric_limits<double>::infinity())), Error);
  EXPECT_THROW(canonical(Json::array({std::nan("")})), Error);
}

TEST(Canonical, RandomFloatsReadBackAndUseTheirForm) {
  // A fixed seed gives the same numbers on every run, so a failure can be repeated. It must not be
  // zero, because the shifts and exclusive ors below would then yield zero for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int n = 0; n < 20000; ++n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Every other number is drawn with a binary exponent near the positional range.
    std::uint64_t bits = state;
    if (n % 2 == 0) {
      // The mask keeps the sign and the fraction and clears the 11 exponent bits. The new exponent
      // runs from 1003 to 1082, meaning 2^-20 to 2^59, so the values fall on both sides of 0.0001
      // and 1e16, where the form changes.
      bits = (bits & 0x800FFFFFFFFFFFFFULL) | ((1023 - 20 + (state >> 52) % 80) << 52);
    }
    double value;
    // Copies the bit pattern; a conversion would turn the integer's value into a double instead.
    std::memcpy(&value, &bits, sizeof value);
    // Raw bits may have an exponent of all ones, which is infinity or NaN and cannot be written.
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value);
    EXPECT_EQ(load_json(text, true).get<double>(), value) << text;
    const auto e = text.find('e');
    // Without an exponent there must be a point with a digit behind it, so that the text reads
    // back as a float and not as an integer.
    if (e == std::string::npos) {
      EXPECT_NE(text.find('.'), std::string::npos) << text;
      EXPECT_NE(text.back(), '.') << text;
    } else {
      const int exponent = std::stoi(text.substr(e + 1));
      EXPECT_TRUE(exponent < -4 || exponent >= 16) << text;
      EXPECT_TRUE(text[e + 1] == '+' || text[e + 1] == '-') << text;
      // Takes off everything up to the e and the sign after it: 1e-05 has 5 characters with e at
      // 1, leaving 5 - 1 - 2 = 2 digits.
      EXPECT_GE(text.size() - e - 2, 2u) << text;
    }
  }
}

TEST(Canonical, NoLocaleReachesFloats) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because later setlocale calls may overwrite the text behind the pointer.
  const std::string saved = previous ? previous : "C";
  bool set = false;
  // Systems spell the same locale differently. German writes a decimal comma, so any formatting or
  // parsing that obeyed the locale would show in the text.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      set = true;
      break;
    }
  }
  const std::string text = canonical(Json::array({1234.5, 0.001, 1e20}));
  const Json loaded = load_json("[1234.5]", true);
  // The locale belongs to the whole process, so it is put back before the skip or any check can
  // end the test.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!set) GTEST_SKIP() << "no German locale installed";
  EXPECT_EQ(text, "[\n  1234.5,\n  0.001,\n  1e+20\n]\n");
  EXPECT_EQ(loaded[0].get<double>(), 1234.5);
}

TEST(LoadJson, RefusesNestingDeeperThanTheLimit) {
  // Builds a value nested to exactly depth levels, with a 1 in the middle. Objects open with a key
  // each, arrays with a bare bracket.
  const auto nested = [](std::size_t depth, char open, char close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"k\": " : "[";
    text += "1";
    text += std::string(depth, close);
    return text;
  };
  for (const char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    // The limit itself is still accepted and one level more is refused. Only the start of the
    // message is compared, since the column depends on how many characters each level takes.
    EXPECT_NO_THROW(load_json(nested(MAX_JSON_DEPTH, open, close)));
    EXPECT_THAT(
        message_of([&] { load_json(nested(MAX_JSON_DEPTH + 1, open, close)); }),
        ::testing::StartsWith("JSON nesting exceeds the limit of 512 levels: line 1 column "));
  }
  // A small hostile file nested far deeper is refused at once, before it grows into a tree.
  EXPECT_THAT(
      message_of([] { load_json(std::string(20000, '[') + std::string(20000, ']'), true); }),
      ::testing::StartsWith("JSON nesting exceeds the limit of 512 levels"));
}

TEST(Canonical, LargeArraysWrittenInPiecesGiveTheSameText) {
  // Arrays of many elements are measured and written in slices, each into its own place of the
  // text. The reference is the library's own indented writer over key-sorted objects, which
  // shares none of that code; values avoid floats, whose forms the two writers do not share.
  const auto element = [](int i) {
    // The keys are put in unsorted, and the text needs escapes, so its written length differs from
    // its length in memory. A measurement that missed either would shift everything after it.
    Json row = Json::object();
    row["z"] = i;
    row["a"] = "text \"" + std::to_string(i) + "\"\n\x01 \xc3\xa9";
    row["m"] = Json::array({i % 2 == 0, nullptr, Json::object(), Json::array()});
    // Rows 7, 1007, 2007 and so on are longer than their neighbours, so places cannot be worked
    // out from one common element size.
    if (i % 1000 == 7) row["nested"] = Json::array({Json::object({{"k", -i}})});
    return row;
  };
  Json rows = Json::array();
  for (int i = 0; i < 40000; ++i) rows.push_back(element(i));
  // A large array inside an element of a large one, and one just below the size that splits.
  Json inner = Json::array();
  for (int i = 0; i < 5000; ++i) inner.push_back(i);
  rows[123]["inner"] = inner;
  Json small = Json::array();
  for (int i = 0; i < 4095; ++i) small.push_back(std::to_string(i));
  Json value = Json::object();
  value["rows"] = rows;
  value["deeper"] = Json::object({{"list", Json::array({rows, small})}});
  value["first"] = inner;
  for (const Json& case_value : {value, rows, Json(inner)}) {
    // nlohmann::json keeps its keys sorted, which is what makes its dump comparable; only the
    // final line feed has to be added.
    const std::string reference = nlohmann::json(case_value).dump(2) + "\n";
    EXPECT_EQ(canonical(case_value), reference);
    EXPECT_TRUE(canonical_equals(case_value, reference));
    // A byte changed anywhere (first, in the middle of the split elements, the last line feed),
    // or a byte more or less, is a different text.
    for (const std::size_t at : {std::size_t{0}, reference.size() / 3, reference.size() / 2,
                                 reference.size() - 2, reference.size() - 1}) {
      std::string changed = reference;
      // A blank becomes a tab and anything else a blank, so the byte is sure to change whatever
      // stood there.
      changed[at] = changed[at] == ' ' ? '\t' : ' ';
      EXPECT_FALSE(canonical_equals(case_value, changed)) << at;
    }
    EXPECT_FALSE(canonical_equals(case_value, reference + "\n"));
    EXPECT_FALSE(canonical_equals(case_value, reference.substr(0, reference.size() - 1)));
  }
  // A default Json is null and has a text of its own; the empty text equals no value.
  EXPECT_TRUE(canonical_equals(Json(), "null\n"));
  EXPECT_FALSE(canonical_equals(Json(), ""));
}

TEST(Canonical, StreamedArraysGiveTheTextOfTheArraysTheyStandFor) {
  // Elements with unsorted keys, escapes, and a large array inside one element; the lengths
  // cover no element, one, fewer than a slice, and several slices.
  const auto element = [](std::size_t i) {
    Json row = Json::object();
    row["z"] = i;
    row["a"] = "text \"" + std::to_string(i) + "\"\n\x01 \xc3\xa9";
    if (i % 1000 == 7) row["nested"] = Json::array({Json::object({{"k", i}}), Json::array()});
    // Row 123 carries a large array of its own, so a big list is met while a slice of the outer
    // one is being written.
    if (i == 123) row["inner"] = Json(std::vector<int>(5000, 1));
    return row;
  };
  const std::vector<StreamedArray> arrays = {
      {0, element}, {1, element}, {4095, element}, {40000, element}};
  Json value = Json::object();
  // The number is an index into arrays, not a length: 3 stands for the list of 40000 elements. It
  // is used in two places, so one source must be able to fill more than one placeholder.
  value["b"] = streamed_array(3);
  value["a"] = Json::array({streamed_array(0), Json::object({{"deep", streamed_array(2)}})});
  value["c"] = Json::object({{"one", streamed_array(1)}, {"again", streamed_array(3)}});
  for (const Json& case_value : {value, streamed_array(3)}) {
    std::vector<Json> lists;
    for (const StreamedArray& array : arrays) lists.push_back(streamed_list(array));
    // Builds the ordinary value with the lists really in it; its canonical text is what the
    // streamed forms must match.
    Json whole = case_value;
    put_streamed_arrays(whole, std::move(lists));
    const std::string text = canonical(whole);
    // Compared inside EXPECT_TRUE, so a failure does not print texts of megabytes.
    EXPECT_TRUE(text == nlohmann::json(whole).dump(2) + "\n");
    EXPECT_TRUE(canonical(case_value, arrays) == text);
    // In pieces: the same bytes, the whole length told before the first piece, no piece larger
    // than a few megabytes.
    std::string pieces;
    std::size_t told = 0;
    std::size_t largest = 0;
    canonical_pieces(
        case_value, arrays,
        [&](std::size_t length) {
          // Nothing may have arrived yet when the length is told, so a receiver can rely on
          // knowing the size first.
          EXPECT_TRUE(pieces.empty());
          told = length;
        },
        [&](std::string_view piece) {
          pieces += piece;
          largest = std::max(largest, piece.size());
        });
    EXPECT_EQ(told, text.size());
    EXPECT_TRUE(pieces == text);
    // The bound is 5 MiB, 5242880 bytes.
    EXPECT_LE(largest, std::size_t{5} << 20);
  }
  {
    // Large arrays of the document itself, also cut into batches.
    Json big = Json::object();
    big["rows"] = Json::array();
    for (std::size_t i = 0; i < 60000; ++i) big["rows"].push_back(element(i));
    big["tail"] = "end";
    std::string pieces;
    std::size_t count = 0;
    canonical_pieces(
        big, {}, [](std::size_t) {},
        [&](std::string_view piece) {
          pieces += piece;
          ++count;
        });
    EXPECT_TRUE(pieces == canonical(big));
    // More than one piece shows that the document's own arrays are cut up too, and not handed over
    // whole.
    EXPECT_GT(count, 1u);
  }
  {
    // A text of tens of megabytes goes to its sink on a thread of its own: the same pieces in the
    // same order, and what the sink throws is what the writing throws.
    Json big = Json::object();
    big["rows"] = Json::array();
    // Each element takes 48 bytes with indent, quotes, comma and line feed, about 28.8 million in
    // all, above the 20 MiB asserted below. The letter changes from one element to the next, so
    // swapped neighbours would show.
    for (std::size_t i = 0; i < 600000; ++i) big["rows"].push_back(std::string(40, 'a' + i % 26));
    const std::string text = canonical(big);
    ASSERT_GT(text.size(), std::size_t{20} << 20);
    std::string pieces;
    canonical_pieces(
        big, {}, [](std::size_t) {}, [&](std::string_view piece) { pieces += piece; });
    EXPECT_TRUE(pieces == text);
    int taken = 0;
    EXPECT_EQ(message_of([&] {
                canonical_pieces(
                    big, {}, [](std::size_t) {},
                    [&](std::string_view) {
                      // Fails in the middle of the writing. The count checked afterwards must
                      // still be 3: no piece may reach the sink once it has thrown.
                      if (++taken == 3) throw Error("sink full");
                    });
              }),
              "sink full");
    EXPECT_EQ(taken, 3);
  }
  // A placeholder without its array is refused, never written as something else.
  EXPECT_EQ(message_of([&] { canonical(value); }), "Value cannot be written as JSON");
  EXPECT_EQ(message_of([&] {
              // The value refers to indexes up to 3, but only two arrays are given.
              canonical(value, {arrays[0], arrays[1]});
            }),
            "Value cannot be written as JSON");
  // A copy, because put_streamed_arrays changes its argument in place and value should stay as it
  // is.
  Json short_of_lists = value;
  EXPECT_EQ(message_of([&] { put_streamed_arrays(short_of_lists, {Json::array()}); }),
            "Value cannot be written as JSON");
  // Elements are made once to be measured and again to be written: one that comes out longer
  // the second time is refused rather than written over its neighbour.
  std::atomic<int> calls{0};
  // Only the last element, 4999, reaches calls++, as the test on i comes first. It gives one x the
  // first time and nine from then on. The counter is atomic, so it also holds if elements are made
  // on several threads.
  const StreamedArray growing{5000, [&calls](std::size_t i) {
                                return Json(std::string(i == 4999 && calls++ > 0 ? 9 : 1, 'x'));
                              }};
  EXPECT_EQ(message_of([&] { canonical(streamed_array(0), {growing}); }),
            "Canonical text length changed while written");
  // Back to zero, so that measuring sees the short element again; otherwise both passes would get
  // nine and the lengths would agree.
  calls = 0;
  EXPECT_EQ(message_of([&] {
              canonical_pieces(
                  streamed_array(0), {growing}, [](std::size_t) {}, [](std::string_view) {});
            }),
            "Canonical text length changed while written");
}

TEST(Canonical, DeepNestingNeedsNoCallStack) {
  // Values built in memory may be deeper than a document may be; writer and comparison take them
  // without recursion.
  Json deep = Json::array();
  for (int i = 0; i < 200000; ++i) {
    Json outer = Json::array();
    // Moving keeps each turn cheap; copying would repeat the whole nested value for every level
    // added.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(json_equal(deep, deep));
  // The writer's output grows with the square of the depth (indentation), so check it shallower.
  Json value = Json::object({{"k", 1}});
  for (int i = 0; i < 2000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  // 2000 levels are more than load_json accepts, so the text is checked by its start and not by
  // reading it back.
  const std::string text = canonical(value);
  EXPECT_EQ(text.substr(0, 4), "[\n  ");
  EXPECT_TRUE(json_equal(value, value));
}

TEST(JsonEqual, ComparesObjectsRegardlessOfOrderAndNumbersByValue) {
  EXPECT_TRUE(
      json_equal(load_json("{\"a\": 1, \"b\": [1, 2]}"), load_json("{\"b\": [1, 2], \"a\": 1}")));
  // Order is ignored for members of objects, but it counts in arrays.
  EXPECT_FALSE(json_equal(load_json("[1, 2]"), load_json("[2, 1]")));
  EXPECT_FALSE(json_equal(load_json("{\"a\": 1}"), load_json("{\"a\": 1, \"b\": 1}")));
  EXPECT_FALSE(json_equal(load_json("{\"a\": 1}"), load_json("{\"b\": 1}")));
  EXPECT_TRUE(json_equal(Json(static_cast<std::int64_t>(5)), Json(static_cast<std::uint64_t>(5))));
  // Converted to unsigned, -1 would become exactly this maximum, so the signs have to be
  // considered before the values.
  EXPECT_FALSE(json_equal(Json(static_cast<std::int64_t>(-1)),
                          Json(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_TRUE(json_equal(Json(1), Json(1.0)));
  EXPECT_FALSE(json_equal(Json(1), Json(1.5)));
  // The integer is 2^53 + 1. Turned into a double it would round to 2^53 and seem equal, so the
  // comparison must be exact.
  EXPECT_FALSE(json_equal(Json(9007199254740993LL), Json(9007199254740992.0)));
  // Values of different kinds are not converted to each other: text is not a number, and null is
  // not false.
  EXPECT_FALSE(json_equal(Json("1"), Json(1)));
  EXPECT_FALSE(json_equal(Json(nullptr), Json(false)));
  EXPECT_TRUE(json_equal(Json(nullptr), Json(nullptr)));
}

TEST(Digest, HashesBytesAndCanonicalText) {
  // Well-known SHA-256 results, which fix the algorithm and the lower-case hex form.
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = "x";
  // The digest of a value is that of its canonical text, so neither member order nor spacing in
  // the source changes it.
  EXPECT_EQ(digest(value), digest(canonical(value)));
  EXPECT_EQ(digest(value), digest(load_json("{\"a\":\"x\",\"b\":1}")));
}

TEST(Release, FreesWhatAssigningAnEmptyValueKeeps) {
  // An empty string assigned to a long one keeps its buffer (the standard library reuses it);
  // release gives it back.
  std::string text(1 << 20, 'x');
  release(text);
  EXPECT_TRUE(text.empty());
  // Compared with a new string and not with 0, since the library may give even an empty string a
  // small built-in capacity.
  EXPECT_EQ(text.capacity(), std::string().capacity());

  Json rows = Json::array();
  for (int i = 0; i < 5000; ++i) rows.push_back(Json{{"row", i}, {"text", std::string(40, 'r')}});
  Json holder = Json::object();
  // Moved in, so holder has the only copy of the rows when it is released.
  holder["rows"] = std::move(rows);
  release(holder);
  // A released value becomes null, not an empty object, so its former members can no longer be
  // looked up.
  EXPECT_TRUE(holder.is_null());
}

}  // namespace
}  // namespace corvalen
