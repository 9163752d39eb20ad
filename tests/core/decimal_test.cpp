// Exact decimal arithmetic: exponents of results, division and rounding, the three text forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/decimal.h"
#include "core/errors.h"

namespace corvalen {
namespace {

// Exercises Decimal as a whole number coefficient times a power of ten, built mostly from literals
// through d(). Equality on Decimal looks at value alone, so a lost or added trailing zero would
// pass unnoticed; the tests therefore compare through form() or one of the text methods wherever
// the scale matters. Division and rounding come with tie cases that tell half-even from half-up,
// and the text tables include values with many digits or places. Each test builds its own values
// and shares no state.
Decimal d(const char* text) { return Decimal::parse(text); }

// Coefficient and exponent as "c e" so that the form, not only the value, is checked.
std::string form(const Decimal& x) {
  return x.coefficient().get_str() + " " + std::to_string(x.exponent());
}

TEST(Decimal, ParseKeepsWrittenPlaces) {
  // The written places become the exponent: "12.50" is 1250 times 10^-2 and "12.5" is 125 times
  // 10^-1. The coefficient is a plain integer, so leading zeros and the sign of "-0.000" vanish
  // while its three places stay.
  EXPECT_EQ(form(d("12.50")), "1250 -2");
  EXPECT_EQ(form(d("12.5")), "125 -1");
  EXPECT_EQ(form(d("0012")), "12 0");
  EXPECT_EQ(form(d("-0.000")), "0 -3");
  EXPECT_EQ(d("12.50").places(), 2);
  EXPECT_EQ(Decimal(mpz_class(1), 2).places(), 0);
  for (const char* bad : {"", "-", "1.", ".5", "+1", "1e3", "1,000", " 1", "1-"}) {
    EXPECT_THROW(Decimal::parse(bad), Error) << bad;
  }
}

TEST(Decimal, ArithmeticKeepsExponentsLikeGeneralDecimalArithmetic) {
  // Addition works at the smaller exponent: 125 -1 becomes 1250 -2, and adding 25 gives 1275 -2.
  // Multiplication adds the exponents and strips nothing, so two operands with two places give
  // four.
  EXPECT_EQ(form(d("12.5") + d("0.25")), "1275 -2");
  EXPECT_EQ(form(d("100") - d("18420.00")), "-1832000 -2");
  EXPECT_EQ(form(d("100000.00") * d("0.50")), "500000000 -4");
  // A positive exponent is scaled down before adding: 1 with exponent 2 becomes 100 at exponent 0,
  // and the sum is 101.
  EXPECT_EQ(form(Decimal(mpz_class(1), 2) + d("1")), "101 0");
  EXPECT_EQ(form(d("1.5") * Decimal(mpz_class(2), 3)), "30 2");
  EXPECT_EQ(form(-d("2.00")), "-200 -2");
  Decimal sum;
  for (const char* part : {"0.10", "0.20", "1"}) sum += d(part);
  EXPECT_EQ(form(sum), "130 -2");
}

TEST(Decimal, ComparesByValueOnly) {
  EXPECT_EQ(d("12.50"), d("12.5"));
  EXPECT_EQ(d("0.000"), Decimal());
  EXPECT_LT(d("-1"), d("0.00"));
  EXPECT_LT(d("-2.5"), d("-2.49"));
  EXPECT_GT(d("50000.01"), d("50000.0000"));
  EXPECT_GT(Decimal(mpz_class(1), 2), d("99.999"));
  EXPECT_TRUE(d("0.00").is_zero());
  EXPECT_TRUE(d("-0.01").is_negative());
  EXPECT_FALSE(d("0.00").is_negative());
}

TEST(Decimal, DivideRoundsHalfEvenToSignificantDigits) {
  struct Case {
    const char* a;
    const char* b;
    int precision;
    const char* plain;
  };
  // Precision counts significant digits, not places, and exact quotients are not padded to it. 1/8
  // is 0.125, a tie at two digits that stays at the even 2; 3/8 is 0.375 and moves from the odd 7
  // to 8. 9.995 at three digits carries to 10.00, one digit too many, and is cut back to 10.0.
  const std::vector<Case> cases{
      {"18420.00", "100000.00", 60, "0.1842"},
      {"1", "4", 60, "0.25"},
      {"100.00", "300.00", 10, "0.3333333333"},
      {"2", "3", 5, "0.66667"},
      {"1", "8", 2, "0.12"},  // tie to even
      {"3", "8", 2, "0.38"},  // tie to even
      {"10", "2", 60, "5"},
      {"100", "0.5", 60, "200"},
      {"-1", "3", 3, "-0.333"},
      {"1", "-8", 2, "-0.12"},
      {"0.00", "7", 60, "0.00"},
      {"9.995", "1", 3, "10.0"},
      {"50000001", "100000000", 60, "0.50000001"},
      {"100000000000", "3", 5, "33333000000"},  // quotient above the precision: positive exponent
      {"200000000000", "3", 5, "66667000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d(c.a).divide(d(c.b), c.precision).plain(), c.plain) << c.a << "/" << c.b;
  }
  const Decimal third = d("1").divide(d("3"), 60);
  EXPECT_EQ(third.coefficient().get_str().size(), 60u);
  EXPECT_EQ(third.exponent(), -60);
  EXPECT_THROW(d("1").divide(d("0.00"), 60), Error);
}

TEST(Decimal, RoundingModes) {
  // round_half_up takes decimal places, so it also pads: "5" gains six zeros. Ties go away from
  // zero on both sides.
  const std::vector<std::pair<const char*, const char*>> half_up{
      {"18.4200000", "18.420000"}, {"0.0000005", "0.000001"}, {"0.00000049", "0.000000"},
      {"-0.0000005", "-0.000001"}, {"5", "5.000000"},         {"33.3333333333", "33.333333"}};
  for (const auto& [in, out] : half_up) EXPECT_EQ(d(in).round_half_up(6).plain(), out) << in;
  EXPECT_EQ(d("123.456").round_significant(4).plain(), "123.5");
  EXPECT_EQ(d("0.125").round_significant(2).plain(), "0.12");
  EXPECT_EQ(d("999.5").round_significant(3).plain(), "1000");
  // 999.5 is a tie at three digits and the odd 9 rounds up to 1000, which has four digits. It is
  // stored as 100 with exponent 1, which only form() can show, since plain() writes 1000.
  EXPECT_EQ(form(d("999.5").round_significant(3)), "100 1");
  EXPECT_EQ(d("1.5").round_significant(60).plain(), "1.5");
}

TEST(Decimal, TextForms) {
  struct Case {
    Decimal value;
    const char* plain;
    const char* two_place;
    const char* trimmed;
  };
  // two_place rounds ties to even, so 0.005 gives 0.00 but 0.015 gives 0.02. trimmed drops zeros
  // only after the point, which leaves 18420 whole.
  const std::vector<Case> cases{
      {d("31580.0000"), "31580.0000", "31580.00", "31580"},
      {Decimal(mpz_class(1), 2), "100", "100.00", "100"},
      {d("40.50"), "40.50", "40.50", "40.5"},
      {d("0.0000"), "0.0000", "0.00", "0"},
      {d("7.2500"), "7.2500", "7.25", "7.25"},
      {d("18420"), "18420", "18420.00", "18420"},
      {d("-0.0100"), "-0.0100", "-0.01", "-0.01"},
      {d("0.005"), "0.005", "0.00", "0.005"},
      {d("0.015"), "0.015", "0.02", "0.015"},
      {d("100"), "100", "100.00", "100"},
      {Decimal(mpz_class(0), 3), "0", "0.00", "0"},
      // Either side of the 64-bit fast path: 16 digits and 18 places take it, more do not.
      {d("9999999999999999"), "9999999999999999", "9999999999999999.00", "9999999999999999"},
      {d("10000000000000000"), "10000000000000000", "10000000000000000.00", "10000000000000000"},
      {d("-9999999999999.999"), "-9999999999999.999", "-10000000000000.00", "-9999999999999.999"},
      {d("0.000000000000000001"), "0.000000000000000001", "0.00", "0.000000000000000001"},
      {d("0.0000000000000000010"), "0.0000000000000000010", "0.00", "0.000000000000000001"},
      {d("-1.5"), "-1.5", "-1.50", "-1.5"},
      {d("-25"), "-25", "-25.00", "-25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.plain(), c.plain);
    EXPECT_EQ(c.value.two_place(), c.two_place) << c.plain;
    EXPECT_EQ(c.value.trimmed(), c.trimmed) << c.plain;
  }
}

TEST(Decimal, TrimmedValueKeepsTheTrimmedTextsForm) {
  // Zeros are stripped only until the exponent reaches 0, so 18420 does not become 1842 with
  // exponent 1, and 15 with exponent 2 is expanded to 1500.
  const std::vector<std::pair<Decimal, const char*>> cases{
      {d("40.50"), "405 -1"},
      {Decimal(mpz_class(15), 2), "1500 0"},
      {d("0.000"), "0 0"},
      {d("-1.000"), "-1 0"},
      {d("18420"), "18420 0"},
      {d("100000000000000000.0"), "100000000000000000 0"},
      {d("12345678901234567.890"), "1234567890123456789 -2"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(form(value.trimmed_value()), expected) << value.plain();
  }
}

}  // namespace
}  // namespace corvalen
