// Exact decimals: arithmetic keeps exponents the way general decimal arithmetic does; division
// and rounding take their precision as arguments, so no global context exists.
#include "core/decimal.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include "core/errors.h"

namespace corvalen {

namespace {

// Implements decimals as a GMP integer coefficient times a power of ten, with a 32-bit exponent.
// Sums and comparisons first bring both operands to the smaller exponent, while division and
// rounding work on magnitudes, let round_quotient settle the last digit and put the sign back at
// the end. Values are not normalised: 1.5 and 1.50 compare equal but keep their own exponents, and
// so print differently. Text output takes a machine-integer path for small coefficients and a
// big-integer path for the rest.
mpz_class power_of_ten(unsigned long n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

// Number of decimal digits of |value| (1 for zero).
long digit_count(const mpz_class& value) {
  if (value == 0) return 1;
  long n = static_cast<long>(mpz_sizeinbase(value.get_mpz_t(), 10));
  // mpz_sizeinbase may overshoot by one.
  mpz_class bound = power_of_ten(static_cast<unsigned long>(n - 1));
  // If the estimate for 99 is 3, the bound is 100; 99 lies below it, so the count drops to 2.
  if (mpz_cmpabs(value.get_mpz_t(), bound.get_mpz_t()) < 0) --n;
  return n;
}

// Callers compute exponents in 64 bits and narrow them here, so that an overflow throws instead of
// wrapping round.
int32_t checked_exponent(long long value) {
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    throw Error("Decimal exponent out of range");
  }
  return static_cast<int32_t>(value);
}

// The coefficients of a and b brought to the smaller exponent.
std::pair<mpz_class, mpz_class> aligned(const Decimal& a, const Decimal& b, int32_t& exponent) {
  // Taking the smaller exponent means coefficients are only ever scaled up and no digit is lost:
  // 1.5 and 0.25 become 150 and 25 at exponent -2.
  exponent = std::min(a.exponent(), b.exponent());
  mpz_class x = a.coefficient();
  mpz_class y = b.coefficient();
  if (a.exponent() > exponent) {
    // Widened before subtracting, because the difference of two 32-bit exponents may not fit in 32
    // bits.
    x *= power_of_ten(static_cast<unsigned long>(static_cast<long long>(a.exponent()) - exponent));
  }
  if (b.exponent() > exponent) {
    y *= power_of_ten(static_cast<unsigned long>(static_cast<long long>(b.exponent()) - exponent));
  }
  return {std::move(x), std::move(y)};
}

// |q| rounded to nearest by remainder r of divisor d (both nonnegative); ties to even or away.
void round_quotient(mpz_class& q, const mpz_class& r, const mpz_class& d, bool half_even) {
  if (r == 0) return;
  // Comparing twice the remainder with the divisor finds the half without a fraction. With divisor
  // 10 and remainder 5, a quotient of 12 stays 12 under half-even and becomes 13 otherwise; 13
  // becomes 14 either way.
  const mpz_class twice = r * 2;
  const int cmp = mpz_cmp(twice.get_mpz_t(), d.get_mpz_t());
  if (cmp > 0 || (cmp == 0 && (!half_even || mpz_odd_p(q.get_mpz_t())))) q += 1;
}

}  // namespace

Decimal::Decimal() = default;

Decimal::Decimal(mpz_class coefficient, int32_t exponent)
    : coefficient_(std::move(coefficient)), exponent_(exponent) {}

Decimal Decimal::from_int(long long value) {
  mpz_class c;
  mpz_set_si(c.get_mpz_t(), value);
  return Decimal(std::move(c), 0);
}

// Accepts an optional minus, at least one digit and, after a point, at least one more. "-12.50"
// becomes coefficient -1250 with exponent -2, trailing zero kept; "+1", ".5", "5.", "1e3" and
// empty text throw.
Decimal Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::string digits;
  digits.reserve(text.size());
  const std::size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++];
  bool ok = i > int_start;
  long long places = 0;
  if (ok && i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') digits += text[i++];
    places = static_cast<long long>(i - frac_start);
    ok = places > 0;
  }
  // Text left over after the number is an error too, so spaces and exponents are refused.
  if (!ok || i != text.size()) throw Error("Invalid decimal text: " + std::string(text));
  // The explicit base keeps leading zeros harmless: "010" is ten, not an octal number.
  mpz_class c(digits, 10);
  if (negative) c = -c;
  return Decimal(std::move(c), checked_exponent(-places));
}

