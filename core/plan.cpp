// Planning ahead: every planned amount is read by the calculator's own amount rules, then the
// sums go through the calculator unchanged, so a plan gives exactly what calculate gives for them.
#include "core/plan.h"

#include "core/calculator.h"
#include "core/json_access.h"
#include "core/values.h"

namespace corvalen {

namespace {

Decimal planned_amount(const std::optional<std::string>& text, PlanField field) {
  if (!text) return Decimal::from_int(0);
  try {
    return money_text(*text);
  } catch (const Error& e) {
    throw PlanRefused(field, e.what());
  }
}

// A figure of the basis, as the calculator wrote it.
Decimal basis_amount(const Json& basis, const char* key) {
  const Json& value = member(basis, key);
  if (!value.is_string()) throw Error(std::string("The run's figures lack ") + key);
  return money(value);
}

}  // namespace

Json plan_ahead(const Json& basis, const PlannedAmounts& planned) {
  const Decimal counted = planned_amount(planned.counted, PlanField::counted);
  const Decimal paid = planned_amount(planned.paid, PlanField::paid);
  const Decimal materials = planned_amount(planned.materials, PlanField::materials);
  const Json& category = member(basis, "category");
  if (!category.is_string()) throw Error("The run's figures lack category");
  const Decimal base_paid = basis_amount(basis, "government_paid");
  const Decimal base_materials = basis_amount(basis, "excluded_materials");
  const Decimal base_counted = basis_amount(basis, "counted_non_sse");
  const Decimal margin = basis_amount(basis, "warning_margin_percentage_points");
  try {
    return calculate(category.get_ref<const std::string&>(), base_paid + paid,
                     base_materials + materials, base_counted + counted, margin);
  } catch (const Error& e) {
    // The run itself was calculated, so only planned materials (on services) can be refused.
    if (!materials.is_zero()) throw PlanRefused(PlanField::materials, e.what());
    throw;
  }
}

}  // namespace corvalen
