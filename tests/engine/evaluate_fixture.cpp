// Snapshot builders shared by the evaluation tests.
#include "engine/evaluate_fixture.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/text.h"

namespace corvalen::testing {

// The fact is always marked complete, so a test about incomplete coverage has to change the
// returned object.
Json coverage_fact(const std::string& start, const std::string& end) {
  return Json{{"start", start}, {"end", end}, {"complete", true}, {"evidence", "recon-2026-08"}};
}

// Builds a fresh object on each call, so a test can change its copy without affecting others.
// Amounts and dates are strings, which keeps "60000.00" exactly as written.
Json practice_config() {
  Json config = {
      {"schema_version", "1"},
      {"clause_version", "OCT2022"},
      {"currency", "USD"},
      {"calculation_basis", "payments"},
      {"contract_id", CONTRACT},
      {"reporting_month", "2026-08"},
      {"category", "services"},
      {"contract_naics", "541512"},
      {"prime_program_status", "small_business"},
      {"applicability_confirmed", true},
      {"applicability_evidence", "CO-letter-1"},
      {"prime_small_business_verified", true},
      {"prime_status_evidence", "SAM-2026"},
      {"joint_venture", false},
      {"nonmanufacturer", false},
      {"mixed_contract", false},
      {"compliance_period", {{"start", "2025-10-01"}, {"end", "2026-08-31"}, {"basis", "base"}}},
      {"period_evidence", "contract-section-F"},
      {"warning_margin_percentage_points", "5.00"},
  };
  config["entities"] = Json::array();
  // active_to is null here and left out for V-1, so code that reads the entities meets both forms.
  // The extra braces around the alias make a list holding one object.
  config["entities"].push_back(
      {{"id", "E-1"},
       {"name", "Avery Stone"},
       {"kind", "employee"},
       {"reporting_classification", "Analyst"},
       {"active_from", "2025-01-01"},
       {"active_to", nullptr},
       {"aliases", {{{"source_system", "PAY"}, {"external_key", "1001"}}}}});
  // The verification runs to 2026-09-30, past the end of the compliance period on 2026-08-31, so
  // it covers the whole period.
  config["entities"].push_back({{"id", "V-1"},
                                {"name", "Northwind Services"},
                                {"kind", "subcontractor"},
                                {"reporting_classification", "Subcontractor"},
                                {"active_from", "2025-01-01"},
                                {"aliases", {{{"source_system", "AP"}, {"external_key", "V100"}}}},
                                {"sse_verification",
                                 {{"status", "VERIFIED_NON_SSE"},
                                  {"valid_from", "2025-10-01"},
                                  {"valid_to", "2026-09-30"},
                                  {"evidence", "vendor-cert-1"},
                                  {"verified_by", "compliance-officer"}}}});
  // The two receipts add up to 100000.00 with no materials. Both dates lie in the compliance
  // period, but only the second, 2026-08-14, lies in the reporting month.
  config["government_payments"] = Json::array();
  config["government_payments"].push_back({{"id", "R-1"},
                                           {"contract_id", CONTRACT},
                                           {"date", "2026-03-15"},
                                           {"amount", "60000.00"},
                                           {"materials", "0"},
                                           {"evidence", "treasury-1"}});
  config["government_payments"].push_back({{"id", "R-2"},
                                           {"contract_id", CONTRACT},
                                           {"date", "2026-08-14"},
                                           {"amount", "40000.00"},
                                           {"materials", "0"},
                                           {"evidence", "treasury-2"}});
  // Payroll coverage spans just the reporting month, while the other two kinds span the whole
  // compliance period.
  config["coverage"] = {{"payroll", coverage_fact("2026-08-01", "2026-08-31")},
                        {"subcontractors", coverage_fact("2025-10-01", "2026-08-31")},
                        {"government_payments", coverage_fact("2025-10-01", "2026-08-31")}};
  Json payroll_columns = Json::object();
  // Maps each field to its heading, for example hours to "H:hours". imported_row builds its raw
  // keys with the same prefix, so the two must change together.
  for (const char* f : {"record_id", "entity_key", "contract_id", "date", "hours", "labor_cost"}) {
    payroll_columns[f] = std::string("H:") + f;
  }
  Json sub_columns = Json::object();
  for (const char* f : {"record_id", "entity_key", "contract_id", "date", "work_date", "hours",
                        "amount_paid", "materials", "further_subcontracted"}) {
    sub_columns[f] = std::string("H:") + f;
  }
  // The source systems have to match those in the entities' aliases: a payroll row with key 1001
  // leads to E-1 through PAY, and a subcontractor row with key V100 leads to V-1 through AP.
  config["import_profiles"] = {{"payroll",
                                {{"columns", payroll_columns},
                                 {"source_system", "PAY"},
                                 {"header_row", 1},
                                 {"date_format", "%Y-%m-%d"},
                                 {"delimiter", ","}}},
                               {"subcontractors",
                                {{"columns", sub_columns},
                                 {"source_system", "AP"},
                                 {"header_row", 1},
                                 {"date_format", "%Y-%m-%d"},
                                 {"delimiter", ","}}}};
  return config;
}

// Hours and cost are stored as the text passed in, without parsing, so a test can also supply
// malformed numbers.
Json payroll_values(const std::string& record_id, const std::string& entity_key,
                    const std::string& date, const std::string& hours,
                    const std::string& labor_cost, const std::string& contract_id) {
  Json values = Json::object();
  values["record_id"] = record_id;
  values["entity_key"] = entity_key;
  values["contract_id"] = contract_id;
  values["date"] = date;
  values["hours"] = hours;
  values["labor_cost"] = labor_cost;
  return values;
}

// Subcontractor rows carry a work_date beside the date, and the two can be set apart to place the
// work and the payment in different months. The amounts stay as text here too.
Json sub_values(const std::string& record_id, const std::string& entity_key,
                const std::string& date, const std::string& work_date, const std::string& hours,
                const std::string& amount_paid, const std::string& materials,
                const std::string& further, const std::string& contract_id) {
  Json values = Json::object();
  values["record_id"] = record_id;
  values["entity_key"] = entity_key;
  values["contract_id"] = contract_id;
  values["date"] = date;
  values["work_date"] = work_date;
  values["hours"] = hours;
  values["amount_paid"] = amount_paid;
  values["materials"] = materials;
  values["further_subcontracted"] = further;
  return values;
}

// Derives the raw cells and the column letters from the values alone, so a field left out of the
// values is missing from all three objects.
Json imported_row(const std::string& file_id, long long row, const Json& values,
                  const Json& formula_fields, const std::string& sheet) {
  Json raw = Json::object();
  Json columns = Json::object();
  std::size_t column = 0;
  for (const auto& [field, value] : values.items()) {
    raw["H:" + field] = value;
    // The index goes up by one per field in the order in which the values are iterated, so the six
    // payroll fields take indexes 0 to 5.
    columns[field] = column_letters(column++);
  }
  return Json{
      {"values", values},
      {"raw", raw},
      {"formula_fields", formula_fields},
      {"source", {{"file_id", file_id}, {"sheet", sheet}, {"row", row}, {"columns", columns}}}};
}

SnapshotBuilder& SnapshotBuilder::add(const std::string& kind, const std::string& file_id,
                                      Json rows, Json profile) {
  // Without a profile of its own, the import takes the configuration's profile as it stands at
  // this moment. Later changes to the configuration do not reach imports already added, so edit
  // the profile first.
  if (profile.is_null()) profile = config["import_profiles"][kind];
  imports.push_back(
      Json{{"kind", kind}, {"file_id", file_id}, {"profile", profile}, {"rows", std::move(rows)}});
  return *this;
}

// Records an import that could not be read: no rows, and an error entry that add() never writes.
// That entry is what tells it apart from an import that is merely empty.
SnapshotBuilder& SnapshotBuilder::add_failed(const std::string& kind, const std::string& file_id,
                                             const std::string& error) {
  imports.push_back(Json{{"kind", kind},
                         {"file_id", file_id},
                         {"profile", config["import_profiles"][kind]},
                         {"rows", Json::array()},
                         {"error", error}});
  return *this;
}

// Works on copies, so the builder stays as it was and can be extended and built again.
// Configuration, exceptions and imports are read at the time of the call.
Json SnapshotBuilder::build() const {
  // Identity and import lists as the archive would hold them: sorted, complete.
  std::vector<Json> entities;
  std::vector<Json> aliases;
  // A configuration without entities is allowed and gives two empty identity lists.
  if (config.contains("entities")) {
    for (const Json& entity : config["entities"]) {
      entities.push_back(entity);
      // An entity without aliases has already been listed above, so it still counts as an
      // identity.
      if (!entity.contains("aliases")) continue;
      for (const Json& alias : entity["aliases"]) {
        // Each alias is lifted out of its entity and takes along the owner's kind and id: AP/V100
        // becomes subcontractor, AP, V100, V-1.
        aliases.push_back({{"kind", entity["kind"]},
                           {"source_system", alias["source_system"]},
                           {"external_key", alias["external_key"]},
                           {"entity_id", entity["id"]}});
      }
    }
  }
  // Ids are compared as text, so "E-10" comes before "E-2".
  std::sort(entities.begin(), entities.end(), [](const Json& a, const Json& b) {
    return a["id"].get<std::string>() < b["id"].get<std::string>();
  });
  std::sort(aliases.begin(), aliases.end(), [](const Json& a, const Json& b) {
    const auto key = [](const Json& x) {
      // The kind is compared first, so an employee alias from PAY precedes a subcontractor alias
      // from AP, although "AP" sorts before "PAY".
      return std::make_tuple(x["kind"].get<std::string>(), x["source_system"].get<std::string>(),
                             x["external_key"].get<std::string>());
    };
    return key(a) < key(b);
  });
  // A copy is needed because build() is const and the elements are moved out further down.
  std::vector<Json> sorted = imports;
  // The stable sort keeps imports with the same kind and file in the order they were added, which
  // matters when a test adds one file twice.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
    return std::make_pair(a["kind"].get<std::string>(), a["file_id"].get<std::string>()) <
           std::make_pair(b["kind"].get<std::string>(), b["file_id"].get<std::string>());
  });
  Json sources = Json::array();
  // The contract comes first, whatever the imports are, so the list holds one entry more than
  // there are imports.
  sources.push_back({{"name", "contract.json"},
                     {"kind", "contract"},
                     {"file_id", CONFIG_FILE_ID},
                     {"imported_at", "2026-09-01T10:00:00.000000+00:00"}});
  // This loop has to run before the imports are moved into the snapshot, since it still reads
  // their kind and file id.
  for (const Json& import : sorted) {
    // The name comes from the kind alone, so two payroll files are both called payroll.csv and
    // differ only in their file_id.
    sources.push_back({{"name", import["kind"].get<std::string>() + ".csv"},
                       {"kind", import["kind"]},
                       {"file_id", import["file_id"]},
                       {"imported_at", "2026-09-01T10:00:00.000000+00:00"}});
  }
  Json import_list = Json::array();
  for (Json& import : sorted) import_list.push_back(std::move(import));
  Json snapshot = Json::object();
  snapshot["config"] = config;
  snapshot["config_file_id"] = CONFIG_FILE_ID;
  // Passed through as the test set it. The builder does not check the configuration, so a faulty
  // one brings no exceptions along by itself.
  snapshot["configuration_exceptions"] = configuration_exceptions;
  snapshot["identities"] = {{"entities", entities}, {"aliases", aliases}};
  snapshot["imports"] = std::move(import_list);
  snapshot["sources"] = std::move(sources);
  snapshot["engine_fingerprint"] = "engine-test-build";
  snapshot["runtime"] = {{"compiler", "test"}};
  // Any stable identifier will do here; hashing a large snapshot's text would slow the tests.
  snapshot["run_id"] = digest(canonical(config) + std::to_string(imports.size()));
  return snapshot;
}

// Returns a reference into the package, so the package has to outlive the result; do not pass a
// temporary and keep what comes back.
const Json& summary_of(const Json& package) { return package.at("compliance_summary"); }

// The same lifetime rule holds here: the reference points two levels down into the caller's
// package.
const Json& reconciliation_of(const Json& package) {
  return package.at("monthly_report").at("reconciliation");
}

std::vector<std::pair<std::string, std::string>> outcomes(const Json& package) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const Json& d : reconciliation_of(package).at("dispositions")) {
    // A null reason becomes an empty string, so a row without one is compared as its status and
    // "".
    result.emplace_back(d.at("status").get<std::string>(),
                        d.at("reason").is_null() ? "" : d.at("reason").get<std::string>());
  }
  return result;
}

// Repeated codes are kept, so a test sees how often an exception was raised as well as which ones.
std::vector<std::string> codes(const Json& package) {
  std::vector<std::string> result;
  for (const Json& e : package.at("exceptions")) result.push_back(e.at("code").get<std::string>());
  return result;
}

}  // namespace corvalen::testing