int32_t Decimal::places() const { return exponent_ < 0 ? -exponent_ : 0; }

bool Decimal::is_zero() const { return coefficient_ == 0; }

// There is no negative zero, since the integer coefficient has none; "-0" parses to plain zero.
bool Decimal::is_negative() const { return coefficient_ < 0; }

// The sum is exact and takes the smaller exponent of the two: 1.5 + 0.25 gives 1.75.
Decimal Decimal::operator+(const Decimal& other) const {
  if (exponent_ == other.exponent_) return Decimal(coefficient_ + other.coefficient_, exponent_);
  int32_t exponent;
  auto [x, y] = aligned(*this, other, exponent);
  return Decimal(x + y, exponent);
}

Decimal Decimal::operator-(const Decimal& other) const {
  if (exponent_ == other.exponent_) return Decimal(coefficient_ - other.coefficient_, exponent_);
  int32_t exponent;
  auto [x, y] = aligned(*this, other, exponent);
  return Decimal(x - y, exponent);
}

// Exact, with the exponents added: 0.50 x 100 is 5000 at exponent -2. Coefficients grow with each
// product until a caller rounds.
Decimal Decimal::operator*(const Decimal& other) const {
  return Decimal(coefficient_ * other.coefficient_,
                 checked_exponent(static_cast<long long>(exponent_) + other.exponent_));
}

Decimal Decimal::operator-() const { return Decimal(-coefficient_, exponent_); }

Decimal& Decimal::operator+=(const Decimal& other) {
  *this = *this + other;
  return *this;
}

Decimal Decimal::divide(const Decimal& divisor, int precision) const {
  if (precision < 1) throw Error("Decimal precision must be positive");
  if (divisor.is_zero()) throw Error("Decimal division by zero");
  // The exponent an exact quotient would have without any scaling; trailing zeros are later
  // removed up to this point and no further.
  const long long ideal = static_cast<long long>(exponent_) - divisor.exponent_;
  if (is_zero()) return Decimal(mpz_class(0), checked_exponent(ideal));
  const bool negative = (coefficient_ < 0) != (divisor.coefficient_ < 0);
  const mpz_class a = abs(coefficient_);
  const mpz_class b = abs(divisor.coefficient_);
  // Scale so that the integer quotient has exactly `precision` digits.
  long long shift = precision - digit_count(a) + digit_count(b);
  mpz_class q;
  mpz_class r;
  mpz_class d;
  // The first estimate gives either the wanted number of digits or one more, so a second pass is
  // enough to correct it. For 5 / 2 at precision 3, shift 3 gives 2500, which is too long, and
  // shift 2 gives 250.
  for (int attempt = 0; attempt < 3; ++attempt) {
    mpz_class n = a;
    d = b;
    if (shift >= 0) {
      n *= power_of_ten(static_cast<unsigned long>(shift));
    } else {
      // A negative shift enlarges the divisor instead of cutting the dividend, so the remainder
      // still shows whether the division was exact.
      d *= power_of_ten(static_cast<unsigned long>(-shift));
    }
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    const long digits = digit_count(q);
    if (digits > precision) {
      --shift;
    } else if (digits < precision) {
      ++shift;
    } else {
      break;
    }
  }
  long long exponent = ideal - shift;
  // The 250 from 5 / 2 has exponent -2 and is reduced to 25 at exponent -1, that is 2.5.
  if (r == 0) {
    // Exact: give back trailing zeros down to the ideal exponent.
    while (exponent < ideal && mpz_divisible_ui_p(q.get_mpz_t(), 10)) {
      q /= 10;
      ++exponent;
    }
  } else {
    // An inexact quotient keeps its full precision: 2 / 3 at precision 3 leaves 666 with remainder
    // 2 and rounds to 0.667.
    round_quotient(q, r, d, true);
    if (digit_count(q) > precision) {
      q /= 10;  // carried to 10^precision: the dropped digit is zero
      ++exponent;
    }
  }
  if (negative) q = -q;
  return Decimal(std::move(q), checked_exponent(exponent));
}

