// Planning ahead from a calculated run: the calculator's result for the run's amounts plus amounts
// the customer plans to add. Pure arithmetic; nothing is archived and no report is made.
#pragma once

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace corvalen {

// The three amounts a plan may add, each as typed; absent means nothing planned.
enum class PlanField { counted, paid, materials };

struct PlannedAmounts {
  std::optional<std::string> counted;    // counted non-SSE subcontracting to add
  std::optional<std::string> paid;       // government payments to add
  std::optional<std::string> materials;  // materials to exclude to add
};

// A plan refused because of one planned amount: the amount's own message (the rules of `money`),
// or the calculator's message when the amount is what the calculator refuses.
class PlanRefused : public Error {
 public:
  PlanRefused(PlanField field, const std::string& message) : Error(message), field_(field) {}
  PlanField field() const { return field_; }

 private:
  PlanField field_;
};

// The calculator's result for `basis` (a run's plan basis: category, government_paid,
// excluded_materials, counted_non_sse and warning_margin_percentage_points as two-place texts)
// with the planned amounts added to government paid, materials and counted. Throws PlanRefused
// for a planned amount, or Error for a basis the calculator refuses.
Json plan_ahead(const Json& basis, const PlannedAmounts& planned);

}  // namespace corvalen
