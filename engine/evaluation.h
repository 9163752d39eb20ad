// The evaluation's own parts, shared by the files that build one package: the value helpers,
// the row and record types, and the Evaluation class whose steps those files define.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/calculator.h"
#include "core/decimal.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/json_access.h"
#include "core/records.h"
#include "core/text.h"
#include "core/values.h"

namespace corvalen::evaluation {

// Every sum the engine forms is exact within the amount bounds; the precision caps it regardless.
inline constexpr int PRECISION = 60;
inline constexpr const char* DEFAULT_DATE_FORMAT = "%Y-%m-%d";

using corvalen::member;
using corvalen::null_json;

// A fact the caller guarantees (validated configuration, archived identities) is text.
inline const std::string& guaranteed_text(const Json& value, const char* what) {
  if (!value.is_string()) {
    throw std::invalid_argument(std::string("Snapshot breaks its guarantees: ") + what +
                                " is not text");
  }
  return value.get_ref<const std::string&>();
}

// total += term, in place; rounding (never reached within the amount bounds) only past 60 digits.
inline void accumulate(Decimal& total, const Decimal& term) {
  total += term;
  if (mpz_sizeinbase(total.coefficient().get_mpz_t(), 10) > static_cast<std::size_t>(PRECISION)) {
    total = total.round_significant(PRECISION);
  }
}

inline Decimal difference(const Decimal& a, const Decimal& b) {
  return (a - b).round_significant(PRECISION);
}

// The value of two-place text, in its form (exactly two places).
inline Decimal two_place_decimal(const Decimal& value) {
  int e = value.exponent();
  if (e < -2) return Decimal::parse(amount(value));
  mpz_class c = value.coefficient();
  for (; e > -2; --e) c *= 10;
  return Decimal(std::move(c), -2);
}

// The parsers, with the text fast paths for values that are already text.
inline Decimal parse_money(const Json& value, int places) {
  if (value.is_string()) return money_text(value.get_ref<const std::string&>(), places);
  return money(value, places);
}

inline std::string parse_date(const Json& value, std::string_view fmt) {
  if (value.is_string()) return iso_date_text(value.get_ref<const std::string&>(), fmt);
  return iso_date(value, fmt);
}

inline std::string parse_identifier(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (is_identifier_text(text)) return text;
  }
  return identifier(value);
}

inline bool is_identifier(const Json& value) {
  return value.is_string() && is_identifier_text(value.get_ref<const std::string&>());
}

inline bool exactly_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

inline bool within(const std::string& date, const std::string& low, const std::string& high) {
  return low <= date && date <= high;
}

// Whether text holds anything besides white space (of the identifier set), decoding UTF-8.
inline bool nonblank(std::string_view text) {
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

inline const char* status_text(Status status) {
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

inline Json reason_json(Reason reason) {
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

inline void add_record(Json& sink, const char* code, State state, std::string message,
                       Json source = nullptr, Json field = nullptr) {
  sink.push_back(
      ExceptionRecord(code, state, std::move(message), std::move(source), std::move(field))
          .to_dict());
}

// Rows point into the snapshot, which outlives the evaluation.
struct Disposition {
  // The imported row, whose `source` and `raw` it reports; read when the disposition is written,
  // so the row's contents may be made again meanwhile as long as the row stays in its place.
  const Json* row = nullptr;
  const std::string* kind = nullptr;
  Status status = Status::REJECTED;
  Reason reason = Reason::NONE;
};

struct Candidate {
  // Its ledger row; the row's `sources` stays empty until the package is completed (sources_of).
  LedgerRow row;
  // The imported rows of every physical copy, in arrival order: the ledger row's sources are
  // their `source` members.
  std::vector<const Json*> copies;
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

// Where each ledger row goes: its position in the monthly and in the compliance ledger
// (SIZE_MAX when it is in neither), and the two lists' lengths.
struct LedgerSlots {
  std::vector<std::size_t> monthly, compliance;
  std::size_t monthly_count = 0, compliance_count = 0;
};

// One evaluation: every list that the package is made of, built up step by step.
class Evaluation {
 public:
  explicit Evaluation(const Json& snapshot)
      : snapshot_(snapshot), config_(member(snapshot, "config")) {}

  // The package, its large lists left as placeholders of streamed_arrays().
  Json run();
  // The large lists of the package run() gave, in placeholder order: the report's and the
  // package's counted contributions, the dispositions, the monthly and the compliance ledger.
  const std::vector<StreamedArray>& streamed_arrays() const { return arrays_; }
  // Puts the large lists into the package run() gave; the evaluation is spent afterwards. With
  // the snapshot itself given (to be freed), the dispositions take the rows' members over.
  void complete(Json& package, Json* spent_snapshot);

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
  Json contribution(std::size_t i) const;
  // The `sources` of a candidate's ledger row.
  Json sources_of(const Candidate& candidate) const;
  // With `take`, the row's source and raw move out of the snapshot, which complete() was given.
  Json disposition(std::size_t i, bool take = false) const;
  Json stream(std::size_t size, std::function<Json(std::size_t)> element);

  // Assembly of the package.
  void reconcile_materials();
  Json calculation_result();
  Json workforce_totals(LedgerSlots& slots, std::size_t blocking) const;
  Json compliance_summary(Json counted, const Json& calculation, bool final_period,
                          std::size_t blocking) const;
  std::pair<Json, Json> take_ledgers(const LedgerSlots& slots);
  Json reconciliation_json(Json dispositions);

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
  LedgerSlots slots_;
  // The candidates of each ledger's rows, by position in that list.
  std::vector<std::size_t> monthly_rows_, compliance_rows_;
  std::vector<StreamedArray> arrays_;
  // Places in arrays_.
  std::size_t dispositions_list_ = SIZE_MAX, monthly_list_ = SIZE_MAX, compliance_list_ = SIZE_MAX;
  // Whether the ledger rows hold their own sources (complete() fills them before the dispositions
  // may take the imported rows' members).
  bool sources_filled_ = false;
  std::vector<Contribution> contributions_;  // in ledger order
  Decimal counted_total_;

  Decimal government_paid_;
  Decimal receipt_materials_;
  Json payment_contributions_ = Json::array();
  Json excluded_payments_ = Json::array();
};

}  // namespace corvalen::evaluation