// The result has exactly the requested number of places, padded with zeros where the value has
// fewer: 45 at six places is 45.000000.
Decimal Decimal::round_half_up(int places) const {
  const long long target = -static_cast<long long>(places);
  if (exponent_ >= target) {
    return Decimal(coefficient_ * power_of_ten(static_cast<unsigned long>(exponent_ - target)),
                   checked_exponent(target));
  }
  const mpz_class d = power_of_ten(static_cast<unsigned long>(target - exponent_));
  mpz_class q;
  mpz_class r;
  // Dividing the magnitude makes ties go away from zero on both sides, so -2.5 at zero places is
  // -3. Floor division of the signed value would treat the two signs differently.
  const mpz_class a = abs(coefficient_);
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t());
  round_quotient(q, r, d, false);
  if (coefficient_ < 0) q = -q;
  return Decimal(std::move(q), checked_exponent(target));
}

Decimal Decimal::round_significant(int precision) const {
  const long digits = digit_count(coefficient_);
  // A value that is already short enough is returned unchanged, exponent included, and is never
  // padded.
  if (digits <= precision) return *this;
  const long drop = digits - precision;
  const mpz_class d = power_of_ten(static_cast<unsigned long>(drop));
  mpz_class q;
  mpz_class r;
  const mpz_class a = abs(coefficient_);
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t());
  round_quotient(q, r, d, true);
  long long exponent = static_cast<long long>(exponent_) + drop;
  // Rounding up can add a digit: 9996 at precision 3 becomes 999, then 1000, and is stored as 100
  // with exponent 2.
  if (digit_count(q) > precision) {
    q /= 10;
    ++exponent;
  }
  if (coefficient_ < 0) q = -q;
  return Decimal(std::move(q), checked_exponent(exponent));
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
  const int sa = sgn(coefficient_);
  const int sb = sgn(other.coefficient_);
  // Different signs, or two zeros, are settled without scaling, so zeros are equal whatever their
  // exponents.
  if (sa != sb || sa == 0) return sa <=> sb;
  int cmp;
  if (exponent_ == other.exponent_) {
    cmp = mpz_cmp(coefficient_.get_mpz_t(), other.coefficient_.get_mpz_t());
  } else {
    int32_t exponent;
    const auto [x, y] = aligned(*this, other, exponent);
    cmp = mpz_cmp(x.get_mpz_t(), y.get_mpz_t());
  }
  return cmp <=> 0;
}

// Defined through the ordering and therefore by value, not by the stored coefficient and exponent.
bool Decimal::operator==(const Decimal& other) const { return (*this <=> other) == 0; }

namespace {

// Coefficients below 10^16 in magnitude are written without a big-integer conversion: every
// amount of a ledger fits, and scaled by 100 they still fit in 64 bits.
constexpr long long FAST_LIMIT = 10000000000000000LL;
constexpr int FAST_PLACES = 18;

// The fit is tested first because get_si gives a meaningless number for a coefficient that does
// not fit.
bool small_coefficient(const mpz_class& c, long long& out) {
  if (!mpz_fits_slong_p(c.get_mpz_t())) return false;
  out = c.get_si();
  return out > -FAST_LIMIT && out < FAST_LIMIT;
}

// The plain text of coefficient x 10^-places, for |coefficient| < 10^16 and places <= 18.
std::string fixed_text(long long coefficient, int places) {
  std::string out;
  if (coefficient < 0) {
    out += '-';
    coefficient = -coefficient;
  }
  // Ample room: a 64-bit number has at most 19 digits, and padding for 18 places also stops at 19.
  char digits[40];
  int n = 0;
  // Digits come out lowest first, and the do loop makes zero yield one digit. Padding then ensures
  // a digit before the point, so -5 with two places reads "-0.05".
  do {
    digits[n++] = static_cast<char>('0' + coefficient % 10);
    coefficient /= 10;
  } while (coefficient != 0);
  while (n <= places) digits[n++] = '0';
  for (int i = n - 1; i >= 0; --i) {
    out += digits[i];
    if (i == places && places > 0) out += '.';
  }
  return out;
}

}  // namespace

