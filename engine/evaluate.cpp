// The evaluation engine: windows, coverage, row normalization, record grouping, the SSE gate,
// government receipts, the calculation and the assembly of the report package.
#include "engine/evaluate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/calculator.h"
#include "core/config.h"
#include "core/decimal.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/values.h"
#include "core/version.h"

namespace corvalen {
namespace {

// Every sum the engine forms is exact within the amount bounds; the precision caps it regardless.
constexpr int PRECISION = 60;
constexpr const char* DEFAULT_DATE_FORMAT = "%Y-%m-%d";

const Json& null_value() {
  static const Json value;
  return value;
}

const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return null_value();
  const auto it = object.find(key);
  return it == object.end() ? null_value() : *it;
}

// A fact the caller guarantees (validated configuration, archived identities) is text.
const std::string& guaranteed_text(const Json& value, const char* what) {
  if (!value.is_string()) {
    throw std::invalid_argument(std::string("Snapshot breaks its guarantees: ") + what +
                                " is not text");
  }
  return value.get_ref<const std::string&>();
}

// total += term, in place; rounding (never reached within the amount bounds) only past 60 digits.
void accumulate(Decimal& total, const Decimal& term) {
  total += term;
  if (mpz_sizeinbase(total.coefficient().get_mpz_t(), 10) > static_cast<std::size_t>(PRECISION)) {
    total = total.round_significant(PRECISION);
  }
}

Decimal difference(const Decimal& a, const Decimal& b) {
  return (a - b).round_significant(PRECISION);
}

// The value of two-place text, in its form (exactly two places).
Decimal two_place_decimal(const Decimal& value) {
  int e = value.exponent();
  if (e < -2) return Decimal::parse(amount(value));
  mpz_class c = value.coefficient();
  for (; e > -2; --e) c *= 10;
  return Decimal(std::move(c), -2);
}

// The parsers, with the text fast paths for values that are already text.
Decimal parse_money(const Json& value, int places) {
  if (value.is_string()) return money_text(value.get_ref<const std::string&>(), places);
  return money(value, places);
}

std::string parse_date(const Json& value, std::string_view fmt) {
  if (value.is_string()) return iso_date_text(value.get_ref<const std::string&>(), fmt);
  return iso_date(value, fmt);
}

std::string parse_identifier(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (is_identifier_text(text)) return text;
  }
  return identifier(value);
}

bool is_identifier(const Json& value) {
  return value.is_string() && is_identifier_text(value.get_ref<const std::string&>());
}

bool exactly_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool within(const std::string& date, const std::string& low, const std::string& high) {
  return low <= date && date <= high;
}

// Whether text holds anything besides white space (of the identifier set), decoding UTF-8.
bool nonblank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_white_space(next_code_point(text, i))) return true;
  }
  return false;
}

enum class Status { REJECTED, EXCLUDED, DUPLICATE, INCLUDED };

enum class Reason {
  NONE,
  INVALID_ROW,
  UNKNOWN_ENTITY,
  INACTIVE_ENTITY,
  CONFLICTING_RECORD_ID,
  SSE_EVIDENCE_REQUIRED,
  OTHER_CONTRACT,
  OUTSIDE_PERIOD,
  IDENTICAL_RECORD_ID,
  VALIDATED,
};

const char* status_text(Status status) {
  switch (status) {
    case Status::REJECTED:
      return "REJECTED";
    case Status::EXCLUDED:
      return "EXCLUDED";
    case Status::DUPLICATE:
      return "DUPLICATE";
    case Status::INCLUDED:
      return "INCLUDED";
  }
  return "REJECTED";
}

Json reason_json(Reason reason) {
  switch (reason) {
    case Reason::NONE:
      return nullptr;
    case Reason::INVALID_ROW:
      return "INVALID_ROW";
    case Reason::UNKNOWN_ENTITY:
      return "UNKNOWN_ENTITY";
    case Reason::INACTIVE_ENTITY:
      return "INACTIVE_ENTITY";
    case Reason::CONFLICTING_RECORD_ID:
      return "CONFLICTING_RECORD_ID";
    case Reason::SSE_EVIDENCE_REQUIRED:
      return "SSE_EVIDENCE_REQUIRED";
    case Reason::OTHER_CONTRACT:
      return "OTHER_CONTRACT";
    case Reason::OUTSIDE_PERIOD:
      return "OUTSIDE_PERIOD";
    case Reason::IDENTICAL_RECORD_ID:
      return "IDENTICAL_RECORD_ID";
    case Reason::VALIDATED:
      return "VALIDATED";
  }
  return nullptr;
}

