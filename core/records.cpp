// The report records and their serialised forms; an exception's identifier is the digest of its
// six fields, so equal content always gives the same identifier.
#include "core/records.h"

#include <utility>

namespace corvalen {

std::string_view state_text(State state) {
  switch (state) {
    case State::VERIFIED: return "VERIFIED";
    case State::MISSING_INPUT: return "MISSING INPUT";
    case State::UNKNOWN_ENTITY: return "UNKNOWN ENTITY";
    case State::UNVERIFIED_SSE: return "UNVERIFIED SUBCONTRACTOR STATUS";
    case State::CONFLICT: return "CONFLICT";
    case State::REVIEW_REQUIRED: return "REVIEW REQUIRED";
    case State::COMPLIANT: return "COMPLIANT";
    case State::APPROACHING_LIMIT: return "APPROACHING LIMIT";
    case State::NONCOMPLIANT: return "NONCOMPLIANT";
  }
  return "REVIEW REQUIRED";
}

Json SourceRef::to_dict() const {
  Json out = Json::object();
  out["file_id"] = file_id;
  out["sheet"] = sheet;
  out["row"] = row;
  out["columns"] = columns;
  return out;
}

ExceptionRecord::ExceptionRecord(std::string code_, State state_, std::string message_, Json source_,
                                 Json field_, bool blocking_)
    : code(std::move(code_)),
      state(state_text(state_)),
      message(std::move(message_)),
      blocking(blocking_),
      source(std::move(source_)),
      field(std::move(field_)) {}

Json ExceptionRecord::to_dict() const {
  Json out = Json::object();
  out["code"] = code;
  out["state"] = state;
  out["message"] = message;
  out["blocking"] = blocking;
  out["source"] = source;
  out["field"] = field;
  const std::string id = digest(out);
  out["exception_id"] = id;
  return out;
}

Json LedgerRow::to_dict() const {
  Json out = Json::object();
  out["record_id"] = record_id;
  out["kind"] = kind;
  out["source_system"] = source_system;
  out["contract_id"] = contract_id;
  out["date"] = date;
  out["work_date"] = work_date;
  out["entity_id"] = entity_id;
  out["hours"] = hours;
  out["labor_cost"] = labor_cost;
  out["amount_paid"] = amount_paid;
  out["materials"] = materials;
  out["further_subcontracted"] = further_subcontracted;
  out["classification"] = classification;
  out["counted_non_sse"] = counted_non_sse;
  out["compliance_included"] = compliance_included;
  out["sources"] = sources;
  out["sse_status"] = sse_status;
  return out;
}

Json MonthlyReport::default_certification() {
  Json out = Json::object();
  out["signed"] = false;
  out["status"] = "PREPARED ONLY";
  out["responsible_party"] = "Customer authorized officer";
  return out;
}

Json MonthlyReport::to_dict() const {
  Json out = Json::object();
  out["schema_version"] = "1";
  out["contract_id"] = contract_id;
  out["reporting_period"] = reporting_period;
  out["workforce_totals"] = workforce_totals;
  out["monthly_ledger"] = monthly_ledger;
  out["compliance_ledger"] = compliance_ledger;
  out["reconciliation"] = reconciliation;
  out["compliance"] = compliance;
  out["exceptions"] = exceptions;
  out["audit"] = audit;
  out["certification"] = certification;
  return out;
}

}  // namespace corvalen
