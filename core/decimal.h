// Exact decimal numbers: an arbitrary-precision coefficient and a power-of-ten exponent.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace corvalen {

class Decimal {
 public:
  Decimal();  // 0 with exponent 0
  Decimal(mpz_class coefficient, int32_t exponent);
  static Decimal from_int(long long value);
  // Reads "-"? digits ("." digits)? exactly, keeping the written places; throws Error otherwise.
  static Decimal parse(std::string_view text);

  const mpz_class& coefficient() const { return coefficient_; }
  int32_t exponent() const { return exponent_; }
  // Written decimal places: -exponent when negative, else 0.
  int32_t places() const;
  bool is_zero() const;
  bool is_negative() const;

  // Exact; a sum or difference carries the smaller exponent, a product the sum of exponents.
  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  Decimal operator-() const;
  Decimal& operator+=(const Decimal& other);

  // Quotient to `precision` significant digits, rounded half-even. Throws Error on division by
  // zero.
  Decimal divide(const Decimal& divisor, int precision) const;
  // Rounded half-up (away from zero on ties) to `places` decimal places; exponent becomes -places.
  Decimal round_half_up(int places) const;
  // Rounded half-even to `precision` significant digits (identity when already within it).
  Decimal round_significant(int precision) const;

  // Comparison by value only.
  std::strong_ordering operator<=>(const Decimal& other) const;
  bool operator==(const Decimal& other) const;

  // Plain decimal text: every coefficient digit, the point placed by the exponent.
  std::string plain() const;
  // Exactly two decimals (value must have at most two places; more are rounded half-even).
  std::string two_place() const;
  // Trailing fractional zeros removed, then plain text ("40.50" -> "40.5", "0.0000" -> "0").
  std::string trimmed() const;
  // The value of the trimmed text, in its form: trailing fractional zeros removed ("40.50" is
  // 405 with exponent -1) and never a positive exponent (15E2 is 1500 with exponent 0).
  Decimal trimmed_value() const;

 private:
  mpz_class coefficient_;
  int32_t exponent_ = 0;
};

}  // namespace corvalen