void add_record(Json& sink, const char* code, State state, std::string message,
                Json source = nullptr, Json field = nullptr) {
  sink.push_back(
      ExceptionRecord(code, state, std::move(message), std::move(source), std::move(field))
          .to_dict());
}

// A task on its own thread, or deferred to whoever waits for it when no thread can be started.
template <class F>
auto start_task(F&& fn) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<F>(fn));
}

// Runs fn(begin, end) over contiguous slices of [0, n) on a few threads of this call. Every
// slice writes only its own elements or its own buffers, which are then joined in slice order,
// so the result does not depend on how many threads ran. Small inputs run inline, and a slice
// whose thread cannot be started runs on the calling thread when its result is collected.
template <class F>
void parallel_for(std::size_t n, F&& fn) {
  constexpr std::size_t GRAIN = 8192;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({hardware, std::size_t{8}, (n + GRAIN - 1) / GRAIN});
  if (threads <= 1) {
    fn(std::size_t{0}, n);
    return;
  }
  const std::size_t step = (n + threads - 1) / threads;
  std::vector<std::future<void>> tasks;
  for (std::size_t b = step; b < n; b += step) {
    const std::size_t e = std::min(n, b + step);
    tasks.push_back(start_task([&fn, b, e] { fn(b, e); }));
  }
  fn(std::size_t{0}, std::min(n, step));
  for (auto& task : tasks) task.get();
}

// The number of slices parallel_for makes of n items, for per-slice buffers.
std::vector<std::pair<std::size_t, std::size_t>> slices(std::size_t n) {
  constexpr std::size_t GRAIN = 8192;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::max<std::size_t>(1, std::min({hardware, std::size_t{8}, (n + GRAIN - 1) / GRAIN}));
  const std::size_t step = std::max<std::size_t>(1, (n + threads - 1) / threads);
  std::vector<std::pair<std::size_t, std::size_t>> result;
  for (std::size_t b = 0; b < n; b += step) result.emplace_back(b, std::min(n, b + step));
  return result;
}

// Runs fn(k) for each of the given slices, in parallel.
template <class F>
void for_slices(const std::vector<std::pair<std::size_t, std::size_t>>& parts, F&& fn) {
  if (parts.size() <= 1) {
    for (std::size_t k = 0; k < parts.size(); ++k) fn(k);
    return;
  }
  std::vector<std::future<void>> tasks;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    tasks.push_back(start_task([&fn, k] { fn(k); }));
  }
  fn(std::size_t{0});
  for (auto& task : tasks) task.get();
}

// Rows point into the snapshot, which outlives the evaluation.
struct Disposition {
  const Json* source = nullptr;
  const Json* raw = nullptr;
  const std::string* kind = nullptr;
  Status status = Status::REJECTED;
  Reason reason = Reason::NONE;
};

struct Candidate {
  LedgerRow row;
  // The row's figures in the forms of its texts, for the totals.
  Decimal hours, labor_cost, amount_paid, materials, further;
  const Json* entity = nullptr;
  std::size_t disposition = 0;
  int source_system = 0;
  std::string signature;        // taken only when the key has more than one candidate
  std::size_t next = SIZE_MAX;  // next candidate of the same record key, in arrival order
};

struct RecordKey {
  int kind;                    // 0 payroll, 1 subcontractors: their text order
  int source_system;           // index into the interned source-system names
  std::string_view record_id;  // the candidate's own text, which stays put until grouping ends
  bool operator==(const RecordKey&) const = default;
};

struct RecordKeyHash {
  std::size_t operator()(const RecordKey& key) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(key.record_id);
    h ^= static_cast<std::size_t>(key.source_system * 2 + key.kind) + 0x9e3779b97f4a7c15ULL +
         (h << 6) + (h >> 2);
    return h;
  }
};

struct Group {
  RecordKey key;
  std::size_t first;
  std::size_t last;
};

struct Windows {
  std::string month_start, month_end;
  std::string window_start, window_end;
  std::string report_start, report_end;
};

using AliasTable = std::unordered_map<std::string, const Json*>;

// What every row of one import shares.
struct ImportContext {
  const std::string* kind;
  bool subcontractor;
  const std::string* source_system;
  int source_system_index;
  std::string_view date_format;
  bool date_format_valid;
  const AliasTable* aliases;
};

struct WorkRow {
  const Json* row;
  const ImportContext* import;
};

// The output of the row checks over one slice of rows.
struct RowSlice {
  std::vector<Candidate> candidates;
  Json exceptions = Json::array();
};

