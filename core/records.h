// The records of which a report is made, with their serialised forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvalen {

enum class State {
  VERIFIED,
  MISSING_INPUT,
  UNKNOWN_ENTITY,
  UNVERIFIED_SSE,
  CONFLICT,
  REVIEW_REQUIRED,
  COMPLIANT,
  APPROACHING_LIMIT,
  NONCOMPLIANT,
};

// The stored text of a state ("MISSING INPUT").
std::string_view state_text(State state);

// One physical source row: {"file_id", "sheet", "row", "columns"}.
struct SourceRef {
  std::string file_id;
  std::string sheet;
  long long row = 0;
  Json columns = Json::object();  // normalized field -> column letters

  Json to_dict() const;
};

struct ExceptionRecord {
  std::string code;
  std::string state;  // a state text
  std::string message;
  bool blocking = true;
  Json source = nullptr;  // SourceRef object, {"file_id"}, {"file_id", "json_pointer"} or null
  Json field = nullptr;   // text or null

  ExceptionRecord() = default;
  ExceptionRecord(std::string code, State state, std::string message, Json source = nullptr,
                  Json field = nullptr, bool blocking = true);

  // The six fields plus "exception_id", the digest of the six fields.
  Json to_dict() const;
};

struct LedgerRow {
  std::string record_id;
  std::string kind;
  std::string source_system;
  std::string contract_id;
  std::string date;
  std::string work_date;
  std::string entity_id;
  std::string hours;
  Json labor_cost = nullptr;
  Json amount_paid = nullptr;
  Json materials = nullptr;
  Json further_subcontracted = nullptr;
  std::string classification;
  std::string counted_non_sse = "0.00";
  bool compliance_included = false;
  Json sources = Json::array();
  Json sse_status = nullptr;

  // The seventeen keys.
  Json to_dict() const;
  // The same, moving the row's texts (the row is spent afterwards).
  Json into_dict() &&;
};

// canonical() of the row's serialised form without "sources", written directly: the input of the
// row signature that tells identical copies of a record from conflicting ones.
std::string ledger_signature_text(const LedgerRow &row);

struct MonthlyReport {
  Json contract_id = nullptr;
  Json reporting_period = Json::object();
  Json workforce_totals = Json::object();
  Json monthly_ledger = Json::array();
  Json compliance_ledger = Json::array();
  Json reconciliation = Json::object();
  Json compliance = Json::object();
  Json exceptions = Json::array();
  Json audit = Json::object();
  Json certification = default_certification();

  static Json default_certification();
  // The eleven keys, "schema_version" "1" first.
  Json to_dict() const;
  // The same, moving the members (the report is spent afterwards).
  Json into_dict() &&;
};

}  // namespace corvalen