// Writes the value without an exponent and keeps its trailing zeros; both paths give the same text
// for the same value.
std::string Decimal::plain() const {
  long long small = 0;
  if (exponent_ <= 0 && exponent_ >= -FAST_PLACES && small_coefficient(coefficient_, small)) {
    return fixed_text(small, -exponent_);
  }
  std::string digits = mpz_class(abs(coefficient_)).get_str(10);
  std::string out;
  if (coefficient_ < 0) out += '-';
  if (exponent_ >= 0) {
    out += digits;
    // Zero is left as a single "0" instead of being followed by the exponent's zeros.
    if (coefficient_ != 0) out.append(static_cast<std::size_t>(exponent_), '0');
    return out;
  }
  const auto places = static_cast<std::size_t>(-static_cast<long long>(exponent_));
  // Digits that do not reach the point are padded: 25 with four places is "0.0025". Otherwise the
  // point splits them, as 12345 with two places gives "123.45".
  if (digits.size() <= places) {
    out += "0.";
    out.append(places - digits.size(), '0');
    out += digits;
  } else {
    out.append(digits, 0, digits.size() - places);
    out += '.';
    out.append(digits, digits.size() - places, places);
  }
  return out;
}

// Ties go to the even digit here, unlike in round_half_up: 0.125 gives "0.12" and 0.135 gives
// "0.14".
std::string Decimal::two_place() const {
  if (exponent_ == -2) return plain();
  long long small = 0;
  if ((exponent_ == -1 || exponent_ == 0) && small_coefficient(coefficient_, small)) {
    return fixed_text(exponent_ == 0 ? small * 100 : small * 10, 2);
  }
  if (exponent_ > -2) {
    return Decimal(coefficient_ * power_of_ten(static_cast<unsigned long>(exponent_ + 2)), -2)
        .plain();
  }
  const mpz_class d =
      power_of_ten(static_cast<unsigned long>(-2 - static_cast<long long>(exponent_)));
  mpz_class q;
  mpz_class r;
  const mpz_class a = abs(coefficient_);
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t());
  round_quotient(q, r, d, true);
  // A small negative value that rounds to zero prints as "0.00", without a minus sign.
  if (coefficient_ < 0) q = -q;
  return Decimal(std::move(q), -2).plain();
}

// Equal values come out with the same coefficient and exponent: 1.500 becomes 1.5, 100.00 becomes
// 100, and a positive exponent is written out to zero. Trimming stops at exponent 0, so the zeros
// of a whole number stay.
Decimal Decimal::trimmed_value() const {
  if (exponent_ == 0) return *this;
  if (exponent_ > 0) {
    return Decimal(coefficient_ * power_of_ten(static_cast<unsigned long>(exponent_)), 0);
  }
  if (coefficient_ == 0) return Decimal();
  long long small = 0;
  int32_t exponent = exponent_;
  // The same trimming as the loop further down, done on a machine integer to spare big-integer
  // divisions.
  if (small_coefficient(coefficient_, small)) {
    while (exponent < 0 && small % 10 == 0) {
      small /= 10;
      ++exponent;
    }
    return Decimal(mpz_class(static_cast<long>(small)), exponent);
  }
  mpz_class c = coefficient_;
  while (exponent < 0 && mpz_divisible_ui_p(c.get_mpz_t(), 10)) {
    c /= 10;
    ++exponent;
  }
  return Decimal(std::move(c), exponent);
}

std::string Decimal::trimmed() const {
  // Without decimal places there is nothing to trim, and plain already writes a whole number.
  if (exponent_ >= 0) return plain();
  if (coefficient_ == 0) return "0";
  return trimmed_value().plain();
}

}  // namespace corvalen