struct GateFacts {
  bool eligible = false;
  std::string status;
  std::string valid_from, valid_to;
};

struct Contribution {
  std::size_t candidate;
  bool sse;
};

// One evaluation: every list that the package is made of, built up step by step.
class Evaluation {
 public:
  explicit Evaluation(const Json& snapshot)
      : snapshot_(snapshot), config_(member(snapshot, "config")) {}

  Json run();

 private:
  void flag(const char* code, State state, std::string message, Json source = nullptr,
            Json field = nullptr) {
    add_record(exceptions_, code, state, std::move(message), std::move(source), std::move(field));
  }

  Json audit_block() const;
  Json unevaluated(Json audit) const;
  void compute_windows();
  void index_identities();
  void check_coverage();
  void evaluate_imports();
  void evaluate_row(const WorkRow& work, std::size_t index, RowSlice& out);
  void group_records();
  GateFacts gate_facts(const Json& entity) const;
  void evaluate_receipts();
  std::size_t blocking_count() const;
  int intern_source_system(const std::string& name);
  Json contributions_json() const;

  const Json& snapshot_;
  const Json& config_;
  std::string contract_id_;
  bool services_ = false;
  Windows w_;

  std::unordered_map<std::string, const Json*> entities_;
  // (kind, source system) -> external key -> entity
  std::map<std::pair<std::string, std::string>, AliasTable> aliases_;

  Json exceptions_ = Json::array();
  std::vector<Disposition> dispositions_;
  std::vector<RowSlice> row_slices_;    // owns the candidates
  std::vector<Candidate*> candidates_;  // in arrival order
  std::vector<Group> groups_;
  std::vector<std::string> source_systems_;
  std::unordered_map<std::string, int> source_system_index_;

  std::vector<std::size_t> ledger_;  // candidate indices of the included rows, in ledger order
  std::vector<Contribution> contributions_;  // in ledger order
  Decimal counted_total_;

  Decimal government_paid_;
  Decimal receipt_materials_;
  Json payment_contributions_ = Json::array();
  Json excluded_payments_ = Json::array();
};

Json Evaluation::audit_block() const {
  Json audit = object_with_capacity(9);
  append_member(audit, "run_id", member(snapshot_, "run_id"));
  append_member(audit, "software_version", VERSION);
  append_member(audit, "rule_version", RULE_VERSION);
  append_member(audit, "engine_fingerprint", member(snapshot_, "engine_fingerprint"));
  append_member(audit, "config_hash", digest(member(snapshot_, "config")));
  append_member(audit, "identity_snapshot_hash", digest(member(snapshot_, "identities")));
  append_member(audit, "sources", member(snapshot_, "sources"));
  append_member(audit, "runtime", member(snapshot_, "runtime"));
  append_member(audit, "rule_source", RULE_SOURCE);
  return audit;
}

Json Evaluation::unevaluated(Json audit) const {
  Json summary = object_with_capacity(5);
  append_member(summary, "status", state_text(State::REVIEW_REQUIRED));
  append_member(summary, "percentage", nullptr);
  append_member(summary, "observed_status", nullptr);
  append_member(summary, "rule_version", RULE_VERSION);
  append_member(summary, "run_id", member(snapshot_, "run_id"));

  Json period = object_with_capacity(1);
  append_member(period, "month", member(config_, "reporting_month"));
  Json reconciliation = object_with_capacity(1);
  append_member(reconciliation, "status", "NOT EVALUATED");

  MonthlyReport report;
  report.contract_id = member(config_, "contract_id");
  report.reporting_period = std::move(period);
  report.reconciliation = std::move(reconciliation);
  report.compliance = summary;
  report.exceptions = exceptions_;
  report.audit = std::move(audit);

  Json package = object_with_capacity(3);
  append_member(package, "monthly_report", std::move(report).into_dict());
  append_member(package, "exceptions", exceptions_);
  append_member(package, "compliance_summary", std::move(summary));
  return package;
}

