// Row checks: every imported row normalized, matched to its entity and tested against the SSE
// evidence gate, on a few threads.
#include "engine/evaluation.h"

#include <algorithm>
#include <optional>
#include "core/config.h"
#include "core/parallel.h"
#include "engine/import_profile.h"

namespace corvalen::evaluation {

// Gives each distinct name the index it has in source_systems_. The size is read before the name
// is appended, so map and vector stay in step: the first name gets 0, the second 1, and a repeat
// gets its earlier index. It changes shared members, so it is called while the contexts are built,
// before the rows are sliced for the threads.
int Evaluation::intern_source_system(const std::string& name) {
  const auto [it, added] =
      source_system_index_.emplace(name, static_cast<int>(source_systems_.size()));
  if (added) source_systems_.push_back(name);
  return it->second;
}

// Works in stages: one context per import, a flat list of rows, the row checks in parallel, then a
// sequential join that links candidates with the same record key into groups_. The contract id,
// the windows, the services flag and the alias tables must be set beforehand, because evaluate_row
// reads them.
void Evaluation::evaluate_imports() {
  const Json& imports = member(snapshot_, "imports");
  if (!imports.is_array()) return;

  std::vector<ImportContext> contexts;
  contexts.reserve(imports.size());
  for (const Json& import : imports) {
    const Json& error = member(import, "error");
    if (error.is_string() && !error.get_ref<const std::string&>().empty()) {
      Json source = object_with_capacity(1);
      append_member(source, "file_id", member(import, "file_id"));
      flag("IMPORT_FAILED", State::MISSING_INPUT, error.get<std::string>(), std::move(source));
      // The empty context keeps contexts[i] in step with imports[i]; its null kind makes the loop
      // below pass over the failed import.
      contexts.push_back({});
      continue;
    }
    const std::string& kind = guaranteed_text(member(import, "kind"), "import kind");
    bool subcontractor = false;
    if (kind == "subcontractors") {
      subcontractor = true;
    } else if (kind != "payroll") {
      throw std::invalid_argument("Snapshot breaks its guarantees: unknown import kind " + kind);
    }
    const Json& document = member(import, "profile");
    const ImportProfile profile(document);
    const std::string& source_system =
        guaranteed_text(member(document, "source_system"), "profile source_system");
    // A pattern of another kind is flagged on each row; the rows are read with the default.
    const bool format_is_text = profile.date_format_is_text();
    // Alias tables are filed under "subcontractor" and "employee", not under the import kinds
    // "subcontractors" and "payroll". Without a table the pointer stays null, and rows that get as
    // far as the entity lookup end as UNKNOWN_ENTITY.
    const auto table = aliases_.find({subcontractor ? "subcontractor" : "employee", source_system});
    contexts.push_back(
        ImportContext{&kind, subcontractor, &source_system, intern_source_system(source_system),
                      format_is_text ? profile.date_format() : DEFAULT_DATE_PATTERN, format_is_text,
                      table == aliases_.end() ? nullptr : &table->second});
  }

  std::vector<WorkRow> work;
  for (std::size_t i = 0; i < imports.size(); ++i) {
    if (contexts[i].kind == nullptr) continue;
    const Json& rows = member(imports[i], "rows");
    if (!rows.is_array()) continue;
    // The work items keep pointers into contexts, so that vector must not grow from here on. A
    // row's position in this list is also its index in dispositions_.
    for (const Json& row : rows) work.push_back({&row, &contexts[i]});
  }

  // The checks of each row depend on nothing but the row; slices run side by side and are
  // joined in row order, so arrival order (which picks the primary of a record) is kept.
  dispositions_.resize(work.size());
  const auto parts = slices(work.size());
  // Both result vectors get their full size before the slices start. Each slice then writes only
  // its own RowSlice and the dispositions of its own range, so no lock is needed.
  row_slices_.resize(parts.size());
  for_slices(parts, [&](std::size_t k) {
    RowSlice& out = row_slices_[k];
    out.candidates.reserve(parts[k].second - parts[k].first);
    for (std::size_t i = parts[k].first; i < parts[k].second; ++i) evaluate_row(work[i], i, out);
  });

  std::size_t total = 0;
  for (const RowSlice& part : row_slices_) total += part.candidates.size();
  candidates_.reserve(total);
  std::unordered_map<RecordKey, std::size_t, RecordKeyHash> index;
  index.reserve(total);
  for (RowSlice& part : row_slices_) {
    for (Json& record : part.exceptions) exceptions_.push_back(std::move(record));
    part.exceptions = Json::array();
    for (Candidate& candidate : part.candidates) {
      const std::size_t position = candidates_.size();
      RecordKey key{candidate.row.kind == "subcontractors" ? 1 : 0, candidate.source_system,
                    candidate.row.record_id};
      // The pointer, and the key's view of the record id, refer to the candidate inside its slice.
      // The slices' candidate vectors must therefore neither grow nor be reordered after this.
      candidates_.push_back(&candidate);
      // The value offered is the index that a new group would get. For a known key nothing is
      // inserted and the iterator leads to the existing group.
      const auto [it, added] = index.try_emplace(std::move(key), groups_.size());
      if (added) {
        groups_.push_back({it->first, position, position});
      } else {
        Group& group = groups_[it->second];
        // Appends to the chain in arrival order. If positions 0, 4 and 7 share a key, the group
        // has first 0 and last 7, and next runs 0 to 4 to 7 to SIZE_MAX.
        candidates_[group.last]->next = position;
        group.last = position;
      }
    }
  }
}

// Runs on several threads at once, so it may write only to `out` and to its own disposition. A row
// either returns early with a reason or yields one candidate, whose disposition stays REJECTED
// without a reason until group_records settles it.
void Evaluation::evaluate_row(const WorkRow& work, std::size_t index, RowSlice& out) {
  const Json& row = *work.row;
  const ImportContext& import = *work.import;
  const bool subcontractor = import.subcontractor;
  const Json& source = member(row, "source");
  Disposition& disposition = dispositions_[index];
  disposition.row = &row;
  disposition.kind = import.kind;
  const Json& values = member(row, "values");
  // The "parse" helper's current field: named before each read so a failure can point at it.
  std::string_view field;
  const auto value_of = [&](const char* name) -> const Json& {
    field = name;
    return member(values, name);
  };
  // Marks a row as out of scope without an exception record. The other refusals leave the status
  // at REJECTED and do add one.
  const auto exclude = [&](Reason reason) {
    disposition.status = Status::EXCLUDED;
    disposition.reason = reason;
  };

  try {
    const Json& formulas = member(row, "formula_fields");
    // Formula fields reject the row before any value is read, even the contract id. For "hours"
    // and "materials" the message lists both names, while the exception's field is the first,
    // "hours".
    if (formulas.is_array() && !formulas.empty()) {
      std::string joined;
      for (const Json& name : formulas) {
        if (!joined.empty()) joined += ", ";
        joined += name.is_string() ? name.get_ref<const std::string&>() : name.dump();
      }
      const Json& first = formulas.front();
      field = first.is_string() ? std::string_view(first.get_ref<const std::string&>())
                                : std::string_view();
      throw Error("Formula cells require a values-only export: " + joined);
    }

    std::string contract_id = parse_identifier(value_of("contract_id"));
    // Tested before the dates and amounts are parsed, so faults in those values of another
    // contract's row raise no exception.
    if (contract_id != contract_id_) {
      exclude(Reason::OTHER_CONTRACT);
      return;
    }

    // Read before the format check so that a bad date_format is reported against the "date" field.
    const Json& date_value = value_of("date");
    if (!import.date_format_valid) throw Error("date_format must be a date pattern text");
    std::string date = parse_date(date_value, import.date_format);
    // A payroll row has a single date, which serves as its work date too. A subcontract row's work
    // date is parsed before the period test, so an unreadable one rejects the row whatever its
    // payment date.
    std::string work_date =
        subcontractor ? parse_date(value_of("work_date"), import.date_format) : date;

    const bool in_window =
        within(date, subcontractor ? w_.window_start : w_.report_start, w_.window_end);
    // A subcontract row paid outside the window is still kept when its work falls in the report
    // period. If that period is March and the window ends with it, an April payment for March work
    // stays in, but with compliance_included false.
    if (!in_window && !(subcontractor && within(work_date, w_.report_start, w_.report_end))) {
      exclude(Reason::OUTSIDE_PERIOD);
      return;
    }
    const bool compliance_included = subcontractor && in_window;

    std::string record_id = parse_identifier(value_of("record_id"));
    const std::string external = parse_identifier(value_of("entity_key"));

    const Json* entity = nullptr;
    if (import.aliases != nullptr) {
      const auto found = import.aliases->find(external);
      if (found != import.aliases->end()) entity = found->second;
    }
    if (entity == nullptr) {
      // Goes to the slice's own list rather than through flag(), because exceptions_ is shared
      // between the threads. The join later appends the slices' lists in row order.
      add_record(out.exceptions, "UNKNOWN_ENTITY", State::UNKNOWN_ENTITY,
                 "Explicit identity mapping required for " + external, source);
      disposition.reason = Reason::UNKNOWN_ENTITY;
      return;
    }

    const Json& active_from = member(*entity, "active_from");
    const Json& active_to = member(*entity, "active_to");
    // The work date is tested, not the payment date, with both ends included. A missing
    // active_from makes the entity inactive, while a missing or empty active_to leaves the
    // interval open.
    const bool active =
        active_from.is_string() && active_from.get_ref<const std::string&>() <= work_date &&
        (!active_to.is_string() || active_to.get_ref<const std::string&>().empty() ||
         work_date <= active_to.get_ref<const std::string&>());
    if (!active) {
      add_record(out.exceptions, "INACTIVE_ENTITY", State::CONFLICT,
                 "Source date is outside the entity's verified activity interval", source);
      disposition.reason = Reason::INACTIVE_ENTITY;
      return;
    }

    const Decimal hours = parse_money(value_of("hours"), 4);

    Candidate candidate;
    LedgerRow& ledger = candidate.row;
    if (subcontractor) {
      const Decimal paid = parse_money(value_of("amount_paid"), 2);
      const Decimal materials = parse_money(value_of("materials"), 2);
      const Decimal further = parse_money(value_of("further_subcontracted"), 2);
      // The last value read was further_subcontracted, so the field is set back for the exception
      // to name the right one. This test also comes before the next one so that the difference
      // there cannot be negative.
      if (materials > paid) {
        field = "materials";
        throw Error("Material amount exceeds payment allocation");
      }
      // With 1000.00 paid and 200.00 of materials, 800.00 may be subcontracted further; 800.01 is
      // refused.
      if (further > difference(paid, materials)) {
        field = "further_subcontracted";
        throw Error("Material and further-subcontract amounts exceed payment allocation");
      }
      if (services_ && !materials.is_zero()) {
        field = "materials";
        throw Error("Services records must have explicit zero material exclusion");
      }
      ledger.amount_paid = amount(paid);
      ledger.materials = amount(materials);
      ledger.further_subcontracted = amount(further);
      // The ledger row holds the texts and the candidate holds the same figures as numbers for the
      // sums. Each is brought to exactly two places, so a parsed 5 is kept as 500 with exponent
      // -2.
      candidate.amount_paid = two_place_decimal(paid);
      candidate.materials = two_place_decimal(materials);
      candidate.further = two_place_decimal(further);
    } else {
      const Decimal labor = parse_money(value_of("labor_cost"), 2);
      ledger.labor_cost = amount(labor);
      candidate.labor_cost = two_place_decimal(labor);
    }
    candidate.hours = hours.trimmed_value();

    ledger.record_id = std::move(record_id);
    ledger.kind = *import.kind;
    ledger.source_system = *import.source_system;
    ledger.contract_id = std::move(contract_id);
    ledger.date = std::move(date);
    ledger.work_date = std::move(work_date);
    // guaranteed_text throws std::invalid_argument, which the handler below does not catch: an
    // entity without a text id breaks the snapshot's guarantees and is not reported as an invalid
    // row.
    ledger.entity_id = guaranteed_text(member(*entity, "id"), "entity id");
    ledger.hours = trimmed(hours);
    ledger.classification = guaranteed_text(member(*entity, "reporting_classification"),
                                            "entity reporting_classification");
    ledger.compliance_included = compliance_included;
    // The list starts with the row itself; group_records appends the rows of identical candidates
    // to it.
    candidate.copies.push_back(&row);
    candidate.entity = entity;
    candidate.disposition = index;
    candidate.source_system = import.source_system_index;
    // Added last, so a row that fails any check above leaves no partial candidate behind.
    out.candidates.push_back(std::move(candidate));
  } catch (const Error& failure) {
    // The field is the last one named before the failure, or null when there is none, as with a
    // formula list whose first entry is not text.
    add_record(out.exceptions, "INVALID_ROW", State::MISSING_INPUT, failure.what(), source,
               field.empty() ? Json(nullptr) : Json(std::string(field)));
    disposition.reason = Reason::INVALID_ROW;
  }
}

// The payment-independent part of an entity's SSE evidence; only the date window is left to
// test per payment.
GateFacts Evaluation::gate_facts(const Json& entity) const {
  // The facts start out ineligible and turn eligible only at the end, so every early return is a
  // refusal. Dates may already be filled in by then, which is why callers must look at `eligible`
  // first.
  GateFacts facts;
  const Json& verification = member(entity, "sse_verification");
  const Json& status = member(verification, "status");
  if (!status.is_string()) return facts;
  const std::string& s = status.get_ref<const std::string&>();
  const bool sse = s == "VERIFIED_SSE";
  if (!sse && s != "VERIFIED_NON_SSE") return facts;
  try {
    // Evidence and a verifier are required for both statuses, so a non-SSE classification needs
    // proof as well.
    if (!is_identifier(member(verification, "evidence")) ||
        !is_identifier(member(verification, "verified_by"))) {
      return facts;
    }
    // An Error raised by an unreadable date is caught below and makes the entity ineligible
    // instead of failing the evaluation.
    facts.valid_from = iso_date(member(verification, "valid_from"));
    facts.valid_to = iso_date(member(verification, "valid_to"));
    if (sse) {
      const Json& program = member(verification, "program_status");
      if (!is_identifier(member(verification, "assigned_naics")) || !is_identifier(program) ||
          !is_identifier(member(verification, "size_evidence"))) {
        return facts;
      }
      // Only a boolean true will do; the text "true" or the number 1 is refused.
      if (!exactly_true(member(verification, "small_under_assigned_naics")) ||
          !exactly_true(member(verification, "first_tier"))) {
        return facts;
      }
      const Json& prime = member(config_, "prime_program_status");
      const bool small_business_prime =
          prime.is_string() && prime.get_ref<const std::string&>() == "small_business";
      // A prime with status "small_business" accepts any program identifier. Any other prime
      // status must equal the entity's program status exactly, and a missing one refuses every SSE
      // claim.
      if (!small_business_prime && !(prime.is_string() && program == prime)) return facts;
    }
  } catch (const Error&) {
    return facts;
  }
  facts.eligible = true;
  facts.status = s;
  return facts;
}

}  // namespace corvalen::evaluation
