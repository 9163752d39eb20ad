// Benchmark of build_package over a snapshot of 100,000 payroll and 100,000 subcontractor rows:
// prints the time of each evaluation and the process's peak memory.
#include "engine/evaluate.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "core/records.h"
#include "core/text.h"
#include "engine/source.h"
#include "support/sources.h"

namespace {

using corvalen::Json;

constexpr int ROWS = 100000;
// Rows are spread over the employees and vendors by remainder, and the same numbers build the
// external keys in the identities and in the rows. Both sides must use the same count and key
// formula, or rows would name keys that no alias holds.
constexpr int EMPLOYEES = 60;
constexpr int VENDORS = 25;
const std::string CONTRACT = "W91-26-C-0001";

// User and system time of all the process's threads together, so over a parallel stretch it can
// grow faster than wall time.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The peak in KiB on Linux. It never falls during the process, so figures printed for the second
// snapshot still include the peak of the first.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Pads to the two digits that the ISO dates and the cents need: 7 gives "07", 31 gives "31". It
// expects 0 to 99.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Each field is mapped to the heading "Col " plus its name, the same heading imported() uses as
// the key in "raw"; the two must change together. The header sits in row 1, which is why data rows
// are numbered from 2.
Json profile(const char* system, const std::vector<std::string>& fields) {
  Json columns = Json::object();
  for (const auto& f : fields) columns[f] = "Col " + f;
  return Json{{"columns", columns},
              {"source_system", system},
              {"header_row", 1},
              {"date_format", "%Y-%m-%d"},
              {"delimiter", ","}};
}

Json coverage(const std::string& start) {
  return Json{{"start", start}, {"end", "2026-08-31"}, {"complete", true}, {"evidence", "recon"}};
}

// Builds one row in its imported form without parsing anything. fields and texts run in parallel,
// and texts must be at least as long as fields because it is indexed by the field's position.
// Numbers stay text here, as in "7.25".
Json imported(const std::string& file_id, int row, const std::vector<std::string>& fields,
              const std::vector<std::string>& texts) {
  Json values = Json::object();
  Json raw = Json::object();
  Json columns = Json::object();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    values[fields[i]] = texts[i];
    raw["Col " + fields[i]] = texts[i];
    columns[fields[i]] = corvalen::column_letters(i);
  }
  return Json{
      {"values", values},
      {"raw", raw},
      {"formula_fields", Json::array()},
      {"source", {{"file_id", file_id}, {"sheet", "CSV"}, {"row", row}, {"columns", columns}}}};
}