void Evaluation::compute_windows() {
  const auto [month_start, month_end] = month_bounds(member(config_, "reporting_month"));
  const Json& period = member(config_, "compliance_period");
  const std::string& start = guaranteed_text(member(period, "start"), "compliance_period.start");
  const std::string& end = guaranteed_text(member(period, "end"), "compliance_period.end");
  w_.month_start = month_start;
  w_.month_end = month_end;
  w_.window_start = start;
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

int Evaluation::intern_source_system(const std::string& name) {
  const auto [it, added] =
      source_system_index_.emplace(name, static_cast<int>(source_systems_.size()));
  if (added) source_systems_.push_back(name);
  return it->second;
}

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
    const Json& profile = member(import, "profile");
    const std::string& source_system =
        guaranteed_text(member(profile, "source_system"), "profile source_system");
    const Json& format = member(profile, "date_format");
    const auto table = aliases_.find({subcontractor ? "subcontractor" : "employee", source_system});
    contexts.push_back(ImportContext{
        &kind, subcontractor, &source_system, intern_source_system(source_system),
        format.is_string() ? std::string_view(format.get_ref<const std::string&>())
                           : std::string_view(DEFAULT_DATE_FORMAT),
        !profile.is_object() || !profile.contains("date_format") || format.is_string(),
        table == aliases_.end() ? nullptr : &table->second});
  }

  std::vector<WorkRow> work;
  for (std::size_t i = 0; i < imports.size(); ++i) {
    if (contexts[i].kind == nullptr) continue;
    const Json& rows = member(imports[i], "rows");
    if (!rows.is_array()) continue;
    for (const Json& row : rows) work.push_back({&row, &contexts[i]});
  }

  // The checks of each row depend on nothing but the row; slices run side by side and are
  // joined in row order, so arrival order (which picks the primary of a record) is kept.
  dispositions_.resize(work.size());
  const auto parts = slices(work.size());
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
      candidates_.push_back(&candidate);
      const auto [it, added] = index.try_emplace(std::move(key), groups_.size());
      if (added) {
        groups_.push_back({it->first, position, position});
      } else {
        Group& group = groups_[it->second];
        candidates_[group.last]->next = position;
        group.last = position;
      }
    }
  }
}

void Evaluation::evaluate_row(const WorkRow& work, std::size_t index, RowSlice& out) {
  const Json& row = *work.row;
  const ImportContext& import = *work.import;
  const bool subcontractor = import.subcontractor;
  const Json& source = member(row, "source");
  Disposition& disposition = dispositions_[index];
  disposition.source = &source;
  disposition.raw = &member(row, "raw");
  disposition.kind = import.kind;
  const Json& values = member(row, "values");
  // The "parse" helper's current field: named before each read so a failure can point at it.
  std::string_view field;
  const auto value_of = [&](const char* name) -> const Json& {
    field = name;
    return member(values, name);
  };
  const auto exclude = [&](Reason reason) {
    disposition.status = Status::EXCLUDED;
    disposition.reason = reason;
  };

  try {
    const Json& formulas = member(row, "formula_fields");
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
    if (contract_id != contract_id_) {
      exclude(Reason::OTHER_CONTRACT);
      return;
    }

    const Json& date_value = value_of("date");
    if (!import.date_format_valid) throw Error("date_format must be a date pattern text");
    std::string date = parse_date(date_value, import.date_format);
    std::string work_date =
        subcontractor ? parse_date(value_of("work_date"), import.date_format) : date;

    const bool in_window =
        within(date, subcontractor ? w_.window_start : w_.report_start, w_.window_end);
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
      add_record(out.exceptions, "UNKNOWN_ENTITY", State::UNKNOWN_ENTITY,
                 "Explicit identity mapping required for " + external, source);
      disposition.reason = Reason::UNKNOWN_ENTITY;
      return;
    }

    const Json& active_from = member(*entity, "active_from");
    const Json& active_to = member(*entity, "active_to");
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
      if (materials > paid) {
        field = "materials";
        throw Error("Material amount exceeds payment allocation");
      }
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
    ledger.entity_id = guaranteed_text(member(*entity, "id"), "entity id");
    ledger.hours = trimmed(hours);
    ledger.classification = guaranteed_text(member(*entity, "reporting_classification"),
                                            "entity reporting_classification");
    ledger.compliance_included = compliance_included;
    ledger.sources.push_back(source);
    candidate.entity = entity;
    candidate.disposition = index;
    candidate.source_system = import.source_system_index;
    out.candidates.push_back(std::move(candidate));
  } catch (const Error& failure) {
    add_record(out.exceptions, "INVALID_ROW", State::MISSING_INPUT, failure.what(), source,
               field.empty() ? Json(nullptr) : Json(std::string(field)));
    disposition.reason = Reason::INVALID_ROW;
  }
}

