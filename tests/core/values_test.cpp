// The strict parsers: money, iso_date and identifier, with the amount and trimmed text forms.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json.h"
#include "core/values.h"

namespace corvalen {
namespace {

// Runs tables of accepted and refused inputs through the parsers and compares exact results or
// exact messages. run_money and run_date catch Error and return its message, so one expected
// string per row covers both outcomes. The remaining tests call the functions directly and check
// exponents, text forms, identifiers, whole numbers and the white space set.
const char* const SYNTAX = "Expected nonnegative US decimal/currency syntax";
const char* const BLANK = "A nonnegative decimal is required; blank is not zero";
// One message covers two limits: too many written places, and a value of 10^15 or more.
const char* const PLACES2 = "At most 2 decimal places and value below 10^15 required";
const char* const PLACES4 = "At most 4 decimal places and value below 10^15 required";

struct MoneyCase {
  Json value;
  int places;
  std::string expected;  // plain text of the result, or the error message
};

// Returns the plain text, which keeps the places as written: "7.2500" stays "7.2500" and is not
// shortened to "7.25".
std::string run_money(const Json& value, int places) {
  try {
    return money(value, places).plain();
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(Money, ParsesAndRefuses) {
  // With commas, the first group has one to three digits and each later one exactly three:
  // "1,234.50" gives 1234.50, while "12,34" and "1234,567" are refused. Written places count even
  // when they are zeros, so "1.000" fails at two places. Leading zeros do not count towards the
  // size limit. The double 0.1 + 0.2 fails on places because its shortest text is
  // 0.30000000000000004, while 1e16 fails on syntax, as the text "1e3" does. Null and booleans get
  // the blank message, not the syntax one.
  const std::vector<MoneyCase> cases{
      {"1,234.50", 2, "1234.50"},
      {"$1,234", 2, "1234"},
      {" 12 ", 2, "12"},
      {"0012", 2, "12"},
      {5, 2, "5"},
      {Json(static_cast<std::uint64_t>(7)), 2, "7"},
      {"999999999999999.99", 2, "999999999999999.99"},
      {"$999,999,999,999,999.99", 2, "999999999999999.99"},
      {"0000000000000000000001.5", 2, "1.5"},
      {"1,000,000", 2, "1000000"},
      {"\t\n1.5\xC2\xA0\xE3\x80\x80", 2, "1.5"},
      {"\xD9\xA1\xD9\xA2", 2, "12"},  // Arabic-Indic one and two
      {"\xE0\xA5\xA7,\xE0\xA5\xA8\xE0\xA5\xA9\xE0\xA5\xAA.\xE0\xA5\xAB", 2,
       "1234.5"},  // Devanagari
      {"7.2500", 4, "7.2500"},
      {1500.0, 2, "1500.0"},
      {0.5, 2, "0.5"},
      {"1000000000000000", 2, PLACES2},
      {Json(1000000000000000LL), 2, PLACES2},
      {"1.000", 2, PLACES2},
      {"7.25001", 4, PLACES4},
      {0.1 + 0.2, 2, PLACES2},
      {1e16, 2, SYNTAX},
      {"1234,5", 2, SYNTAX},
      {"12,34", 2, SYNTAX},
      {"1234,567", 2, SYNTAX},
      {"1,2345", 2, SYNTAX},
      {"1,234,56", 2, SYNTAX},
      {",123", 2, SYNTAX},
      {"-1", 2, SYNTAX},
      {Json(-1), 2, SYNTAX},
      {"+1", 2, SYNTAX},
      {".5", 2, SYNTAX},
      {"5.", 2, SYNTAX},
      {"1e3", 2, SYNTAX},
      {"$ 5", 2, SYNTAX},
      {"$$5", 2, SYNTAX},
      {"5$", 2, SYNTAX},
      {"1 000", 2, SYNTAX},
      {"", 2, SYNTAX},
      {"   ", 2, SYNTAX},
      {"\xC2\xB2", 2, SYNTAX},  // superscript two is a digit, but not a decimal digit
      {"\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x95", 2, SYNTAX},  // a full-width point is no point
      {Json::array({1}), 2, SYNTAX},
      {Json::object(), 2, SYNTAX},
      {nullptr, 2, BLANK},
      {true, 2, BLANK},
      {false, 2, BLANK},
  };
  for (const auto& c : cases) EXPECT_EQ(run_money(c.value, c.places), c.expected) << c.value.dump();
}

TEST(Money, KeepsWrittenPlacesInTheExponent) {
  // The exponent is minus the number of places written, so "12.50" gives -2 although its last
  // digit is zero.
  EXPECT_EQ(money("12.50").exponent(), -2);
  EXPECT_EQ(money("0012").exponent(), 0);
  // The digits are Arabic-Indic, but the result prints in ASCII.
  EXPECT_EQ(money_text("\xD9\xA1\xD9\xA2.\xD9\xA5", 4).plain(), "12.5");
  EXPECT_EQ(money_text("1,234.5678", 4).exponent(), -4);
}

TEST(AmountAndTrimmed, WriteTheSystemsTextForms) {
  EXPECT_EQ(amount(Decimal::parse("18420")), "18420.00");
  EXPECT_EQ(amount(Decimal()), "0.00");
  EXPECT_EQ(amount(Decimal::parse("3.5")), "3.50");
  EXPECT_EQ(trimmed(Decimal::parse("40.50")), "40.5");
  // Only zeros after the decimal point are dropped; those of a whole number such as 100 carry
  // value and stay.
  EXPECT_EQ(trimmed(Decimal::parse("100")), "100");
  EXPECT_EQ(trimmed(Decimal::parse("0.0000")), "0");
}

// The "! " prefix marks a refusal, so an error message can't be mistaken for a returned date.
std::string run_date(const Json& value, const char* fmt = "%Y-%m-%d") {
  try {
    return iso_date(value, fmt);
  } catch (const Error& e) {
    return std::string("! ") + e.what();
  }
}

TEST(IsoDate, DefaultPatternIsStrictIso) {
  const char* const padding = "! ISO dates must use YYYY-MM-DD with zero-padded month and day";
  // The layout is checked before the calendar. "2026-8-03" gets the padding message, while
  // "2026-02-30" has the right shape and fails later on the day. 2000 is a leap year and 1900 is
  // not, which covers both century rules. A value that is not a string is refused before either
  // check, so the number 20260803 is no date.
  const std::vector<std::pair<Json, std::string>> cases{
      {"2026-08-03", "2026-08-03"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"2026-8-03", padding},
      {"2026-08-3", padding},
      {"2026-08-03T10:30:00", padding},
      {" 2026-08-03", padding},
      {"2026/08/03", padding},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA6-08-03", padding},
      {"", padding},
      {"2026-02-30", "! day is out of range for month"},
      {"1900-02-29", "! day is out of range for month"},
      {"2026-04-31", "! day is out of range for month"},
      {"2026-13-01", "! time data '2026-13-01' does not match format '%Y-%m-%d'"},
      {"2026-00-10", "! time data '2026-00-10' does not match format '%Y-%m-%d'"},
      {"2026-01-00", "! time data '2026-01-00' does not match format '%Y-%m-%d'"},
      {"2026-01-32", "! unconverted data remains: 2"},  // the day reads as 3
      {"0000-01-01", "! year 0 is out of range"},
      {20260803, "! An explicit date is required"},
      {nullptr, "! An explicit date is required"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(run_date(value), expected) << value.dump();
}

TEST(IsoDate, OtherPatterns) {
  struct Case {
    const char* text;
    const char* fmt;
    std::string expected;
  };
  // Other patterns accept one-digit months and days. Two-digit years split at 69: 68 gives 2068
  // and 69 gives 1969. Month names ignore case, and a space in the pattern matches a run of white
  // space but needs at least one character. Without separators a field takes two digits if they
  // form a valid number: "2026123" reads as month 12, day 3. A pattern that lacks the year, month
  // or day is itself refused.
  const std::vector<Case> cases{
      {"8/3/2026", "%m/%d/%Y", "2026-08-03"},
      {"08/03/2026", "%m/%d/%Y", "2026-08-03"},
      {"2026-08-03", "%m/%d/%Y", "! time data '2026-08-03' does not match format '%m/%d/%Y'"},
      {"8/3/2026 ", "%m/%d/%Y", "! unconverted data remains:  "},
      {"12/31/99", "%m/%d/%y", "1999-12-31"},
      {"1/2/68", "%m/%d/%y", "2068-01-02"},
      {"1/2/69", "%m/%d/%y", "1969-01-02"},
      {"03 aug 2026", "%d %b %Y", "2026-08-03"},
      {"03 \t AUG\xC2\xA0"
       "2026",
       "%d %b %Y", "2026-08-03"},
      {"03AUG2026", "%d %b %Y", "! time data '03AUG2026' does not match format '%d %b %Y'"},
      {"August 3, 2026", "%B %d, %Y", "2026-08-03"},
      {"Sept 3, 2026", "%B %d, %Y", "! time data 'Sept 3, 2026' does not match format '%B %d, %Y'"},
      {"February 29, 2025", "%B %d, %Y", "! day is out of range for month"},
      {"20260803", "%Y%m%d", "2026-08-03"},
      {"2026131", "%Y%m%d", "2026-01-31"},  // the two-digit month 13 is no month: 1 and 31
      {"2026123", "%Y%m%d", "2026-12-03"},
      {"100%/2026/01/02", "100%%/%Y/%m/%d", "2026-01-02"},
      {"2026.01.02", "%Y-%m-%d.", "! time data '2026.01.02' does not match format '%Y-%m-%d.'"},
      {"2026-01", "%Y-%m", "! Date pattern '%Y-%m' must name the year, the month and the day"},
      {"10:30", "%H:%M", "! Unsupported directive %H in date pattern '%H:%M'"},
      {"2026-01-02", "%Y-%m-%d%", "! Date pattern '%Y-%m-%d%' ends with a lone %"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_date(c.text, c.fmt), c.expected) << c.text << " " << c.fmt;
}

TEST(Identifier, AcceptsExactTextOnly) {
  EXPECT_EQ(identifier("A 1"), "A 1");
  EXPECT_EQ(identifier("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  // White space inside an identifier is kept; only the ends are checked. The literal is split
  // because b is a hex digit and would otherwise be read as part of the \xA0 escape.
  EXPECT_EQ(identifier("a\xC2\xA0"
                       "b"),
            "a\xC2\xA0"
            "b");
  // Surrounding white space is refused, not trimmed, and this includes Unicode spaces, the line
  // separator U+2028 and the control character 0x1F. Numbers are not converted to text.
  const std::vector<Json> refused{" A1",
                                  "A1 ",
                                  "A1\xC2\xA0",
                                  "",
                                  "   ",
                                  "\tA",
                                  "A\n",
                                  "\xE3\x80\x80"
                                  "A",
                                  "A\xE2\x80\xA8",
                                  "\x1f"
                                  "A",
                                  7,
                                  nullptr,
                                  Json::array({"A"})};
  for (const auto& value : refused) {
    try {
      identifier(value);
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // values are still tried.
      ADD_FAILURE() << value.dump();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(),
                   "Identifiers must be nonblank exact text without surrounding whitespace");
    }
  }
  EXPECT_TRUE(is_identifier_text("x"));
  EXPECT_FALSE(is_identifier_text("x\xE2\x80\x8A"));
}

TEST(WholeNumber, DigitsWithSignAndSurroundingSpace) {
  // Both ends of the long long range are accepted, and one past the maximum gives nullopt instead
  // of wrapping. The minimum is written as a subtraction because 9223372036854775808 does not fit
  // in a long long literal. Unlike money, only ASCII digits count here.
  const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
      {"1", 1},
      {" 12\t", 12},
      {"\xC2\xA0+3\xE3\x80\x80", 3},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", -9223372036854775807LL - 1},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"1.0", std::nullopt},
      {"1 2", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(whole_number(text), expected) << text;
}

TEST(WhiteSpace, IsExactlyTheListedSet) {
  // The ranges add up to 5 + 5 + 3 + 11 + 5 = 29 code points.
  std::vector<char32_t> listed;
  for (char32_t c = 0x09; c <= 0x0D; ++c) listed.push_back(c);
  for (char32_t c = 0x1C; c <= 0x20; ++c) listed.push_back(c);
  for (char32_t c : {0x85, 0xA0, 0x1680}) listed.push_back(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c) listed.push_back(c);
  for (char32_t c : {0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) listed.push_back(c);
  std::size_t found = 0;
  // The bound lies past U+FFFF, so the whole Basic Multilingual Plane is compared, one code point
  // at a time.
  for (char32_t c = 0; c < 0x11000; ++c) {
    const bool expected = std::find(listed.begin(), listed.end(), c) != listed.end();
    EXPECT_EQ(is_white_space(c), expected) << std::hex << static_cast<unsigned>(c);
    found += expected ? 1 : 0;
  }
  // Holds only if each listed code point is below the loop's bound and listed once; otherwise part
  // of the list would go unchecked.
  EXPECT_EQ(found, listed.size());
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not white space
  EXPECT_FALSE(is_white_space(0xFEFF));
}

}  // namespace
}  // namespace corvalen
