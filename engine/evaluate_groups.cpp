// Record grouping: copies of one record told apart from conflicting ones, the ledger order and
// the counted contributions.
#include "engine/evaluation.h"

#include <algorithm>
#include <unordered_map>
#include "core/parallel.h"

namespace corvalen::evaluation {

// Decides what becomes of every record key that evaluate_imports collected, going through the keys
// in ledger order. Candidates arrive here with status REJECTED and no reason, so a path that
// leaves early only has to set the reason. A primary that passes is marked INCLUDED and its
// candidate index goes into ledger_.
void Evaluation::group_records() {
  std::vector<std::size_t> order(groups_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Source-system indexes follow the order in which names were first seen, so differing indexes
  // are compared through their names: if "zeta" got 0 and "alpha" got 1, "alpha" still sorts
  // first. Keys are unique across groups, so the unstable sort has no ties to shuffle.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const RecordKey& x = groups_[a].key;
    const RecordKey& y = groups_[b].key;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.source_system != y.source_system) {
      return source_systems_[x.source_system] < source_systems_[y.source_system];
    }
    return x.record_id < y.record_id;
  });

  // Keyed by the entity's address, so the evidence of an entity is examined once however many
  // payments it has.
  std::unordered_map<const Json*, GateFacts> gate_cache;
  ledger_.reserve(order.size());
  for (const std::size_t g : order) {
    const Group& group = groups_[g];
    Candidate& primary = *candidates_[group.first];
    // A lone candidate has nothing to be compared with, so only shared keys are hashed; the
    // rows are still untouched by the gate here.
    bool conflict = false;
    if (primary.next != SIZE_MAX) {
      for (std::size_t c = group.first; c != SIZE_MAX; c = candidates_[c]->next) {
        candidates_[c]->signature = digest(ledger_signature_text(candidates_[c]->row));
      }
      // Comparing with the primary alone is enough, since equality carries over between the
      // others. One mismatch condemns the whole group.
      for (std::size_t c = primary.next; c != SIZE_MAX; c = candidates_[c]->next) {
        if (candidates_[c]->signature != primary.signature) {
          conflict = true;
          break;
        }
      }
    }
    if (conflict) {
      // The primary is rejected along with the rest, and each candidate gets its own exception:
      // two equal rows and one differing row give three exceptions and no ledger row.
      for (std::size_t c = group.first; c != SIZE_MAX; c = candidates_[c]->next) {
        dispositions_[candidates_[c]->disposition].reason = Reason::CONFLICTING_RECORD_ID;
        flag("CONFLICTING_RECORD_ID", State::CONFLICT,
             "Same source record ID has conflicting allocations or values",
             member(*candidates_[c]->copies.front(), "source"));
      }
      continue;
    }
    // The primary takes over the physical copies in arrival order. This happens before the gate
    // below, so later copies stay DUPLICATE even when the gate then rejects the primary.
    for (std::size_t c = primary.next; c != SIZE_MAX; c = candidates_[c]->next) {
      const std::vector<const Json*>& copies = candidates_[c]->copies;
      primary.copies.insert(primary.copies.end(), copies.begin(), copies.end());
      Disposition& duplicate = dispositions_[candidates_[c]->disposition];
      duplicate.status = Status::DUPLICATE;
      duplicate.reason = Reason::IDENTICAL_RECORD_ID;
    }
    LedgerRow& row = primary.row;
    // Payroll rows and subcontract rows kept only for their work date skip the gate: they enter
    // the ledger without a contribution.
    if (row.compliance_included && row.kind == "subcontractors") {
      auto cached = gate_cache.find(primary.entity);
      if (cached == gate_cache.end()) {
        cached = gate_cache.emplace(primary.entity, gate_facts(*primary.entity)).first;
      }
      const GateFacts& facts = cached->second;
      // Eligibility is tested first because ineligible facts may hold empty dates. The payment
      // date is what must fall in the evidence interval, both ends included.
      if (!facts.eligible || !within(row.date, facts.valid_from, facts.valid_to)) {
        flag("SSE_EVIDENCE_REQUIRED", State::UNVERIFIED_SSE,
             "SSE or non-SSE classification requires explicit, valid evidence for the payment "
             "date",
             member(*primary.copies.front(), "source"));
        dispositions_[primary.disposition].reason = Reason::SSE_EVIDENCE_REQUIRED;
        continue;
      }
      const bool sse = facts.status == "VERIFIED_SSE";
      row.sse_status = facts.status;
      // With 1000.00 paid, 200.00 of materials and 300.00 subcontracted further, a verified SSE
      // counts 300.00 and a non-SSE counts 800.00.
      const Decimal counted =
          sse ? primary.further : difference(primary.amount_paid, primary.materials);
      row.counted_non_sse = amount(counted);
      accumulate(counted_total_, counted);
      contributions_.push_back({group.first, sse});
    }
    Disposition& included = dispositions_[primary.disposition];
    included.status = Status::INCLUDED;
    included.reason = Reason::VALIDATED;
    ledger_.push_back(group.first);
  }
}

// The counted contributions, each with every physical copy of its row.
Json Evaluation::contribution(std::size_t i) const {
  const LedgerRow& row = candidates_[contributions_[i].candidate]->row;
  Json contribution = object_with_capacity(5);
  append_member(contribution, "record_id", row.record_id);
  append_member(contribution, "source_system", row.source_system);
  append_member(contribution, "amount", row.counted_non_sse);
  append_member(contribution, "sources", sources_of(*candidates_[contributions_[i].candidate]));
  append_member(
      contribution, "rule",
      contributions_[i].sse ? "SSE_FURTHER_SUBCONTRACTING" : "NON_SSE_PAYMENT_LESS_MATERIALS");
  return contribution;
}

Json Evaluation::sources_of(const Candidate& candidate) const {
  // Once complete() has filled the ledger rows, the imported rows may have lost their "source"
  // members, so the stored list must be used from then on.
  if (sources_filled_) return candidate.row.sources;
  Json sources = Json::array();
  sources.get_ref<Json::array_t&>().reserve(candidate.copies.size());
  for (const Json* row : candidate.copies) sources.push_back(member(*row, "source"));
  return sources;
}

std::size_t Evaluation::blocking_count() const {
  std::size_t count = 0;
  for (const Json& record : exceptions_) {
    // A record without the key counts as blocking.
    const Json& blocking = member(record, "blocking");
    // Only a boolean false takes a record out of the count; a null, the number 0 or the text
    // "false" still blocks.
    if (!(blocking.is_boolean() && !blocking.get<bool>())) ++count;
  }
  return count;
}

}  // namespace corvalen::evaluation