// The payment-independent part of an entity's SSE evidence; only the date window is left to
// test per payment.
GateFacts Evaluation::gate_facts(const Json& entity) const {
  GateFacts facts;
  const Json& verification = member(entity, "sse_verification");
  const Json& status = member(verification, "status");
  if (!status.is_string()) return facts;
  const std::string& s = status.get_ref<const std::string&>();
  const bool sse = s == "VERIFIED_SSE";
  if (!sse && s != "VERIFIED_NON_SSE") return facts;
  try {
    if (!is_identifier(member(verification, "evidence")) ||
        !is_identifier(member(verification, "verified_by"))) {
      return facts;
    }
    facts.valid_from = iso_date(member(verification, "valid_from"));
    facts.valid_to = iso_date(member(verification, "valid_to"));
    if (sse) {
      const Json& program = member(verification, "program_status");
      if (!is_identifier(member(verification, "assigned_naics")) || !is_identifier(program) ||
          !is_identifier(member(verification, "size_evidence"))) {
        return facts;
      }
      if (!exactly_true(member(verification, "small_under_assigned_naics")) ||
          !exactly_true(member(verification, "first_tier"))) {
        return facts;
      }
      const Json& prime = member(config_, "prime_program_status");
      const bool small_business_prime =
          prime.is_string() && prime.get_ref<const std::string&>() == "small_business";
      if (!small_business_prime && !(prime.is_string() && program == prime)) return facts;
    }
  } catch (const Error&) {
    return facts;
  }
  facts.eligible = true;
  facts.status = s;
  return facts;
}

void Evaluation::group_records() {
  std::vector<std::size_t> order(groups_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const RecordKey& x = groups_[a].key;
    const RecordKey& y = groups_[b].key;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.source_system != y.source_system) {
      return source_systems_[x.source_system] < source_systems_[y.source_system];
    }
    return x.record_id < y.record_id;
  });

  std::unordered_map<const Json*, GateFacts> gate_cache;
  ledger_.reserve(order.size());
  for (const std::size_t g : order) {
    const Group& group = groups_[g];
    Candidate& primary = *candidates_[group.first];
    // A lone candidate has nothing to be compared with, so only shared keys are hashed; the
    // rows are still untouched by the gate here.
    bool conflict = false;
    if (primary.next != SIZE_MAX) {
      for (std::size_t c = group.first; c != SIZE_MAX; c = candidates_[c]->next) {
        candidates_[c]->signature = digest(ledger_signature_text(candidates_[c]->row));
      }
      for (std::size_t c = primary.next; c != SIZE_MAX; c = candidates_[c]->next) {
        if (candidates_[c]->signature != primary.signature) {
          conflict = true;
          break;
        }
      }
    }
    if (conflict) {
      for (std::size_t c = group.first; c != SIZE_MAX; c = candidates_[c]->next) {
        dispositions_[candidates_[c]->disposition].reason = Reason::CONFLICTING_RECORD_ID;
        flag("CONFLICTING_RECORD_ID", State::CONFLICT,
             "Same source record ID has conflicting allocations or values",
             candidates_[c]->row.sources.front());
      }
      continue;
    }
    for (std::size_t c = primary.next; c != SIZE_MAX; c = candidates_[c]->next) {
      for (Json& copy : candidates_[c]->row.sources) primary.row.sources.push_back(std::move(copy));
      Disposition& duplicate = dispositions_[candidates_[c]->disposition];
      duplicate.status = Status::DUPLICATE;
      duplicate.reason = Reason::IDENTICAL_RECORD_ID;
    }
    LedgerRow& row = primary.row;
    if (row.compliance_included && row.kind == "subcontractors") {
      auto cached = gate_cache.find(primary.entity);
      if (cached == gate_cache.end()) {
        cached = gate_cache.emplace(primary.entity, gate_facts(*primary.entity)).first;
      }
      const GateFacts& facts = cached->second;
      if (!facts.eligible || !within(row.date, facts.valid_from, facts.valid_to)) {
        flag("SSE_EVIDENCE_REQUIRED", State::UNVERIFIED_SSE,
             "SSE or non-SSE classification requires explicit, valid evidence for the payment "
             "date",
             row.sources.front());
        dispositions_[primary.disposition].reason = Reason::SSE_EVIDENCE_REQUIRED;
        continue;
      }
      const bool sse = facts.status == "VERIFIED_SSE";
      row.sse_status = facts.status;
      const Decimal counted =
          sse ? primary.further : difference(primary.amount_paid, primary.materials);
      row.counted_non_sse = amount(counted);
      accumulate(counted_total_, counted);
      contributions_.push_back({group.first, sse});
    }
    Disposition& included = dispositions_[primary.disposition];
    included.status = Status::INCLUDED;
    included.reason = Reason::VALIDATED;
    ledger_.push_back(group.first);
  }
}

