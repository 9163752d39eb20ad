// Small snapshot builders for the evaluation tests: a practice contract, imported rows in the form
// the source reader produces, and the snapshot around them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvalen::testing {

inline const std::string CONTRACT = "W91-26-C-0001";
inline const std::string CONFIG_FILE_ID(64, 'c');
inline const std::string PAYROLL_FILE_A = std::string(64, '1');
inline const std::string PAYROLL_FILE_B = std::string(64, '2');
inline const std::string SUB_FILE_A = std::string(64, 'a');
inline const std::string SUB_FILE_B = std::string(64, 'b');

// A coverage fact for one source kind.
Json coverage_fact(const std::string& start, const std::string& end);

// The practice contract: services, August 2026, compliance period 2025-10-01 to 2026-08-31,
// margin 5.00, receipts 60000.00 + 40000.00, one employee (PAY/1001 -> E-1) and one non-SSE
// vendor (AP/V100 -> V-1, verified 2025-10-01 to 2026-09-30), complete coverage.
Json practice_config();

// Payroll values in the profile's column order.
Json payroll_values(const std::string& record_id, const std::string& entity_key,
                    const std::string& date, const std::string& hours,
                    const std::string& labor_cost, const std::string& contract_id = CONTRACT);

// Subcontractor values in the profile's column order.
Json sub_values(const std::string& record_id, const std::string& entity_key,
                const std::string& date, const std::string& work_date, const std::string& hours,
                const std::string& amount_paid, const std::string& materials = "0.00",
                const std::string& further = "0.00", const std::string& contract_id = CONTRACT);

// One imported row: values, raw (headings "H:<field>"), formula fields and its SourceRef.
Json imported_row(const std::string& file_id, long long row, const Json& values,
                  const Json& formula_fields = Json::array(), const std::string& sheet = "CSV");

class SnapshotBuilder {
 public:
  explicit SnapshotBuilder(Json config = practice_config()) : config(std::move(config)) {}

  // Adds an import with the configuration's profile of that kind (or `profile` when given).
  SnapshotBuilder& add(const std::string& kind, const std::string& file_id, Json rows,
                       Json profile = nullptr);
  // The same with the rows written in braces. A braced list of one value would otherwise make
  // that value itself or an array of it, depending on the compiler.
  SnapshotBuilder& add(const std::string& kind, const std::string& file_id,
                       std::initializer_list<Json> rows, Json profile = nullptr) {
    return add(kind, file_id, Json(std::vector<Json>(rows)), std::move(profile));
  }
  SnapshotBuilder& add_failed(const std::string& kind, const std::string& file_id,
                              const std::string& error);

  // Identities derived from the configuration's entities, imports sorted by kind and file.
  Json build() const;

  Json config;
  Json configuration_exceptions = Json::array();
  std::vector<Json> imports;
};

// Shorthands over a package.
const Json& summary_of(const Json& package);
const Json& reconciliation_of(const Json& package);
// The dispositions' (status, reason) pairs, in order.
std::vector<std::pair<std::string, std::string>> outcomes(const Json& package);
// The exceptions' codes, in package order.
std::vector<std::string> codes(const Json& package);

}  // namespace corvalen::testing
