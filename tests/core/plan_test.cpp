// Planning ahead: a plan gives exactly what the calculator gives for the summed amounts, in every
// category and across the limit; a refused amount names its field and carries the amount rule's
// own message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/calculator.h"
#include "core/plan.h"
#include "core/values.h"
#include "support/messages.h"

namespace corvalen {
namespace {

using testing::message_of;

Json basis(const std::string& category, const std::string& materials = "0.00") {
  return Json{{"category", category},
              {"government_paid", "100000.00"},
              {"excluded_materials", materials},
              {"counted_non_sse", "18420.00"},
              {"warning_margin_percentage_points", "5.00"}};
}

TEST(Plan, EqualsTheCalculatorOnTheSummedAmounts) {
  struct Case {
    std::string category;
    std::string materials;  // of the run
    PlannedAmounts planned;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"services", "0.00", {}, "COMPLIANT"},
      {"services", "0.00", {"26580.00", std::nullopt, std::nullopt}, "APPROACHING LIMIT"},
      // Exactly on the ceiling, then one cent over it: the limit is crossed.
      {"services", "0.00", {"31580.00", std::nullopt, std::nullopt}, "APPROACHING LIMIT"},
      {"services", "0.00", {"31580.01", std::nullopt, std::nullopt}, "NONCOMPLIANT"},
      // More receipts bring the same subcontracting back under the band.
      {"services", "0.00", {"31580.01", "100000", std::nullopt}, "COMPLIANT"},
      {"supplies", "0.00", {"31580.01", std::nullopt, std::nullopt}, "NONCOMPLIANT"},
      {"general_construction", "1000.00", {"61000", std::nullopt, "500.50"}, "APPROACHING LIMIT"},
      {"general_construction", "1000.00", {"66000.00", std::nullopt, "0"}, "NONCOMPLIANT"},
      {"special_trade_construction",
       "0.00",
       {"50200.00", std::nullopt, "2000.00"},
       "APPROACHING LIMIT"},
      {"special_trade_construction", "0.00", {"1.5", "$1,000.00", "0.25"}, "COMPLIANT"},
  };
  for (const Case& c : cases) {
    const Json result = plan_ahead(basis(c.category, c.materials), c.planned);
    const auto sum = [](const std::string& base, const std::optional<std::string>& add) {
      return money_text(base) + (add ? money_text(*add) : Decimal::from_int(0));
    };
    const Json expected = calculate(c.category, sum("100000.00", c.planned.paid),
                                    sum(c.materials, c.planned.materials),
                                    sum("18420.00", c.planned.counted), money_text("5.00"));
    EXPECT_EQ(canonical(result), canonical(expected)) << c.category << " " << result.dump();
    EXPECT_EQ(result["observed_status"], c.status) << c.category << " " << result.dump();
  }
  // The run's own figures when nothing is planned.
  EXPECT_EQ(plan_ahead(basis("services"), {})["percentage"], "18.420000");
  EXPECT_EQ(plan_ahead(basis("services"), {})["remaining_capacity"], "31580.0000");
}

TEST(Plan, ARefusedAmountNamesItsFieldAndKeepsTheRulesMessage) {
  struct Case {
    PlannedAmounts planned;
    PlanField field;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"1.005", std::nullopt, std::nullopt}, PlanField::counted, message_of([] {
         money_text("1.005");
       })},
      {{std::nullopt, "-5", std::nullopt}, PlanField::paid, message_of([] { money_text("-5"); })},
      {{std::nullopt, "", std::nullopt}, PlanField::paid, message_of([] { money_text(""); })},
      {{std::nullopt, std::nullopt, "1000000000000000"}, PlanField::materials, message_of([] {
         money_text("1000000000000000");
       })},
      // Valid amounts the calculator refuses: materials on a services contract.
      {{std::nullopt, std::nullopt, "10.00"},
       PlanField::materials,
       "Services materials exclusion is not supported by this rule"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.message, testing::NO_ERROR);
    try {
      plan_ahead(basis("services"), c.planned);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const PlanRefused& refused) {
      EXPECT_EQ(refused.field(), c.field) << c.message;
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
  // A basis the calculator refuses is no planned amount's fault.
  Json broken = basis("services");
  broken["category"] = "construction";
  EXPECT_EQ(message_of([&] {
              plan_ahead(broken, {"1.00", std::nullopt, std::nullopt});
            }),
            "Unsupported contract category");
  EXPECT_THROW(plan_ahead(Json::object(), {}), Error);
}

}  // namespace
}  // namespace corvalen