// The counted contributions, each with every physical copy of its row.
Json Evaluation::contributions_json() const {
  Json list = Json::array();
  auto& items = list.get_ref<Json::array_t&>();
  items.resize(contributions_.size());
  parallel_for(contributions_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const LedgerRow& row = candidates_[contributions_[i].candidate]->row;
      Json contribution = object_with_capacity(5);
      append_member(contribution, "record_id", row.record_id);
      append_member(contribution, "source_system", row.source_system);
      append_member(contribution, "amount", row.counted_non_sse);
      append_member(contribution, "sources", row.sources);
      append_member(contribution, "rule",
          contributions_[i].sse ? "SSE_FURTHER_SUBCONTRACTING" : "NON_SSE_PAYMENT_LESS_MATERIALS");
      items[i] = std::move(contribution);
    }
  });
  return list;
}

void Evaluation::evaluate_receipts() {
  const Json& receipts = member(config_, "government_payments");
  if (!receipts.is_array()) {
    flag("PAYMENTS_REQUIRED", State::MISSING_INPUT, "Government payment ledger is required",
         nullptr, "government_payments");
    return;
  }
  const Json& file_id = member(snapshot_, "config_file_id");
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    const Json& receipt = receipts[i];
    Json reference = object_with_capacity(2);
    append_member(reference, "file_id", file_id);
    append_member(reference, "json_pointer", "/government_payments/" + std::to_string(i));
    const auto exclude = [&](const char* reason) {
      Json excluded = object_with_capacity(2);
      append_member(excluded, "source", reference);
      append_member(excluded, "reason", reason);
      excluded_payments_.push_back(std::move(excluded));
    };
    try {
      if (!receipt.is_object()) throw Error("Payment must be an object");
      const std::string id = parse_identifier(member(receipt, "id"));
      if (!seen.insert(id).second) throw Error("Duplicate Government payment ID");
      if (parse_identifier(member(receipt, "contract_id")) != contract_id_) {
        exclude("OTHER_CONTRACT");
        continue;
      }
      const std::string date = parse_date(member(receipt, "date"), DEFAULT_DATE_FORMAT);
      if (!within(date, w_.window_start, w_.window_end)) {
        exclude("OUTSIDE_PERIOD");
        continue;
      }
      parse_identifier(member(receipt, "evidence"));
      const Decimal paid = parse_money(member(receipt, "amount"), 2);
      const Decimal materials = parse_money(member(receipt, "materials"), 2);
      if (materials > paid) throw Error("Government material exclusion exceeds receipt");
      if (!materials.is_zero()) parse_identifier(member(receipt, "materials_evidence"));
      accumulate(government_paid_, paid);
      accumulate(receipt_materials_, materials);
      Json contribution = object_with_capacity(4);
      append_member(contribution, "payment_id", id);
      append_member(contribution, "government_paid", amount(paid));
      append_member(contribution, "materials", amount(materials));
      append_member(contribution, "source", std::move(reference));
      payment_contributions_.push_back(std::move(contribution));
    } catch (const Error& failure) {
      flag("INVALID_GOVERNMENT_PAYMENT", State::MISSING_INPUT, failure.what(), reference);
    }
  }
}

std::size_t Evaluation::blocking_count() const {
  std::size_t count = 0;
  for (const Json& record : exceptions_) {
    // A record without the key counts as blocking.
    const Json& blocking = member(record, "blocking");
    if (!(blocking.is_boolean() && !blocking.get<bool>())) ++count;
  }
  return count;
}

