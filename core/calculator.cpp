// The Limitations on Subcontracting calculator. Every step runs at 60 significant digits, held in
// this call alone: results of arithmetic are rounded half-even to that precision (exact for every
// amount that money admits), and the status compares exact amounts, never the rounded percentage.
#include "core/calculator.h"

#include <gmpxx.h>

#include "core/errors.h"

namespace corvalen {

namespace {

// Classifies the counted amount against the limit of a contract category and returns the figures
// behind the verdict. calculate rejects unusable input first, then derives a ceiling and a lower
// warning threshold from the eligible payments and compares the count with both. Decimals carry
// the amounts, while rational turns the two operands into GMP fractions so that the reported ratio
// is exact.
constexpr int PRECISION = 60;

Decimal at_precision(const Decimal& value) { return value.round_significant(PRECISION); }

// A negative exponent puts the power of ten under the coefficient: 12.50 is 1250 over 100, reduced
// to 25/2.
mpq_class rational(const Decimal& value) {
  mpz_class scale;
  const long exponent = value.exponent();
  mpz_ui_pow_ui(scale.get_mpz_t(), 10,
                static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
  mpq_class q =
      exponent < 0 ? mpq_class(value.coefficient(), scale) : mpq_class(value.coefficient() * scale);
  q.canonicalize();
  return q;
}

}  // namespace

Json calculate(std::string_view category, const Decimal& government_paid, const Decimal& materials,
               const Decimal& counted_non_sse, const Decimal& warning_margin) {
  const auto limit_entry = LIMITS.find(category);
  if (limit_entry == LIMITS.end()) throw Error("Unsupported contract category");
  for (const Decimal* value : {&government_paid, &materials, &counted_non_sse, &warning_margin}) {
    if (value->is_negative()) throw Error("Finite nonnegative Decimal inputs required");
  }
  const Decimal& limit = limit_entry->second;
  const Decimal hundred = Decimal::from_int(100);
  const Decimal limit_percent = at_precision(limit * hundred);
  // Keeps the warning threshold below from going negative; a margin equal to the limit is allowed
  // and puts it at zero.
  if (warning_margin > limit_percent) throw Error("Warning margin exceeds legal limit");
  if (category == "services" && !materials.is_zero()) {
    throw Error("Services materials exclusion is not supported by this rule");
  }
  const Decimal denominator = at_precision(government_paid - materials);
  // Both divisions below rely on this: the denominator is strictly positive from here on.
  if (denominator.is_zero() || denominator.is_negative()) {
    throw Error("Eligible Government payments must be positive");
  }

  const Decimal ceiling = at_precision(denominator * limit);
  // For services with 1000.00 paid and a margin of 5, the ceiling is 500 and this threshold is
  // 1000 x (0.50 - 0.05) = 450. A count of 450 or exactly 500 is APPROACHING LIMIT, and 500.01 is
  // NONCOMPLIANT.
  const Decimal near =
      at_precision(denominator * at_precision(limit - warning_margin.divide(hundred, PRECISION)));
  const char* status = "COMPLIANT";
  if (counted_non_sse > ceiling) {
    status = "NONCOMPLIANT";
  } else if (counted_non_sse >= near) {
    status = "APPROACHING LIMIT";
  }

  const mpq_class ratio = rational(counted_non_sse) / rational(denominator);
  // Rounded for the report only: a ratio of one third gives 33.333333.
  const Decimal percentage =
      at_precision(counted_non_sse.divide(denominator, PRECISION) * hundred).round_half_up(6);
  // Negative once the count passes the ceiling.
  const Decimal remaining = at_precision(ceiling - counted_non_sse);

  Json exact_ratio = Json::object();
  exact_ratio["numerator"] = ratio.get_num().get_str();
  exact_ratio["denominator"] = ratio.get_den().get_str();

  Json result = Json::object();
  result["observed_status"] = status;
  result["government_paid"] = government_paid.two_place();
  result["excluded_materials"] = materials.two_place();
  result["denominator"] = denominator.two_place();
  result["counted_non_sse"] = counted_non_sse.two_place();
  result["limit_percent"] = limit_percent.two_place();
  result["warning_margin_percentage_points"] = warning_margin.two_place();
  result["percentage"] = percentage.plain();
  result["exact_ratio"] = std::move(exact_ratio);
  result["remaining_capacity"] = remaining.plain();
  result["formula"] = "counted_non_sse / (government_paid - excluded_materials) * 100";
  return result;
}

}  // namespace corvalen
