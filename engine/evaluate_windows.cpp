// Evaluation windows, the identity tables and the coverage checks.
#include "engine/evaluation.h"

#include <algorithm>
#include "core/config.h"

namespace corvalen::evaluation {

// Sets the date ranges of an evaluation, indexes the snapshot's entities and aliases, and flags
// source data whose coverage is not confirmed. The steps share the Evaluation's fields:
// compute_windows fills w_, which check_coverage reads, so it must run first. A period date that
// is not text throws, while malformed identities are skipped and unconfirmed coverage goes to
// exceptions_.
void Evaluation::compute_windows() {
  const auto [month_start, month_end] = month_bounds(member(config_, "reporting_month"));
  const Json& period = member(config_, "compliance_period");
  const std::string& start = guaranteed_text(member(period, "start"), "compliance_period.start");
  const std::string& end = guaranteed_text(member(period, "end"), "compliance_period.end");
  w_.month_start = month_start;
  w_.month_end = month_end;
  w_.window_start = start;
  // Dates compare as year-first text, so min picks the earlier day and max the later. A period of
  // 2024-01-15 to 2024-12-31 with March 2024 as the month gives a window of 2024-01-15 to
  // 2024-03-31 and a report range of 2024-03-01 to 2024-03-31.
  w_.window_end = std::min(end, month_end);
  w_.report_start = std::max(start, month_start);
  w_.report_end = std::min(w_.window_end, month_end);
}

void Evaluation::index_identities() {
  const Json& identities = member(snapshot_, "identities");
  const Json& entities = member(identities, "entities");
  if (entities.is_array()) {
    for (const Json& entity : entities) {
      const Json& id = member(entity, "id");
      // emplace keeps the first entity when an id repeats; the stored pointer refers into the
      // snapshot.
      if (id.is_string()) entities_.emplace(id.get<std::string>(), &entity);
    }
  }
  const Json& aliases = member(identities, "aliases");
  if (!aliases.is_array()) return;
  for (const Json& alias : aliases) {
    const Json& kind = member(alias, "kind");
    const Json& system = member(alias, "source_system");
    const Json& key = member(alias, "external_key");
    const Json& entity_id = member(alias, "entity_id");
    if (!kind.is_string() || !system.is_string() || !key.is_string() || !entity_id.is_string()) {
      continue;
    }
    const auto entity = entities_.find(entity_id.get_ref<const std::string&>());
    // Aliases resolve through entities_, which is why entities are indexed first; an alias to an
    // unknown id is dropped.
    if (entity == entities_.end()) continue;
    aliases_[{kind.get<std::string>(), system.get<std::string>()}].emplace(key.get<std::string>(),
                                                                           entity->second);
  }
}

void Evaluation::check_coverage() {
  const Json& coverage = member(config_, "coverage");
  const std::pair<const char*, const std::string*> kinds[] = {
      {"payroll", &w_.report_start},
      {"subcontractors", &w_.window_start},
      {"government_payments", &w_.window_start},
  };
  for (const auto& [kind, start] : kinds) {
    const Json& fact = member(coverage, kind);
    const Json& fact_start = member(fact, "start");
    const Json& fact_end = member(fact, "end");
    const Json& evidence = member(fact, "evidence");
    // Both dates must equal the window's, so a fact that covers a longer span is still flagged.
    // Each is_string test must precede its get_ref, which throws on another type.
    const bool confirmed =
        fact.is_object() && exactly_true(member(fact, "complete")) && fact_start.is_string() &&
        fact_start.get_ref<const std::string&>() == *start && fact_end.is_string() &&
        fact_end.get_ref<const std::string&>() == w_.window_end && evidence.is_string() &&
        nonblank(evidence.get_ref<const std::string&>());
    if (!confirmed) {
      flag("INCOMPLETE_COVERAGE", State::MISSING_INPUT,
           std::string("Confirm complete ") + kind + " data for " + *start + " through " +
               w_.window_end,
           nullptr, std::string("coverage/") + kind);
    }
  }
}

}  // namespace corvalen::evaluation
