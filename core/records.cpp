// The report records and their serialised forms; an exception's identifier is the digest of its
// six fields, so equal content always gives the same identifier.
#include "core/records.h"

#include <string_view>
#include <utility>

namespace corvalen {

// Turns the in-memory records into ordered JSON objects, and a ledger row also into signature
// text. Ledger rows and reports have a consuming conversion, into_dict, and a const one that
// converts a copy, so both give the same members. An ExceptionRecord built from a State stores its
// text at once, so serialising it needs no enum. The signature has to equal what canonical()
// writes for the row without its sources, so a change to the row's members must be made in both
// conversions.
std::string_view state_text(State state) {
  switch (state) {
    case State::VERIFIED:
      return "VERIFIED";
    case State::MISSING_INPUT:
      return "MISSING INPUT";
    case State::UNKNOWN_ENTITY:
      return "UNKNOWN ENTITY";
    case State::UNVERIFIED_SSE:
      return "UNVERIFIED SUBCONTRACTOR STATUS";
    case State::CONFLICT:
      return "CONFLICT";
    case State::REVIEW_REQUIRED:
      return "REVIEW REQUIRED";
    case State::COMPLIANT:
      return "COMPLIANT";
    case State::APPROACHING_LIMIT:
      return "APPROACHING LIMIT";
    case State::NONCOMPLIANT:
      return "NONCOMPLIANT";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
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

ExceptionRecord::ExceptionRecord(std::string code_, State state_, std::string message_,
                                 Json source_, Json field_, bool blocking_)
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
  // Taken before exception_id is added, so the identifier does not cover itself. The digest is of
  // canonical text with sorted keys, so the order of the assignments above does not matter, but a
  // reworded message gives a new identifier.
  const std::string id = digest(out);
  out["exception_id"] = id;
  return out;
}

// The temporary copy is what the rvalue-only into_dict() consumes; this row stays intact, at the
// cost of duplicating its sources.
Json LedgerRow::to_dict() const { return LedgerRow(*this).into_dict(); }

Json LedgerRow::into_dict() && {
  // append_member does not look for an existing key, so the keys below must be distinct. The
  // capacity equals the number of calls and has to follow when a member is added.
  Json out = object_with_capacity(17);
  append_member(out, "record_id", std::move(record_id));
  append_member(out, "kind", std::move(kind));
  append_member(out, "source_system", std::move(source_system));
  append_member(out, "contract_id", std::move(contract_id));
  append_member(out, "date", std::move(date));
  append_member(out, "work_date", std::move(work_date));
  append_member(out, "entity_id", std::move(entity_id));
  append_member(out, "hours", std::move(hours));
  append_member(out, "labor_cost", std::move(labor_cost));
  append_member(out, "amount_paid", std::move(amount_paid));
  append_member(out, "materials", std::move(materials));
  append_member(out, "further_subcontracted", std::move(further_subcontracted));
  append_member(out, "classification", std::move(classification));
  append_member(out, "counted_non_sse", std::move(counted_non_sse));
  append_member(out, "compliance_included", compliance_included);
  append_member(out, "sources", std::move(sources));
  append_member(out, "sse_status", std::move(sse_status));
  return out;
}

namespace {

void append_text_member(std::string& out, const char* key, std::string_view text,
                        bool last = false) {
  // The key is written unescaped, so it must be a literal that needs no escapes.
  out += "  \"";
  out += key;
  out += "\": ";
  append_canonical_string(out, text);
  out += last ? "\n" : ",\n";
}

void append_optional_member(std::string& out, const char* key, const Json& value) {
  out += "  \"";
  out += key;
  out += "\": ";
  if (value.is_null()) {
    out += "null";
  } else {
    // get_ref throws when the value is not a string, so the caller checks with text_or_null first.
    append_canonical_string(out, value.get_ref<const std::string&>());
  }
  out += ",\n";
}

bool text_or_null(const Json& value) { return value.is_null() || value.is_string(); }

}  // namespace

std::string ledger_signature_text(const LedgerRow& row) {
  // The direct writer handles only text and null in these five members. If one holds anything
  // else, such as a number, the row takes the general route through canonical(), so the signature
  // is still defined.
  if (!text_or_null(row.labor_cost) || !text_or_null(row.amount_paid) ||
      !text_or_null(row.materials) || !text_or_null(row.further_subcontracted) ||
      !text_or_null(row.sse_status)) {
    Json object = row.to_dict();
    object.erase("sources");
    return canonical(object);
  }
  std::string out;
  out.reserve(512);
  out += "{\n";
  // Keys in code point order, as canonical() writes them.
  append_optional_member(out, "amount_paid", row.amount_paid);
  append_text_member(out, "classification", row.classification);
  out += row.compliance_included ? "  \"compliance_included\": true,\n"
                                 : "  \"compliance_included\": false,\n";
  append_text_member(out, "contract_id", row.contract_id);
  append_text_member(out, "counted_non_sse", row.counted_non_sse);
  append_text_member(out, "date", row.date);
  append_text_member(out, "entity_id", row.entity_id);
  append_optional_member(out, "further_subcontracted", row.further_subcontracted);
  append_text_member(out, "hours", row.hours);
  append_text_member(out, "kind", row.kind);
  append_optional_member(out, "labor_cost", row.labor_cost);
  append_optional_member(out, "materials", row.materials);
  append_text_member(out, "record_id", row.record_id);
  append_text_member(out, "source_system", row.source_system);
  append_optional_member(out, "sse_status", row.sse_status);
  // work_date sorts last of the sixteen keys, so it alone goes without a comma. A new key belongs
  // at its sorted place: source_system precedes sse_status because "o" sorts before "s".
  append_text_member(out, "work_date", row.work_date, true);
  out += "}\n";
  return out;
}

Json MonthlyReport::default_certification() {
  Json out = Json::object();
  out["signed"] = false;
  out["status"] = "PREPARED ONLY";
  out["responsible_party"] = "Customer authorized officer";
  return out;
}

Json MonthlyReport::to_dict() const { return MonthlyReport(*this).into_dict(); }

Json MonthlyReport::into_dict() && {
  // The capacity counts schema_version, which is a literal here and not a field of the report,
  // plus the ten moved members.
  Json out = object_with_capacity(11);
  append_member(out, "schema_version", "1");
  append_member(out, "contract_id", std::move(contract_id));
  append_member(out, "reporting_period", std::move(reporting_period));
  append_member(out, "workforce_totals", std::move(workforce_totals));
  append_member(out, "monthly_ledger", std::move(monthly_ledger));
  append_member(out, "compliance_ledger", std::move(compliance_ledger));
  append_member(out, "reconciliation", std::move(reconciliation));
  append_member(out, "compliance", std::move(compliance));
  append_member(out, "exceptions", std::move(exceptions));
  append_member(out, "audit", std::move(audit));
  append_member(out, "certification", std::move(certification));
  return out;
}

}  // namespace corvalen