// Everything is computed from loop indices, with no random input, so each call yields the same
// snapshot. Entities come first, because the aliases and the configuration are built from them,
// and the configuration precedes the imports, which copy its profiles.
Json make_snapshot() {
  const std::vector<std::string> payroll_fields = {"record_id", "entity_key", "contract_id",
                                                   "date",      "hours",      "labor_cost"};
  const std::vector<std::string> sub_fields = {
      "record_id",   "entity_key", "contract_id",          "date", "work_date", "hours",
      "amount_paid", "materials",  "further_subcontracted"};
  Json entities = Json::array();
  Json aliases = Json::array();
  // Employee 59 gets id E-1059 and key 5059. The four-digit numbers, and E- before V-, leave the
  // entities already in id order, which generated_snapshot has to sort for.
  for (int i = 0; i < EMPLOYEES; ++i) {
    const std::string id = "E-" + std::to_string(1000 + i);
    entities.push_back(
        {{"id", id},
         {"name", "Employee " + id},
         {"kind", "employee"},
         {"reporting_classification", i % 2 ? "Engineer" : "Analyst"},
         {"active_from", "2024-01-01"},
         {"active_to", nullptr},
         {"aliases",
          {{{"source_system", "PAYROLL"}, {"external_key", std::to_string(5000 + i)}}}}});
  }
  for (int i = 0; i < VENDORS; ++i) {
    const std::string id = "V-" + std::to_string(1000 + i);
    // Indices divisible by 3 are VERIFIED_SSE: 0, 3 and so on up to 24, which makes 9 of the 25
    // vendors, and 16 are non-SSE. The validity dates span all the payment dates generated below.
    Json verification = {{"status", i % 3 ? "VERIFIED_NON_SSE" : "VERIFIED_SSE"},
                         {"valid_from", "2025-01-01"},
                         {"valid_to", "2027-12-31"},
                         {"evidence", "cert-" + id},
                         {"verified_by", "officer"},
                         {"assigned_naics", "541512"},
                         {"program_status", "small_business"},
                         {"first_tier", true},
                         {"small_under_assigned_naics", true},
                         {"size_evidence", "size-" + id}};
    entities.push_back(
        {{"id", id},
         {"name", "Vendor " + id},
         {"kind", "subcontractor"},
         {"reporting_classification", "Subcontractor"},
         {"active_from", "2024-01-01"},
         {"aliases", {{{"source_system", "AP"}, {"external_key", "VEND" + std::to_string(i)}}}},
         {"sse_verification", verification}});
  }
  // Reading only the first alias is enough here because each entity above was given exactly one.
  for (const Json& e : entities) {
    aliases.push_back({{"kind", e["kind"]},
                       {"source_system", e["aliases"][0]["source_system"]},
                       {"external_key", e["aliases"][0]["external_key"]},
                       {"entity_id", e["id"]}});
  }
  // The order is by kind, then source system, then key, compared as text, so VEND10 comes before
  // VEND2. generated_snapshot sorts its aliases the same way.
  std::sort(aliases.begin(), aliases.end(), [](const Json& a, const Json& b) {
    return std::make_tuple(a["kind"].get<std::string>(), a["source_system"].get<std::string>(),
                           a["external_key"].get<std::string>()) <
           std::make_tuple(b["kind"].get<std::string>(), b["source_system"].get<std::string>(),
                           b["external_key"].get<std::string>());
  });

  // The single government payment exceeds all subcontractor payments together: 100,000 rows
  // averaging 1,249.50 come to 124,950,000. Payroll coverage starts with the reporting month,
  // while the other two start with the compliance period, matching the dates the rows are given.
  Json config = {
      {"schema_version", "1"},
      {"clause_version", "OCT2022"},
      {"currency", "USD"},
      {"calculation_basis", "payments"},
      {"contract_id", CONTRACT},
      {"reporting_month", "2026-08"},
      {"category", "general_construction"},
      {"contract_naics", "236220"},
      {"prime_program_status", "small_business"},
      {"applicability_confirmed", true},
      {"applicability_evidence", "co-letter"},
      {"prime_small_business_verified", true},
      {"prime_status_evidence", "sam"},
      {"joint_venture", false},
      {"nonmanufacturer", false},
      {"mixed_contract", false},
      {"compliance_period", {{"start", "2025-10-01"}, {"end", "2026-08-31"}, {"basis", "base"}}},
      {"period_evidence", "section-f"},
      {"warning_margin_percentage_points", "5.00"},
      {"entities", entities},
      {"government_payments",
       {{{"id", "R-1"},
         {"contract_id", CONTRACT},
         {"date", "2026-06-30"},
         {"amount", "900000000.00"},
         {"materials", "20000000.00"},
         {"materials_evidence", "bom"},
         {"evidence", "treasury"}}}},
      {"coverage",
       {{"payroll", coverage("2026-08-01")},
        {"subcontractors", coverage("2025-10-01")},
        {"government_payments", coverage("2025-10-01")}}},
      {"import_profiles",
       {{"payroll", profile("PAYROLL", payroll_fields)},
        {"subcontractors", profile("AP", sub_fields)}}},
  };

  // Each id is used both in the rows' "source" and in their import entry, so the two must stay
  // distinct for a row to point to one import.
  const std::string payroll_file(64, '1');
  const std::string sub_file(64, '2');
  Json payroll_rows = Json::array();
  Json sub_rows = Json::array();
  for (int i = 0; i < ROWS; ++i) {
    // August has 31 days, so every remainder gives a real date: i = 30 falls on the 31st and i =
    // 31 on the 1st again.
    const std::string day = "2026-08-" + two_digits(1 + i % 31);
    // Record ids are unique, as the index is added to 100000. For i = 305 the row is 307, the key
    // 5005, the hours 7.25 and the labor cost 205.05.
    payroll_rows.push_back(imported(
        payroll_file, i + 2, payroll_fields,
        {"PR-" + std::to_string(100000 + i), std::to_string(5000 + i % EMPLOYEES), CONTRACT, day,
         i % 4 ? "8" : "7.25", std::to_string(200 + i % 300) + "." + two_digits(i % 100)}));
    const int month = 1 + i % 11;  // October 2025 through August 2026
    // Months 1 to 3 become October to December 2025, and 4 to 11 become January to August 2026: 3
    // gives 2025-12 and 4 gives 2026-01. Days stop at 28 so that February dates stay valid.
    const std::string paid =
        (month <= 3 ? "2025-" + two_digits(month + 9) : "2026-" + two_digits(month - 3)) + "-" +
        two_digits(1 + i % 28);
    sub_rows.push_back(imported(
        sub_file, i + 2, sub_fields,
        {"AP-" + std::to_string(100000 + i), "VEND" + std::to_string(i % VENDORS), CONTRACT, paid,
         paid, "1.5", std::to_string(1000 + i % 500) + ".00", "100.00", "50.00"}));
  }
  // The row arrays are moved, not copied, since a second copy of 200,000 rows would raise the peak
  // memory that main prints. Both arrays must not be read after this.
  Json imports = Json::array({
      {{"kind", "payroll"},
       {"file_id", payroll_file},
       {"profile", config["import_profiles"]["payroll"]},
       {"rows", std::move(payroll_rows)}},
      {{"kind", "subcontractors"},
       {"file_id", sub_file},
       {"profile", config["import_profiles"]["subcontractors"]},
       {"rows", std::move(sub_rows)}},
  });
  Json snapshot = {
      {"config", config},
      {"config_file_id", std::string(64, 'c')},
      {"configuration_exceptions", Json::array()},
      {"identities", {{"entities", entities}, {"aliases", aliases}}},
      {"imports", std::move(imports)},
      {"sources", Json::array()},
      {"engine_fingerprint", "bench"},
      {"runtime", Json::object()},
  };
  snapshot["run_id"] = std::string(64, 'f');
  return snapshot;
}

