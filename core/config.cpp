// Validation of the contract-level facts and the entity roster of a contract configuration.
// Every problem becomes one CONFIGURATION record; nothing here throws for bad data.
#include "core/config.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/calculator.h"
#include "core/errors.h"
#include "core/import_profile_fields.h"
#include "core/json_access.h"
#include "core/records.h"
#include "core/text.h"
#include "core/values.h"

namespace corvalen {

// Appending "-01" lets iso_date_text do the checking of year and month, so only the last day is
// worked out here. The length test comes first because a seven-character month is what makes the
// joined text a ten-character date; "2024-1" stops there.
std::pair<std::string, std::string> month_bounds(const Json& reporting_month) {
  if (!reporting_month.is_string() ||
      utf8_length(reporting_month.get_ref<const std::string&>()) != 7) {
    throw Error("reporting_month must be YYYY-MM");
  }
  const std::string first = iso_date_text(reporting_month.get_ref<const std::string&>() + "-01");
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The fixed positions and the index into days both rest on the text having passed iso_date_text:
  // it is written YYYY-MM-DD with a month from 01 to 12.
  const int year = std::stoi(first.substr(0, 4));
  const int month = std::stoi(first.substr(5, 2));
  int last = days[month - 1];
  // The Gregorian leap rule: 2024 and 2000 give 29, while 2100 is divisible by 100 but not by 400
  // and keeps 28.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) last = 29;
  return {first, first.substr(0, 8) + std::to_string(last)};
}

namespace {

// A value of another type, such as the text "true" or the number 1, matches neither expected
// value, so a flag has to be written as a real boolean whichever way the caller asks.
bool is_bool(const Json& value, bool expected) {
  return value.is_boolean() && value.get<bool>() == expected;
}

bool is_text(const Json& value, const char* text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Gathers records in the order the tests run, which is the order validate_config promises; moving
// a test moves its records in the result.
class Validator {
 public:
  Json records = Json::array();

  void issue(const std::string& field, const std::string& message,
             State state = State::MISSING_INPUT) {
    records.push_back(ExceptionRecord("CONFIGURATION", state, message, nullptr, field).to_dict());
  }

  // Runs a parser; any failure becomes "Invalid or missing {field}". Returns whether it passed.
  template <typename Parser>
  bool check(const std::string& field, Parser&& parser) {
    // The parsers passed in assign to a variable of the caller as their last step. When one
    // throws, that variable keeps its empty starting value, and later cross-field tests use this
    // or the returned flag to skip themselves.
    try {
      parser();
      return true;
    } catch (const std::bad_alloc&) {
      throw;  // running out of memory says nothing about the field
    } catch (...) {
      issue(field, "Invalid or missing " + field);
      return false;
    }
  }

  // The result of identifier is dropped; only whether it throws matters here.
  void check_identifier(const std::string& field, const Json& value) {
    check(field, [&] { identifier(value); });
  }

  void run(const Json& config);

 private:
  void entities(const Json& list);
};

// A failed test does not stop the run, so one pass reports problems across the whole
// configuration. Only a configuration that is no object ends it at once, since no field could be
// looked up.
void Validator::run(const Json& config) {
  if (!config.is_object()) {
    // Built directly instead of through issue, which needs a field name: this problem belongs to
    // the whole document, so its field is null.
    records.push_back(ExceptionRecord("CONFIGURATION", State::MISSING_INPUT,
                                      "Contract must be a JSON object", nullptr, nullptr)
                          .to_dict());
    return;
  }
  std::vector<std::string> unknown;
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (!CONTRACT_FIELDS.contains(it.key())) unknown.push_back(it.key());
  }
  // Sorting makes the order of these records independent of the order in which the object yields
  // its keys.
  std::sort(unknown.begin(), unknown.end());
  for (const auto& key : unknown)
    issue(key, "Unsupported contract setting: " + key, State::REVIEW_REQUIRED);

  check_identifier("contract_id", member(config, "contract_id"));
  std::optional<std::pair<std::string, std::string>> month;
  check("reporting_month", [&] { month = month_bounds(member(config, "reporting_month")); });

  // The version must be the text "1"; the number 1 is reported too.
  if (!is_text(member(config, "schema_version"), "1")) {
    issue("schema_version", "Expected contract schema_version 1", State::REVIEW_REQUIRED);
  }
  // blank_contract writes these same values, so a change here has to be made there as well, or new
  // contracts start out with issues.
  const std::pair<const char*, const char*> fixed[] = {
      {"clause_version", "OCT2022"}, {"currency", "USD"}, {"calculation_basis", "payments"}};
  for (const auto& [field, expected] : fixed) {
    if (!is_text(member(config, field), expected)) {
      issue(field, std::string("Phase 1 requires explicit ") + field + "=" + expected,
            State::REVIEW_REQUIRED);
    }
  }
  const Json& category = member(config, "category");
  // Stays null for an unsupported category, which also switches off the margin test below.
  // Otherwise it points into LIMITS, which outlives this call.
  const Decimal* limit = nullptr;
  if (category.is_string()) {
    const auto it = LIMITS.find(category.get_ref<const std::string&>());
    if (it != LIMITS.end()) limit = &it->second;
  }
  if (limit == nullptr)
    issue("category", "Unsupported or missing contract category", State::REVIEW_REQUIRED);

  if (!is_bool(member(config, "applicability_confirmed"), true)) {
    issue("applicability_confirmed",
          "Confirm that FAR 52.219-14 applies to your contract. If unsure, consult your "
          "contracting officer or "
          "compliance adviser; a supported calculation and official-form export remain blocked.",
          State::REVIEW_REQUIRED);
  }
  if (!is_bool(member(config, "prime_small_business_verified"), true)) {
    issue("prime_small_business_verified",
          "Confirm prime small-business status and provide supporting evidence.",
          State::REVIEW_REQUIRED);
  }
  for (const char* field : {"joint_venture", "nonmanufacturer", "mixed_contract"}) {
    if (!is_bool(member(config, field), false)) {
      issue(field,
            std::string("Phase 1 requires explicit ") + field +
                "=false; this scenario needs a separate rule adapter",
            State::REVIEW_REQUIRED);
    }
  }
  for (const char* field : {"applicability_evidence", "prime_status_evidence",
                            "prime_program_status", "contract_naics", "period_evidence"}) {
    check_identifier(field, member(config, field));
  }
  std::optional<Decimal> margin;
  check("warning_margin_percentage_points",
        [&] { margin = money(member(config, "warning_margin_percentage_points")); });
  // The limit is a fraction and the margin is in percentage points, hence the factor of 100. For
  // services, 0.50 becomes 50: a margin of 50 passes and 50.01 is a conflict. Without a parsed
  // margin or a known category there is nothing to compare.
  if (margin && limit && *margin > *limit * Decimal::from_int(100)) {
    issue("warning_margin_percentage_points", "Warning margin exceeds legal limit",
          State::CONFLICT);
  }

  const Json& period = member(config, "compliance_period");
  if (!period.is_object()) {
    issue("compliance_period", "Explicit compliance period required");
  } else {
    std::string start;
    std::string end;
    const bool start_ok =
        check("compliance_period.start", [&] { start = iso_date(member(period, "start")); });
    const bool end_ok =
        check("compliance_period.end", [&] { end = iso_date(member(period, "end")); });
    const Json& basis = member(period, "basis");
    if (!is_text(basis, "base") && !is_text(basis, "option") && !is_text(basis, "order")) {
      issue("compliance_period.basis", "Select base, option, or order from the contract");
    }
    // Dates written YYYY-MM-DD compare as text in date order. Both ends are inclusive and touching
    // the month is enough: a period from 2025-01-15 to 2025-03-01 still overlaps 2025-03. The test
    // waits for all three values to parse, so a bad date is reported once, under its own field.
    if (start_ok && end_ok && month &&
        (start > end || start > month->second || end < month->first)) {
      issue("compliance_period", "Reporting month and compliance period do not overlap",
            State::CONFLICT);
    }
  }

  const Json& profiles = member(config, "import_profiles");
  if (!profiles.is_object()) {
    issue("import_profiles", "Reusable import profiles are required");
  } else {
    // Only the presence of an object for each kind is tested; the settings inside a profile are
    // not examined here.
    for (const char* kind : {"payroll", "subcontractors"}) {
      if (!member(profiles, kind).is_object())
        issue(std::string("import_profiles.") + kind, "Import profile required");
    }
  }

  // Looked up with find so that an absent list is told apart from a wrong one: leaving out
  // entities gives no record, while null or any other non-array does.
  const auto found = config.find("entities");
  if (found == config.end()) return;
  if (!found->is_array()) {
    issue("entities", "Entities must be an array");
    return;
  }
  entities(*found);
}

// Both sets live across the whole list, so repeats are found between entities and not just within
// one. Field names carry the zero-based position: the second entity is "entities/1".
void Validator::entities(const Json& list) {
  std::set<std::string> ids;
  std::set<std::tuple<std::string, std::string, std::string>> alias_keys;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entity = list[i];
    const std::string prefix = "entities/" + std::to_string(i);
    if (!entity.is_object()) {
      issue(prefix, "Entity must be an object");
      continue;
    }
    for (const char* field : {"id", "name", "reporting_classification"}) {
      check_identifier(prefix + "/" + field, member(entity, field));
    }
    const Json& id = member(entity, "id");
    // The record goes to the later entity; the first holder of the ID is not marked. Any text ID
    // takes part, even one that check_identifier has just reported.
    if (id.is_string() && !ids.insert(id.get_ref<const std::string&>()).second) {
      issue(prefix, "Duplicate entity ID", State::CONFLICT);
    }
    const Json& kind = member(entity, "kind");
    if (!is_text(kind, "employee") && !is_text(kind, "subcontractor")) {
      issue(prefix + "/kind", "Entity kind must be employee or subcontractor");
    }
    const Json& active_from = member(entity, "active_from");
    const Json& active_to = member(entity, "active_to");
    check(prefix + "/active_from", [&] { iso_date(active_from); });
    // A null end leaves the activity interval open, whereas active_from must always be a date.
    if (!active_to.is_null()) check(prefix + "/active_to", [&] { iso_date(active_to); });
    // Equal dates pass, giving an interval of a single day.
    if (active_from.is_string() && active_to.is_string() &&
        active_from.get_ref<const std::string&>() > active_to.get_ref<const std::string&>()) {
      issue(prefix, "Entity activity interval is reversed", State::CONFLICT);
    }
    const auto aliases = entity.find("aliases");
    // The alias tests leave the loop body with continue, so a new test for entities belongs above
    // this point or it would be skipped for those without aliases.
    if (aliases == entity.end()) continue;
    if (!aliases->is_array()) {
      issue(prefix + "/aliases", "Aliases must be an array");
      continue;
    }
    for (const Json& alias : *aliases) {
      if (!alias.is_object()) {
        issue(prefix + "/aliases", "Alias must be an object");
        continue;
      }
      const Json& source_system = member(alias, "source_system");
      const Json& external_key = member(alias, "external_key");
      check_identifier(prefix + "/aliases/source_system", source_system);
      check_identifier(prefix + "/aliases/external_key", external_key);
      if (source_system.is_string() && external_key.is_string()) {
        // The kind takes part as written (its JSON text), so that any value keys exactly.
        auto key =
            std::make_tuple(kind.dump(-1, ' ', false, Json::error_handler_t::replace),
                            source_system.get<std::string>(), external_key.get<std::string>());
        // The entity's ID is not part of the key, so the same source system and external key clash
        // whether they repeat within one entity or across two of the same kind. An employee and a
        // subcontractor may share them. The replace handler keeps dump from throwing on text that
        // is not valid UTF-8.
        if (!alias_keys.insert(std::move(key)).second) {
          issue(prefix + "/aliases", "Duplicate or ambiguous alias", State::CONFLICT);
        }
      }
    }
  }
}

}  // namespace

