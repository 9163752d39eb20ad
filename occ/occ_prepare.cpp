// Staffing preparation for the OCC monthly workforce report: every staffing fact is checked, every
// hour allocation is tested against the month's ledger, and every problem becomes an exception.
#include "occ/occ_prepare.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "core/decimal.h"
#include "core/errors.h"
#include "core/json_access.h"
#include "core/records.h"
#include "core/text.h"
#include "core/values.h"
#include "core/version.h"
#include "occ/occ_template_digest.h"
#include "storage/fingerprint.h"

namespace corvalen::occ {
namespace {

using RecordKey = std::tuple<std::string, std::string, std::string>;
using Opt = std::optional<std::string>;
using Identity = std::pair<Opt, Opt>;             // employer_id, worker_id
using IdentityFacts = std::tuple<Opt, Opt, Opt>;  // first_name, last_name, piv_number

// Turns a monthly report and a staffing object into one preparation document that lists worker
// lines, reconciled hours and exceptions. An unusable report throws Error and stops the work,
// while a problem in the staffing data is flagged and the work goes on, so one run can show many
// problems. Preparer::run fixes the period and indexes the ledger first, then lets each worker
// line add its accepted hours to the shared index, and reconciles the index only after the last
// line. Exceptions gather in one list that is sorted at the end, which gives equal inputs the same
// order.
Opt text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

[[noreturn]] void report_shape() {
  throw Error("Normalized report does not have the shape of a monthly report");
}

bool email_shape(const std::string& value) {
  std::u32string cps = decode_utf8(value);
  std::size_t at = cps.find(U'@');
  if (at == std::u32string::npos || at == 0) return false;
  for (char32_t c : cps)
    if (is_white_space(c)) return false;
  std::u32string domain = cps.substr(at + 1);
  if (domain.find(U'@') != std::u32string::npos) return false;
  // Some "." with at least one character on each side.
  for (std::size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == U'.') return true;
  return false;
}

// Accepts decimal digits of any script, not just 0 to 9, because it asks for the Unicode category.
bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool is_word(char32_t c) { return c == U'_' || u_isalnum(static_cast<UChar32>(c)); }

// Five decimal digits standing alone: neither preceded nor followed by a letter, digit or "_".
bool has_zip_code(const std::string& value) {
  // Works on code points so that the neighbours of a match are whole characters. "12345-6789"
  // passes because "-" is not a word character. "123456" fails: "12345" is followed by 6 and
  // "23456" is preceded by 1.
  std::u32string cps = decode_utf8(value);
  for (std::size_t i = 0; i + 5 <= cps.size(); ++i) {
    bool digits = true;
    for (std::size_t k = 0; k < 5 && digits; ++k) digits = is_digit(cps[i + k]);
    if (!digits) continue;
    if (i > 0 && is_word(cps[i - 1])) continue;
    if (i + 5 < cps.size() && is_word(cps[i + 5])) continue;
    return true;
  }
  return false;
}

// Counts bytes, which equals characters here because any byte outside A-Z and 0-9 is refused
// anyway.
bool uei_shape(const std::string& value) {
  if (value.size() != 12) return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// One ledger record of the period, together with what the worker lines have claimed from it so
// far. index_ledger fills the first four fields, and worker_line changes the last two.
struct LedgerEntry {
  Json entity_id;
  std::string work_date;
  Decimal hours;
  Json sources;
  Decimal allocated;
  // Number of accepted allocations. A record of zero hours equals its allocated sum even when
  // nobody claimed it, so the sum alone cannot show that it was covered.
  long long count = 0;
};

// Holds the state of a single run. It keeps references to both inputs, which must outlive it, and
// run moves the exceptions out, so each instance serves one call.
class Preparer {
 public:
  Preparer(const Json& report, const Json& staffing) : report_(report), staffing_(staffing) {}

  Json run();

 private:
  // Records a problem and returns, so callers decide for themselves whether to skip the item or
  // carry on. The field is usually a JSON pointer into the staffing data; null means that no
  // single field is at fault.
  void flag(const char* code, State state, const std::string& message, Json field) {
    exceptions_.push_back(
        ExceptionRecord(code, state, message, nullptr, std::move(field)).to_dict());
  }

  // Nonblank exact text of at most TEXT_LIMIT code points without control characters, or null.
  Json text_fact(const Json& object, const char* key, const std::string& base) {
    const Json& value = member(object, key);
    std::string pointer = base + "/" + key;
    // A failed fact becomes null in the output and leaves an exception behind. Later checks can
    // therefore skip null without losing the problem.
    if (!value.is_string() || !is_identifier_text(value.get_ref<const std::string&>())) {
      flag("STAFFING_FIELD", State::MISSING_INPUT,
           "Identifiers must be nonblank exact text without surrounding whitespace", pointer);
      return nullptr;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Testing single bytes is enough, since each byte of a multibyte UTF-8 character is 0x80 or
    // higher. The limit below counts code points instead.
    bool control = std::any_of(text.begin(), text.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (control || utf8_length(text) > TEXT_LIMIT) {
      flag("STAFFING_FIELD", State::MISSING_INPUT,
           "Text must be bounded and contain no control characters", pointer);
      return nullptr;
    }
    return text;
  }

  // Flags each unknown key as a conflict instead of ignoring it, so a misspelled setting does not
  // pass unnoticed. An empty base yields pointers such as "/name" for the top level.
  void check_unknown_keys(const Json& object, const std::set<std::string>& known,
                          const std::string& base, const char* message) {
    std::vector<std::string> extra;
    for (auto it = object.begin(); it != object.end(); ++it)
      if (!known.count(it.key())) extra.push_back(it.key());
    std::sort(extra.begin(), extra.end());
    for (const std::string& key : extra)
      flag("UNSUPPORTED_STAFFING_FIELD", State::CONFLICT, message, base + "/" + key);
  }

  void read_period();
  void check_engine_report();
  Json read_contractor();
  void index_ledger();
  Json worker_line(const Json& worker, std::size_t n);

  const Json& report_;
  const Json& staffing_;
  std::vector<Json> exceptions_;
  std::string start_, end_;
  // Keyed by kind, source system and record id. It is shared by all worker lines, and its key
  // order is also the order of the reconciliation list.
  std::map<RecordKey, LedgerEntry> index_;
  std::set<Opt> line_ids_;
  // Names and PIV number last seen for each employer and worker pair, used to compare lines that
  // describe the same person.
  std::map<Identity, IdentityFacts> identities_;
  std::map<std::string, Identity> piv_owner_;
  std::string staffing_sha_;
};

// Sets start_ and end_, which index_ledger and worker_line compare against, so it must run before
// both. A bad date and a reversed range give the same message.
void Preparer::read_period() {
  const Json& period = member(report_, "reporting_period");
  if (!period.is_object()) throw Error("Normalized report needs a valid reporting period");
  try {
    start_ = iso_date(member(period, "start"));
    end_ = iso_date(member(period, "end"));
  } catch (const Error&) {
    throw Error("Normalized report needs a valid reporting period");
  }
  // Text comparison is enough because ISO dates sort in calendar order. A period of one day, with
  // start equal to end, is accepted.
  if (start_ > end_) throw Error("Normalized report needs a valid reporting period");
}

// Throws when the sections have the wrong type, but only flags when the report is well formed and
// still needs review. However many reasons there are, one exception is added.
void Preparer::check_engine_report() {
  const Json& totals = member(report_, "workforce_totals");
  const Json& exceptions = member(report_, "exceptions");
  if (!totals.is_object() || !exceptions.is_array()) report_shape();
  bool review = !(member(report_, "schema_version") == Json("1"));
  const Json& status = member(totals, "data_status");
  if (!(status.is_string() && status.get<std::string>() == "VERIFIED")) review = true;
  for (const Json& entry : exceptions) {
    if (!entry.is_object()) report_shape();
    const Json& blocking = member(entry, "blocking");
    // Only an explicit false is non-blocking; a missing flag counts as blocking.
    if (!(blocking.is_boolean() && !blocking.get<bool>())) review = true;
  }
  if (review)
    flag("ENGINE_REVIEW_REQUIRED", State::MISSING_INPUT,
         "Resolve the normalized report's blocking exceptions first", nullptr);
}

Json Preparer::read_contractor() {
  const Json& given = member(staffing_, "contractor");
  // Anything but an object is treated as an empty one, so the four facts are flagged one by one
  // instead of the run stopping.
  const Json contractor = given.is_object() ? given : Json::object();
  check_unknown_keys(contractor, {"uei", "piid", "evidence", "company_name"}, "/contractor",
                     "Unrecognized contractor field");
  Json out = Json::object();
  for (const char* key : {"uei", "company_name", "piid", "evidence"})
    out[key] = text_fact(contractor, key, "/contractor");
  if (out["uei"].is_string() && !uei_shape(out["uei"].get<std::string>()))
    flag("UEI_FORMAT", State::MISSING_INPUT, "UEI must contain 12 uppercase letters or digits",
         "/contractor/uei");
  return out;
}

// Needs the period from read_period. A bad record inside the period throws instead of being
// flagged, because reconciliation would have no sound base to compare with.
void Preparer::index_ledger() {
  const Json& ledger = member(report_, "monthly_ledger");
  if (!ledger.is_array()) report_shape();
  for (const Json& row : ledger) {
    if (!row.is_object())
      throw Error("Normalized workforce ledger contains invalid or duplicate records");
    const Json& work_date = member(row, "work_date");
    if (!work_date.is_string()) continue;
    const std::string& date = work_date.get_ref<const std::string&>();
    // Both ends are inclusive: for 2026-08-01 to 2026-08-31, a row of 2026-08-31 stays and one of
    // 2026-09-01 is dropped. Dropped rows are not checked further, and an allocation that names
    // one is reported as unknown.
    if (date < start_ || date > end_) continue;
    const Json& kind = member(row, "kind");
    const Json& system = member(row, "source_system");
    const Json& record = member(row, "record_id");
    auto nonempty = [](const Json& v) {
      return v.is_string() && !v.get_ref<const std::string&>().empty();
    };
    if (!nonempty(kind) || !nonempty(system) || !nonempty(record))
      throw Error("Normalized workforce ledger contains invalid or duplicate records");
    RecordKey key{kind.get<std::string>(), system.get<std::string>(), record.get<std::string>()};
    // A repeated key would make it unclear which hours an allocation draws on. Limiting the kinds
    // to these two lets worker_line treat whatever is not payroll as a subcontractor record.
    if (index_.count(key) ||
        (std::get<0>(key) != "payroll" && std::get<0>(key) != "subcontractors"))
      throw Error("Normalized workforce ledger contains invalid or duplicate records");
    LedgerEntry entry;
    // Uses the same second argument as the allocation hours, so both sides of the later comparison
    // are read alike. An Error here is not caught and ends the run.
    entry.hours = money(member(row, "hours"), 4);
    const Json& sources = member(row, "sources");
    if (!sources.is_array() || sources.empty())
      throw Error("Normalized workforce records need source provenance");
    entry.entity_id = member(row, "entity_id");
    entry.work_date = date;
    entry.sources = sources;
    index_.emplace(std::move(key), std::move(entry));
  }
}

// Builds the output line for roster entry n and charges its accepted hours to index_. It returns a
// line even when facts are bad; the problems are in exceptions_.
Json Preparer::worker_line(const Json& worker, std::size_t n) {
  const std::string base = "/workers/" + std::to_string(n);
  static const std::set<std::string> known = [] {
    std::set<std::string> keys(DETAIL_FIELDS.begin(), DETAIL_FIELDS.end());
    keys.insert({"line_id", "worker_id", "employer_id", "evidence", "allocations"});
    return keys;
  }();
  check_unknown_keys(worker, known, base, "Unrecognized worker field");

  Json line = Json::object();
  // Numbers follow the roster position, not the output position. If the second of three entries is
  // not an object, the lines are numbered 1 and 3.
  line["line_number"] = static_cast<long long>(n + 1);
  line["billing_period"] = Json{{"start", start_}, {"end", end_}};
  // The checks below read these copies and not the worker object, so they see null wherever
  // text_fact refused a value.
  for (const char* key : DETAIL_FIELDS) line[key] = text_fact(worker, key, base);
  for (const char* key : {"line_id", "worker_id", "employer_id", "evidence"})
    line[key] = text_fact(worker, key, base);

  Opt line_id = text_of(line["line_id"]);
  // A missing id is tracked like any other value, so a second line without an id is flagged here
  // as well.
  if (line_ids_.count(line_id))
    flag("DUPLICATE_LINE", State::CONFLICT, "Line identifiers must be unique", base);
  line_ids_.insert(line_id);

  const std::pair<const char*, std::vector<std::string>> choices[] = {
      {"labor_type", {"Technical", "Non-Technical"}},
      {"work_status", {"Full-Time", "Part-Time"}},
      {"work_location", {"Onsite", "Offsite"}},
  };
  // The match is exact, including case: "full-time" is refused where "Full-Time" passes. A null
  // value is flagged too.
  for (const auto& [key, allowed] : choices) {
    Opt value = text_of(line[key]);
    if (!value || std::find(allowed.begin(), allowed.end(), *value) == allowed.end())
      flag("FIELD_CHOICE", State::MISSING_INPUT, "Use an explicit supported form classification",
           base + "/" + key);
  }

  // Filled only for an ordered range that touches the period. For August 2026, a contract from
  // 2026-01-01 to 2026-07-31 leaves it empty, because its end is before start_. An Error from
  // iso_date also leaves it empty, and both cases lead to the one flag below.
  std::optional<std::pair<std::string, std::string>> dates;
  try {
    std::string from = iso_date(line["contract_start"]);
    std::string to = iso_date(line["contract_end"]);
    if (from <= to && from <= end_ && to >= start_) dates.emplace(from, to);
  } catch (const Error&) {
  }
  if (!dates)
    flag("WORKER_DATES", State::MISSING_INPUT,
         "Explicit valid start/end dates overlapping this period are required", base);

  // This check and the next skip null, which text_fact has already flagged.
  if (Opt email = text_of(line["work_email"]); email && !email_shape(*email))
    flag("WORK_EMAIL", State::MISSING_INPUT, "Supply an explicit work email address",
         base + "/work_email");
  if (Opt address = text_of(line["work_address"]); address && !has_zip_code(*address))
    flag("WORK_ADDRESS", State::MISSING_INPUT, "Work address must include a ZIP code",
         base + "/work_address");

  Opt employer = text_of(line["employer_id"]);
  Opt worker_id = text_of(line["worker_id"]);
  Identity identity{employer, worker_id};
  IdentityFacts facts{text_of(line["first_name"]), text_of(line["last_name"]),
                      text_of(line["piv_number"])};
  // The newest facts replace the stored ones, so each line is compared with the previous line of
  // the same worker. Facts that go A, B, A are flagged on the second and the third line.
  if (auto seen = identities_.find(identity); seen != identities_.end() && seen->second != facts)
    flag("WORKER_IDENTITY_CONFLICT", State::CONFLICT, "One worker has conflicting identity facts",
         base);
  identities_[identity] = facts;

  // A PIV number may repeat on several lines of one worker, but not across different employer and
  // worker pairs. The latest pair becomes the owner for the next comparison.
  if (Opt piv = std::get<2>(facts)) {
    if (auto owner = piv_owner_.find(*piv); owner != piv_owner_.end() && owner->second != identity)
      flag("PIV_CONFLICT", State::CONFLICT, "A PIV identifier is assigned to different workers",
           base);
    piv_owner_[*piv] = identity;
  }

  const Json& given = member(worker, "allocations");
  Json allocations = Json::array();
  if (given.is_array() && !given.empty()) {
    allocations = given;
  } else {
    flag("ALLOCATIONS_REQUIRED", State::MISSING_INPUT,
         "Map each worker line to imported workforce hours", base + "/allocations");
  }

  Decimal line_hours;
  Json accepted = Json::array();
  std::set<RecordKey> used;
  // Each refused entry is flagged and skipped before any total changes, so it adds no hours to the
  // line or to the ledger record. The index m keeps the pointers aligned with the staffing data.
  for (std::size_t m = 0; m < allocations.size(); ++m) {
    const Json& allocation = allocations[m];
    std::string pointer = base + "/allocations/" + std::to_string(m);
    static const std::set<std::string> allocation_keys = {"kind", "hours", "record_id",
                                                          "source_system"};
    // Equal size plus known keys means exactly these four keys, so the lookups by name below find
    // what they ask for.
    bool format = allocation.is_object() && allocation.size() == allocation_keys.size();
    if (format)
      for (auto it = allocation.begin(); it != allocation.end(); ++it)
        format = format && allocation_keys.count(it.key());
    if (!format) {
      flag("ALLOCATION_FORMAT", State::MISSING_INPUT,
           "Allocation requires kind, source_system, record_id and quoted decimal hours", pointer);
      continue;
    }
    const Json& kind = allocation["kind"];
    const Json& system = allocation["source_system"];
    const Json& record = allocation["record_id"];
    if (!kind.is_string() || !system.is_string() || !record.is_string()) {
      flag("UNKNOWN_WORK_RECORD", State::UNKNOWN_ENTITY,
           "Allocation must reference a record worked in this period", pointer);
      continue;
    }
    RecordKey key{kind.get<std::string>(), system.get<std::string>(), record.get<std::string>()};
    auto found = index_.find(key);
    if (found == index_.end()) {
      flag("UNKNOWN_WORK_RECORD", State::UNKNOWN_ENTITY,
           "Allocation must reference a record worked in this period", pointer);
      continue;
    }
    // The key is marked as used before hours, identity and dates are checked. Repeating a record
    // is therefore a duplicate even if its first entry is refused later on.
    if (!used.insert(key).second) {
      flag("DUPLICATE_ALLOCATION", State::CONFLICT, "A line cannot repeat an allocation record",
           pointer);
      continue;
    }
    const Json& hours_value = allocation["hours"];
    if (!hours_value.is_string()) {
      flag("ALLOCATION_HOURS", State::MISSING_INPUT, "Use quoted decimal hours", pointer);
      continue;
    }
    Decimal hours;
    // Unlike in the ledger, bad hours are caught here, and the text of the error becomes the
    // message of the exception.
    try {
      hours = money(hours_value, 4);
    } catch (const Error& error) {
      flag("ALLOCATION_HOURS", State::MISSING_INPUT, error.what(), pointer);
      continue;
    }
    LedgerEntry& entry = found->second;
    const Opt entity = text_of(entry.entity_id);
    // A payroll record belongs to a person, so its entity must be this worker and the employer
    // must be "PRIME". A subcontractor record belongs to a firm, so its entity is compared with
    // the employer and the worker id plays no part. A missing entity matches nobody.
    bool identity_ok = std::get<0>(key) == "payroll"
                           ? (entity && entity == worker_id && employer == "PRIME")
                           : (entity && entity == employer);
    if (!identity_ok) {
      flag("ALLOCATION_IDENTITY", State::CONFLICT,
           "Allocation must match the exact employee or subcontractor employer", pointer);
      continue;
    }
    // Without usable contract dates there is nothing to compare, and WORKER_DATES is already
    // flagged, so the allocation goes on to be counted.
    if (dates && (entry.work_date < dates->first || entry.work_date > dates->second)) {
      flag("ALLOCATION_DATES", State::CONFLICT,
           "Allocated work falls outside worker contract dates", pointer);
      continue;
    }
    // The entry is a reference into index_, so these sums carry over to later workers. If a record
    // has 40 hours and two lines take 25 and 15, it ends with 40 allocated and a count of 2.
    entry.allocated += hours;
    entry.count += 1;
    line_hours += hours;
    accepted.push_back(Json{
        {"record", Json{{"kind", std::get<0>(key)},
                        {"source_system", std::get<1>(key)},
                        {"record_id", std::get<2>(key)}}},
        {"hours", hours.plain()},
        {"sources", entry.sources},
        {"staffing_pointer", pointer},
    });
  }
  // Holds only the hours accepted above, so a line whose allocations were all refused shows no
  // worked time.
  line["hours_worked"] = line_hours.plain();
  line["allocations"] = std::move(accepted);
  line["facts_source"] = Json{{"staffing_sha256", staffing_sha_}, {"pointer", base}};
  return line;
}

Json Preparer::run() {
  // Computed first because each worker line copies it into its facts_source.
  staffing_sha_ = digest(staffing_);
  const std::string report_sha = digest(report_);

  check_unknown_keys(staffing_,
                     {"schema_version", "template_id", "contract_id", "period", "contractor",
                      "applicability_confirmed", "applicability_evidence", "coverage_confirmed",
                      "coverage_evidence", "workers"},
                     "", "Unrecognized staffing setting");

  if (!(member(staffing_, "schema_version") == Json("1")) ||
      !(member(staffing_, "template_id") == Json(TEMPLATE_ID)))
    flag("TEMPLATE_SCOPE", State::MISSING_INPUT,
         "Select the exact supported instrument and staffing schema", "/template_id");

  const Json& report_contract = member(report_, "contract_id");
  // Tested separately because two absent contract ids would otherwise compare as equal.
  bool contract_missing =
      report_contract.is_null() ||
      (report_contract.is_string() && report_contract.get_ref<const std::string&>().empty());
  if (contract_missing || !json_equal(member(staffing_, "contract_id"), report_contract))
    flag("CONTRACT_MISMATCH", State::CONFLICT, "Staffing must belong to this contract",
         "/contract_id");

  // Throws on a bad report period, so the comparison with the staffing period below can rely on
  // start_ and end_.
  read_period();

  const Json& period = member(staffing_, "period");
  bool period_ok = period.is_object() && period.size() == 2 &&
                   member(period, "start") == Json(start_) && member(period, "end") == Json(end_);
  if (!period_ok)
    flag("PERIOD_MISMATCH", State::CONFLICT,
         "Staffing coverage must match the reporting period exactly", "/period");

  // Only the JSON value true confirms. The text "true" or a missing key is flagged.
  if (!(member(staffing_, "applicability_confirmed") == Json(true)))
    flag("APPLICABILITY_REQUIRED", State::MISSING_INPUT,
         "Confirm that your awarded contract requires this OCC revision (August 6, 2026). If "
         "unsure, consult your "
         "contracting officer or compliance adviser; Word export is blocked.",
         "/applicability_confirmed");
  // The returned text is not used; the call is made for the exception it adds when the evidence is
  // missing or malformed.
  text_fact(staffing_, "applicability_evidence", "");
  if (!(member(staffing_, "coverage_confirmed") == Json(true)))
    flag("COVERAGE_REQUIRED", State::MISSING_INPUT,
         "Confirm that all prime and subcontractor workers are included, with an evidence "
         "reference.",
         "/coverage_confirmed");
  text_fact(staffing_, "coverage_evidence", "");

  check_engine_report();
  Json contractor = read_contractor();
  // Must come before the worker loop, because an empty index would turn each allocation into an
  // unknown record.
  index_ledger();

  const Json& workers_given = member(staffing_, "workers");
  Json workers = Json::array();
  if (workers_given.is_array())
    workers = workers_given;
  else
    flag("WORKERS_REQUIRED", State::MISSING_INPUT, "An explicit worker roster is required",
         "/workers");

  Json lines = Json::array();
  for (std::size_t n = 0; n < workers.size(); ++n) {
    // Only objects reach worker_line. The pointer keeps the roster index, so the entry can be
    // found in the staffing file.
    if (!workers[n].is_object()) {
      flag("WORKER_REQUIRED", State::MISSING_INPUT, "Worker entries must be objects",
           "/workers/" + std::to_string(n));
      continue;
    }
    lines.push_back(worker_line(workers[n], n));
  }

  Json reconciliation = Json::array();
  // Runs after all workers, since several lines may share one record and the sums are final only
  // now.
  for (const auto& [key, entry] : index_) {
    // The count matters for zero hours: with 0 imported and 0 allocated the sums agree, but the
    // record balances only if some line claimed it.
    bool balanced = entry.count >= 1 && entry.allocated == entry.hours;
    // This names a ledger record, not a place in the staffing data, so it has no leading slash as
    // the JSON pointers do.
    std::string joined = std::get<0>(key) + "/" + std::get<1>(key) + "/" + std::get<2>(key);
    if (!balanced)
      flag("HOURS_UNRECONCILED", State::CONFLICT,
           "Every imported work record needs explicit worker allocations equaling its hours, "
           "including zero-hour "
           "records",
           joined);
    reconciliation.push_back(Json{
        {"record", Json{{"kind", std::get<0>(key)},
                        {"source_system", std::get<1>(key)},
                        {"record_id", std::get<2>(key)}}},
        {"imported_hours", entry.hours.plain()},
        {"allocated_hours", entry.allocated.plain()},
        {"balanced", balanced},
        {"sources", entry.sources},
    });
  }

  // Orders by exception_id and keeps the order of flagging for equal ids. A replay compares the
  // whole document with the saved one, so this order must not vary between runs.
  std::stable_sort(exceptions_.begin(), exceptions_.end(), [](const Json& a, const Json& b) {
    return a["exception_id"].get_ref<const std::string&>() <
           b["exception_id"].get_ref<const std::string&>();
  });
  Json exceptions = Json::array();
  for (Json& record : exceptions_) exceptions.push_back(std::move(record));
  // Only input_status depends on this. The overall status and ready_to_file are fixed, because
  // verify_preparation refuses a package with any other value there.
  const bool clean = exceptions.empty();

  Json out = Json::object();
  out["schema_version"] = "1";
  out["template_id"] = TEMPLATE_ID;
  out["template_sha256"] = TEMPLATE_SHA256;
  out["contract_id"] = report_contract;
  out["contractor"] = std::move(contractor);
  out["lines"] = std::move(lines);
  out["input_status"] = clean ? "VERIFIED" : "REVIEW REQUIRED";
  out["status"] = "REVIEW REQUIRED";
  out["ready_to_file"] = false;
  out["exceptions"] = std::move(exceptions);
  out["reconciliation"] = std::move(reconciliation);
  // The digests are taken from the parsed inputs, and verify_preparation recomputes them in the
  // same way. The build entry decides whether a saved package can be replayed.
  out["audit"] = Json{
      {"monthly_report_sha256", report_sha},
      {"staffing_sha256", staffing_sha_},
      {"preparation_build", Json{{"version", VERSION}, {"fingerprint", engine_fingerprint()}}},
      {"contractor_pointer", "/contractor"},
      {"applicability_pointer", "/applicability_evidence"},
      {"coverage_pointer", "/coverage_evidence"},
  };
  // These values are constants and do not depend on the inputs. verify_preparation refuses a
  // package whose signed, signature or percentage differs from them.
  out["certification"] = Json{
      {"signed", false},
      {"signature", nullptr},
      {"personnel_cost_percentage", nullptr},
      {"status", "REVIEW REQUIRED"},
      {"responsible_party", "Customer authorized officer"},
      {"reason",
       "This form's personnel-cost certification requires separate support and officer review; FAR "
       "payment results "
       "do not establish it."},
  };
  out["rendering"] = Json{
      {"available", true},
      {"format", "docx"},
      {"status", "UNSIGNED DRAFT"},
      {"reason",
       "Pinned OCC instrument with repeated continuation headings; officer review and contract "
       "applicability remain "
       "required."},
  };
  return out;
}

}  // namespace

// Both the export and the replay come through here, so the result must depend only on the two
// inputs and the build. Adding a clock time or a random value would make each replay fail.
Json prepare(const Json& monthly_report, const Json& staffing) {
  if (!monthly_report.is_object() || !staffing.is_object())
    throw Error("A normalized monthly report and staffing object are required");
  return Preparer(monthly_report, staffing).run();
}

}  // namespace corvalen::occ
