// Government receipts: the payments counted in the window and the documented material exclusions.
#include "engine/evaluation.h"

#include <algorithm>
#include <unordered_set>

namespace corvalen::evaluation {

// Sorts each configured Government receipt into counted, excluded or flagged, and adds the counted
// ones to government_paid_ and receipt_materials_. A failed check throws Error, which is caught
// per receipt, so one bad entry does not stop the rest. The totals change only after the checks
// have passed. A missing list is flagged, while an empty one raises nothing here.
void Evaluation::evaluate_receipts() {
  const Json& receipts = member(config_, "government_payments");
  if (!receipts.is_array()) {
    flag("PAYMENTS_REQUIRED", State::MISSING_INPUT, "Government payment ledger is required",
         nullptr, "government_payments");
    return;
  }
  const Json& file_id = member(snapshot_, "config_file_id");
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    const Json& receipt = receipts[i];
    // Built before the checks because exclusions and exceptions both cite it; the fourth receipt
    // becomes /government_payments/3.
    Json reference = object_with_capacity(2);
    append_member(reference, "file_id", file_id);
    append_member(reference, "json_pointer", "/government_payments/" + std::to_string(i));
    const auto exclude = [&](const char* reason) {
      Json excluded = object_with_capacity(2);
      append_member(excluded, "source", reference);
      append_member(excluded, "reason", reason);
      excluded_payments_.push_back(std::move(excluded));
    };
    try {
      if (!receipt.is_object()) throw Error("Payment must be an object");
      const std::string id = parse_identifier(member(receipt, "id"));
      // The ID is claimed before the contract and date tests, so a repeat is flagged even when the
      // first was excluded; the first keeps its outcome.
      if (!seen.insert(id).second) throw Error("Duplicate Government payment ID");
      if (parse_identifier(member(receipt, "contract_id")) != contract_id_) {
        exclude("OTHER_CONTRACT");
        continue;
      }
      const std::string date = parse_date(member(receipt, "date"), DEFAULT_DATE_FORMAT);
      if (!within(date, w_.window_start, w_.window_end)) {
        exclude("OUTSIDE_PERIOD");
        continue;
      }
      // Called for its check alone; the value is not kept.
      parse_identifier(member(receipt, "evidence"));
      const Decimal paid = parse_money(member(receipt, "amount"), 2);
      const Decimal materials = parse_money(member(receipt, "materials"), 2);
      if (materials > paid) throw Error("Government material exclusion exceeds receipt");
      // Evidence for materials is needed only when the amount is not zero; materials equal to the
      // payment still pass the test above.
      if (!materials.is_zero()) parse_identifier(member(receipt, "materials_evidence"));
      accumulate(government_paid_, paid);
      accumulate(receipt_materials_, materials);
      Json contribution = object_with_capacity(4);
      append_member(contribution, "payment_id", id);
      append_member(contribution, "government_paid", amount(paid));
      append_member(contribution, "materials", amount(materials));
      append_member(contribution, "source", std::move(reference));
      payment_contributions_.push_back(std::move(contribution));
    } catch (const Error& failure) {
      flag("INVALID_GOVERNMENT_PAYMENT", State::MISSING_INPUT, failure.what(), reference);
    }
  }
}

}  // namespace corvalen::evaluation