Json validate_config(const Json& config) {
  // Declared outside the try block so that the records gathered before an exception are still
  // there for the handler to add to and for the return.
  Validator validator;
  try {
    validator.run(config);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Only resource exhaustion can land here; report it rather than lose the records so far.
    validator.records.push_back(
        ExceptionRecord("CONFIGURATION", State::MISSING_INPUT,
                        std::string("Configuration could not be validated: ") + e.what(), nullptr,
                        nullptr)
            .to_dict());
  }
  return validator.records;
}

// Leaves out what only the user can supply, such as the category and the confirmations, so
// validate_config still reports issues on the result until those are filled in.
Json blank_contract() {
  Json config = Json::object();
  config["schema_version"] = "1";
  config["clause_version"] = "OCT2022";
  config["currency"] = "USD";
  config["calculation_basis"] = "payments";
  config["entities"] = Json::array();
  config["government_payments"] = Json::array();
  config["coverage"] = Json::object();
  Json profiles = Json::object();
  for (const char* kind : {"payroll", "subcontractors"}) {
    Json profile = Json::object();
    profile["columns"] = Json::object();
    for (const ImportProfileField& field : IMPORT_PROFILE_FIELDS) {
      const std::string key(field.key);
      if (field.whole_number) {
        // value() throws when the text is no whole number, so each field marked whole_number in
        // IMPORT_PROFILE_FIELDS needs a default that parses as one.
        profile[key] = whole_number(field.default_text).value();
      } else {
        profile[key] = std::string(field.default_text);
      }
    }
    profiles[kind] = std::move(profile);
  }
  config["import_profiles"] = std::move(profiles);
  return config;
}

}  // namespace corvalen