Json Evaluation::run() {
  Json audit = audit_block();
  const Json& configuration_exceptions = member(snapshot_, "configuration_exceptions");
  if (configuration_exceptions.is_array() && !configuration_exceptions.empty()) {
    exceptions_ = configuration_exceptions;
    return unevaluated(std::move(audit));
  }

  contract_id_ = guaranteed_text(member(config_, "contract_id"), "contract_id");
  const Json& category = member(config_, "category");
  services_ = category.is_string() && category.get_ref<const std::string&>() == "services";
  compute_windows();
  index_identities();
  check_coverage();
  evaluate_imports();
  group_records();
  evaluate_receipts();

  // Material reconciliation: subcontract exclusions may not exceed the documented ones.
  Decimal ledger_materials;
  for (const std::size_t c : ledger_) {
    const Candidate& candidate = *candidates_[c];
    if (candidate.row.compliance_included) accumulate(ledger_materials, candidate.materials);
  }
  if (ledger_materials > receipt_materials_) {
    flag("MATERIAL_RECONCILIATION", State::CONFLICT,
         "Subcontract material exclusions exceed total documented material exclusions");
  }

  const Json& period = member(config_, "compliance_period");
  const bool final_period = w_.window_end == member(period, "end");
  Json calculation;  // null unless calculated
  if (blocking_count() == 0) {
    try {
      const Decimal margin = money(member(config_, "warning_margin_percentage_points"));
      calculation = calculate(guaranteed_text(category, "category"), government_paid_,
                              receipt_materials_, counted_total_, margin);
    } catch (const Error& failure) {
      flag("CALCULATION_INPUT", State::MISSING_INPUT, failure.what());
    }
  }
  const std::size_t blocking = blocking_count();

  // Monthly membership and the workforce totals, in one pass over the ledger.
  std::unordered_set<std::string_view> employees;
  Decimal prime_hours, prime_labor, sub_hours, sub_payments;
  std::vector<std::size_t> monthly_slot(ledger_.size(), SIZE_MAX);
  std::vector<std::size_t> compliance_slot(ledger_.size(), SIZE_MAX);
  std::size_t monthly_count = 0;
  std::size_t compliance_count = 0;
  for (std::size_t i = 0; i < ledger_.size(); ++i) {
    const Candidate& candidate = *candidates_[ledger_[i]];
    const LedgerRow& row = candidate.row;
    const bool work_in_report = within(row.work_date, w_.report_start, w_.report_end);
    const bool paid_in_report = within(row.date, w_.report_start, w_.report_end);
    const bool subcontractor = row.kind == "subcontractors";
    if (row.compliance_included) compliance_slot[i] = compliance_count++;
    if (!(work_in_report || (subcontractor && paid_in_report))) continue;
    monthly_slot[i] = monthly_count++;
    if (!subcontractor) {
      employees.insert(row.entity_id);
      accumulate(prime_hours, candidate.hours);
      accumulate(prime_labor, candidate.labor_cost);
    } else {
      if (work_in_report) accumulate(sub_hours, candidate.hours);
      if (paid_in_report) accumulate(sub_payments, candidate.amount_paid);
    }
  }
  Json totals = object_with_capacity(6);
  append_member(totals, "prime_employee_count", employees.size());
  append_member(totals, "prime_hours", prime_hours.plain());
  append_member(totals, "prime_labor_cost", amount(prime_labor));
  append_member(totals, "subcontractor_hours", sub_hours.plain());
  append_member(totals, "subcontractor_payments", amount(sub_payments));
  append_member(totals, "data_status", blocking > 0 ? "PARTIAL" : "VERIFIED");
  employees.clear();  // its views point into rows that are moved below

  // The large lists are independent of each other: the contributions (twice, so that report
  // and package hold independent copies) and the dispositions are built side by side; the
  // ledgers follow, since they take the rows over.
  auto report_contributions = start_task([this] { return contributions_json(); });
  auto package_contributions = start_task([this] { return contributions_json(); });
  long long by_status[4] = {0, 0, 0, 0};
  for (const Disposition& d : dispositions_) ++by_status[static_cast<int>(d.status)];
  std::map<std::string, long long> counts;
  for (const Status status :
       {Status::REJECTED, Status::EXCLUDED, Status::DUPLICATE, Status::INCLUDED}) {
    if (by_status[static_cast<int>(status)] > 0)
      counts[status_text(status)] = by_status[static_cast<int>(status)];
  }
  Json dispositions = Json::array();
  auto& disposition_items = dispositions.get_ref<Json::array_t&>();
  disposition_items.resize(dispositions_.size());
  parallel_for(dispositions_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Disposition& d = dispositions_[i];
      Json entry = object_with_capacity(5);
      append_member(entry, "source", *d.source);
      append_member(entry, "raw", *d.raw);
      append_member(entry, "kind", *d.kind);
      append_member(entry, "status", status_text(d.status));
      append_member(entry, "reason", reason_json(d.reason));
      disposition_items[i] = std::move(entry);
    }
  });
  Json contributions_for_report = report_contributions.get();
  Json contributions = package_contributions.get();
  const auto make_summary = [&](Json counted) {
    Json summary = object_with_capacity(24);
    append_member(summary, "status", state_text(State::REVIEW_REQUIRED));
    append_member(summary, "observed_status", nullptr);
    append_member(summary, "percentage", nullptr);
    append_member(summary, "rule_version", RULE_VERSION);
    append_member(summary, "run_id", member(snapshot_, "run_id"));
    append_member(summary, "compliance_period", period);
    append_member(summary, "evaluated_through", w_.window_end);
    append_member(summary, "evaluation_scope", final_period ? "FINAL_PERIOD" : "INTERIM_MONITORING");
    append_member(summary, "counted_non_sse_contributions", std::move(counted));
    append_member(summary, "government_payment_contributions", payment_contributions_);
    if (calculation.is_object()) {
      for (const auto& [key, value] : calculation.items()) summary[key] = value;
      if (final_period) summary["status"] = calculation.at("observed_status");
    }
    append_member(summary, "blocking_exception_count", blocking);
    append_member(summary, "input_status",
        state_text(blocking > 0 ? State::REVIEW_REQUIRED : State::VERIFIED));
    append_member(summary, "certification_required", true);
    return summary;
  };
  Json report_summary = make_summary(std::move(contributions_for_report));
  Json summary = make_summary(std::move(contributions));

  // Serialise the ledgers: a row in both lists is copied once, otherwise moved.
  Json monthly_ledger = Json::array();
  Json compliance_ledger = Json::array();
  auto& monthly_rows = monthly_ledger.get_ref<Json::array_t&>();
  auto& compliance_rows = compliance_ledger.get_ref<Json::array_t&>();
  monthly_rows.resize(monthly_count);
  compliance_rows.resize(compliance_count);
  parallel_for(ledger_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (monthly_slot[i] == SIZE_MAX && compliance_slot[i] == SIZE_MAX) continue;
      Json row = std::move(candidates_[ledger_[i]]->row).into_dict();
      if (monthly_slot[i] == SIZE_MAX) {
        compliance_rows[compliance_slot[i]] = std::move(row);
        continue;
      }
      if (compliance_slot[i] != SIZE_MAX) compliance_rows[compliance_slot[i]] = row;
      monthly_rows[monthly_slot[i]] = std::move(row);
    }
  });

  Json row_counts = object_with_capacity(counts.size());
  long long counted_rows = 0;
  for (const auto& [status, count] : counts) {
    append_member(row_counts, status.c_str(), count);
    counted_rows += count;
  }
  const auto physical_rows = static_cast<long long>(dispositions_.size());

  Json reconciliation = object_with_capacity(9);
  append_member(reconciliation, "physical_rows", physical_rows);
  append_member(reconciliation, "row_counts", std::move(row_counts));
  append_member(reconciliation, "row_accounting_balanced", counted_rows == physical_rows);
  append_member(reconciliation, "dispositions", std::move(dispositions));
  append_member(reconciliation, "excluded_government_payments", std::move(excluded_payments_));
  append_member(reconciliation, "validated_counted_non_sse", amount(counted_total_));
  append_member(reconciliation, "validated_government_paid", amount(government_paid_));
  append_member(reconciliation, "validated_excluded_materials", amount(receipt_materials_));
  append_member(reconciliation, "note",
      "Validated subtotals are partial whenever blocking exceptions exist; rejected rows are "
      "never treated as zero.");

  auto& records = exceptions_.get_ref<Json::array_t&>();
  std::sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    return a.at("exception_id").get_ref<const std::string&>() <
           b.at("exception_id").get_ref<const std::string&>();
  });

  Json reporting_period = object_with_capacity(3);
  append_member(reporting_period, "month", member(config_, "reporting_month"));
  append_member(reporting_period, "start", w_.report_start);
  append_member(reporting_period, "end", w_.report_end);

  MonthlyReport report;
  report.contract_id = member(config_, "contract_id");
  report.reporting_period = std::move(reporting_period);
  report.workforce_totals = std::move(totals);
  report.monthly_ledger = std::move(monthly_ledger);
  report.compliance_ledger = std::move(compliance_ledger);
  report.reconciliation = std::move(reconciliation);
  report.compliance = std::move(report_summary);
  report.exceptions = exceptions_;
  report.audit = std::move(audit);

  Json package = object_with_capacity(3);
  append_member(package, "monthly_report", std::move(report).into_dict());
  append_member(package, "exceptions", std::move(exceptions_));
  append_member(package, "compliance_summary", std::move(summary));

  // The working rows are many small allocations; release them side by side.
  std::vector<std::pair<std::size_t, std::size_t>> each(row_slices_.size());
  for (std::size_t k = 0; k < each.size(); ++k) each[k] = {k, k + 1};
  for_slices(each, [this](std::size_t k) { row_slices_[k] = RowSlice(); });
  return package;
}

}  // namespace

Json build_package(const Json& snapshot) { return Evaluation(snapshot).run(); }

}  // namespace corvalen