// The same shape of snapshot over the shared generated CSV sources, imported by read_source.
Json generated_snapshot() {
  const Json config = corvalen::bench::contract_config();
  const std::string payroll = corvalen::bench::payroll_csv();
  const std::string subs = corvalen::bench::subcontractors_csv();
  const Json& profiles = config["import_profiles"];
  Json imports = Json::array();
  // The file id is the digest of the very bytes that read_source parses. Payroll is pushed first,
  // and main relies on that position when it prints the row counts.
  imports.push_back(
      {{"kind", "payroll"},
       {"file_id", corvalen::digest(payroll)},
       {"profile", profiles["payroll"]},
       {"rows", corvalen::read_source("payroll.csv", payroll, profiles["payroll"], "payroll")}});
  imports.push_back(
      {{"kind", "subcontractors"},
       {"file_id", corvalen::digest(subs)},
       {"profile", profiles["subcontractors"]},
       {"rows", corvalen::read_source("payments.csv", subs, profiles["subcontractors"],
                                      "subcontractors")}});
  // This is a copy, so sorting it leaves the order inside config untouched. A configuration
  // without entities gives an empty list.
  Json entities = config.value("entities", Json::array());
  std::sort(entities.begin(), entities.end(), [](const Json& a, const Json& b) {
    return a["id"].get<std::string>() < b["id"].get<std::string>();
  });
  Json aliases = Json::array();
  for (const Json& e : entities) {
    // All aliases of an entity are taken, so one with several yields several entries, and one with
    // none yields nothing.
    for (const Json& alias : e.value("aliases", Json::array())) {
      aliases.push_back({{"kind", e["kind"]},
                         {"source_system", alias["source_system"]},
                         {"external_key", alias["external_key"]},
                         {"entity_id", e["id"]}});
    }
  }
  std::sort(aliases.begin(), aliases.end(), [](const Json& a, const Json& b) {
    return std::make_tuple(a["kind"].get<std::string>(), a["source_system"].get<std::string>(),
                           a["external_key"].get<std::string>()) <
           std::make_tuple(b["kind"].get<std::string>(), b["source_system"].get<std::string>(),
                           b["external_key"].get<std::string>());
  });
  // The configuration's digest and its exceptions are computed from the configuration itself,
  // where make_snapshot sets a fixed id and an empty list.
  Json snapshot = {
      {"config", config},
      {"config_file_id", corvalen::digest(config)},
      {"configuration_exceptions", corvalen::validate_config(config)},
      {"identities", {{"entities", entities}, {"aliases", aliases}}},
      {"imports", std::move(imports)},
      {"sources", Json::array()},
      {"engine_fingerprint", "bench"},
      {"runtime", Json::object()},
  };
  snapshot["run_id"] = std::string(64, 'f');
  return snapshot;
}

// All runs evaluate the same const snapshot. The package is destroyed at the end of each pass,
// after both clocks have been read, so freeing it is left out of the times and one run's package
// is gone before the next is built.
void measure(const char* name, const Json& snapshot, int runs) {
  using clock = std::chrono::steady_clock;
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double cpu = cpu_seconds();
    const auto start = clock::now();
    Json package = corvalen::build_package(snapshot);
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    best = std::min(best, seconds);
    // The percentage may be something other than a string, in which case "null" is printed;
    // calling get<std::string>() on it would throw. The temporary strings behind c_str() live
    // until printf returns.
    const Json& summary = package["compliance_summary"];
    std::printf(
        "%s run %d: %.3f s wall, %.3f s CPU (status %s, percentage %s, exceptions %zu, ledger "
        "%zu)\n",
        name, run + 1, seconds, cpu_seconds() - cpu, summary["status"].get<std::string>().c_str(),
        summary["percentage"].is_string() ? summary["percentage"].get<std::string>().c_str()
                                          : "null",
        package["exceptions"].size(), package["monthly_report"]["monthly_ledger"].size());
  }
  std::printf("%s best: %.3f s; peak RSS %.1f MiB\n", name, best, peak_kib() / 1024.0);
}

}  // namespace

int main() {
  {
    // The block frees this snapshot before the generated one is built, so the two are not held in
    // memory together.
    const Json snapshot = make_snapshot();
    std::printf("direct snapshot: %d payroll + %d subcontractor rows, peak RSS %.1f MiB\n", ROWS,
                ROWS, peak_kib() / 1024.0);
    measure("build_package (direct rows)", snapshot, 3);
  }
  {
    const Json snapshot = generated_snapshot();
    std::printf("generated CSV sources read by read_source: %zu + %zu rows\n",
                snapshot["imports"][0]["rows"].size(), snapshot["imports"][1]["rows"].size());
    measure("build_package (generated sources)", snapshot, 3);
  }
  return 0;
}
