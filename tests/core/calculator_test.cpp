// The calculator: statuses at the band's edges, exact ratios, percentages, remaining capacity and
// the order of its refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/calculator.h"
#include "core/errors.h"

namespace corvalen {
namespace {

// Amounts stay text until here, so no binary rounding gets in, and their decimals matter: with
// 18420.00 counted, a payment of "100000.00" leaves "31580.0000", but "100000" leaves "31580.00".
Decimal d(const char* text) { return Decimal::parse(text); }

// A row holds either the expected result or an error. error decides which: when it is null the
// five result fields must be set, and otherwise they are null and must not be read.
struct Case {
  const char* category;
  const char* paid;
  const char* materials;
  const char* counted;
  const char* margin;
  // Expected result, or `error` alone.
  const char* status;
  const char* percentage;
  const char* numerator;
  const char* denominator;
  const char* remaining;
  const char* error;
};

// The ratio is expected in lowest terms: 18420.00 / 100000.00 becomes 921/5000. Remaining capacity
// is the limit's share of the denominator less the counted amount, here 50000 - 18420 = 31580, and
// it turns negative past the limit.
Case ok(const char* category, const char* paid, const char* materials, const char* counted,
        const char* margin, const char* status, const char* percentage, const char* numerator,
        const char* denominator, const char* remaining) {
  return {category,   paid,      materials,   counted,   margin, status,
          percentage, numerator, denominator, remaining, nullptr};
}

// Leaves the result fields null, so the loop has to branch on error before it touches them.
Case fails(const char* category, const char* paid, const char* materials, const char* counted,
           const char* margin, const char* error) {
  return {category, paid,    materials, counted, margin, nullptr,
          nullptr,  nullptr, nullptr,   nullptr, error};
}

// Some failing rows break two rules at once to fix the order of the checks: "construction" with a
// payment of -1 must complain about the category. Payments equal to or below the excluded
// materials, such as 10 against 10 or 20, are refused before any division by zero or by a negative
// amount.
TEST(Calculate, Table) {
  // With a limit of 50 and a margin of 5 the band includes both ends: 45 and 50 are APPROACHING
  // LIMIT, 44.99999 is COMPLIANT and 50.00001 is NONCOMPLIANT. The status follows the exact ratio:
  // 50000000.01 of 100000000.00 prints as 50.000000 and is still NONCOMPLIANT. A margin of 0
  // shrinks the band to the limit itself, and one of 50.00 stretches it down to 0. For general
  // construction, 1000 less 10 gives 990, and 841.50 / 990 is exactly the limit of 85.
  const std::vector<Case> cases{
      ok("services", "100000.00", "0", "18420.00", "5.00", "COMPLIANT", "18.420000", "921", "5000",
         "31580.0000"),
      ok("services", "100000.00", "0", "45000.00", "5.00", "APPROACHING LIMIT", "45.000000", "9",
         "20", "5000.0000"),
      ok("services", "100000.00", "0", "44999.99", "5.00", "COMPLIANT", "44.999990", "4499999",
         "10000000", "5000.0100"),
      ok("services", "100000.00", "0", "50000.00", "5.00", "APPROACHING LIMIT", "50.000000", "1",
         "2", "0.0000"),
      ok("services", "100000.00", "0", "50000.01", "5.00", "NONCOMPLIANT", "50.000010", "5000001",
         "10000000", "-0.0100"),
      ok("services", "100000000.00", "0", "50000000.01", "5.00", "NONCOMPLIANT", "50.000000",
         "5000000001", "10000000000", "-0.0100"),
      ok("services", "100000.00", "0", "0", "5.00", "COMPLIANT", "0.000000", "0", "1",
         "50000.0000"),
      ok("services", "300.00", "0", "100.00", "5.00", "COMPLIANT", "33.333333", "1", "3",
         "50.0000"),
      ok("services", "300.00", "0", "200.00", "5.00", "NONCOMPLIANT", "66.666667", "2", "3",
         "-50.0000"),
      ok("services", "100000", "0", "18420.00", "5.00", "COMPLIANT", "18.420000", "921", "5000",
         "31580.00"),
      ok("services", "100000.00", "0", "50000.00", "0", "APPROACHING LIMIT", "50.000000", "1", "2",
         "0.0000"),
      ok("services", "100000.00", "0", "49999.99", "0", "COMPLIANT", "49.999990", "4999999",
         "10000000", "0.0100"),
      ok("services", "100000.00", "0", "0.01", "50.00", "APPROACHING LIMIT", "0.000010", "1",
         "10000000", "49999.9900"),
      ok("services", "100000.00", "0", "0", "50.00", "APPROACHING LIMIT", "0.000000", "0", "1",
         "50000.0000"),
      ok("general_construction", "1000.00", "10.00", "841.50", "5.00", "APPROACHING LIMIT",
         "85.000000", "17", "20", "0.0000"),
      ok("special_trade_construction", "1000.00", "0", "700.00", "5.00", "APPROACHING LIMIT",
         "70.000000", "7", "10", "50.0000"),
      ok("supplies", "999999999999999.99", "0", "499999999999999.99", "5.00", "APPROACHING LIMIT",
         "50.000000", "49999999999999999", "99999999999999999", "0.0050"),
      // Half-up on the sixth decimal of the percentage: 1/1600000 = 0.0000625 %.
      ok("services", "16000.00", "0", "0.01", "5.00", "COMPLIANT", "0.000063", "1", "1600000",
         "7999.9900"),
      fails("construction", "-1", "0", "0", "5.00", "Unsupported contract category"),
      fails("Services", "100.00", "0", "0", "5.00", "Unsupported contract category"),
      fails("services", "-0.01", "0", "0", "5.00", "Finite nonnegative Decimal inputs required"),
      fails("services", "100.00", "0", "0", "-1", "Finite nonnegative Decimal inputs required"),
      fails("services", "100.00", "0", "0", "50.01", "Warning margin exceeds legal limit"),
      fails("services", "100.00", "10.00", "0", "5.00",
            "Services materials exclusion is not supported by this rule"),
      fails("general_construction", "10.00", "10.00", "0", "5.00",
            "Eligible Government payments must be positive"),
      fails("general_construction", "10.00", "20.00", "0", "5.00",
            "Eligible Government payments must be positive"),
      fails("supplies", "0", "0", "0", "5.00", "Eligible Government payments must be positive"),
      fails("services", "0.00", "0", "0", "5.00", "Eligible Government payments must be positive"),
  };
  for (const auto& c : cases) {
    // Rows have no names, so the inputs identify a failing one in the messages.
    const std::string label = std::string(c.category) + " " + c.paid + " " + c.materials + " " +
                              c.counted + " " + c.margin;
    if (c.error != nullptr) {
      try {
        calculate(c.category, d(c.paid), d(c.materials), d(c.counted), d(c.margin));
        // Reached when calculate returned although an error was expected; without it such a row
        // would pass unnoticed.
        ADD_FAILURE() << label;
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.error) << label;
      }
      // The result fields of a failing row are null, so the comparisons below must be skipped.
      continue;
    }
    const Json result = calculate(c.category, d(c.paid), d(c.materials), d(c.counted), d(c.margin));
    EXPECT_EQ(result["observed_status"], c.status) << label;
    EXPECT_EQ(result["percentage"], c.percentage) << label;
    EXPECT_EQ(result["exact_ratio"]["numerator"], c.numerator) << label;
    EXPECT_EQ(result["exact_ratio"]["denominator"], c.denominator) << label;
    EXPECT_EQ(result["remaining_capacity"], c.remaining) << label;
  }
}

TEST(Calculate, ResultObject) {
  // The amounts are given with none, one and two decimals, while the result shows them all with
  // two: 2500.5 becomes "2500.50", and the denominator is 100000 - 2500.50 = "97499.50".
  const Json result =
      calculate("general_construction", d("100000"), d("2500.5"), d("18420.00"), d("5"));
  // The exact count catches an added key. The seven keys checked here and the four checked in the
  // table test make up all eleven, so a new one needs a check in one of the two places.
  EXPECT_EQ(result.size(), 11u);
  EXPECT_EQ(result["government_paid"], "100000.00");
  EXPECT_EQ(result["excluded_materials"], "2500.50");
  EXPECT_EQ(result["denominator"], "97499.50");
  EXPECT_EQ(result["counted_non_sse"], "18420.00");
  EXPECT_EQ(result["limit_percent"], "85.00");
  EXPECT_EQ(result["warning_margin_percentage_points"], "5.00");
  EXPECT_EQ(result["formula"], "counted_non_sse / (government_paid - excluded_materials) * 100");
  // The first call above covers general construction at 85; these two fix the limits for services
  // and special trade construction.
  EXPECT_EQ(calculate("services", d("1"), d("0"), d("0"), d("5"))["limit_percent"], "50.00");
  EXPECT_EQ(
      calculate("special_trade_construction", d("1"), d("0"), d("0"), d("5"))["limit_percent"],
      "75.00");
}

}  // namespace
}  // namespace corvalen
