// The evaluation engine: turns one frozen snapshot into its report package. The steps live beside
// this file (windows and coverage, row checks and the gate, grouping, receipts); here they run
// in order and the package is assembled.
#include "engine/evaluate.h"

#include <algorithm>
#include <future>
#include <map>
#include <tuple>
#include <unordered_set>

#include "core/parallel.h"
#include "core/version.h"
#include "engine/evaluation.h"

namespace corvalen {
namespace evaluation {

// Carries a snapshot through checks, calculation and assembly into a package that is first an
// outline. run fills the evaluation's members and puts placeholders where the large lists belong,
// each backed by a function that makes one element on demand. From there a PackageDraft can write
// the canonical text, which makes the elements as it goes, or build the finished package, which
// fills the placeholders in and spends the evaluation. Text therefore has to be taken before
// build. A snapshot with configuration exceptions skips the evaluation and yields a short package
// without large lists.
Json Evaluation::audit_block() const {
  Json audit = object_with_capacity(9);
  append_member(audit, "run_id", member(snapshot_, "run_id"));
  append_member(audit, "software_version", VERSION);
  append_member(audit, "rule_version", RULE_VERSION);
  append_member(audit, "engine_fingerprint", member(snapshot_, "engine_fingerprint"));
  // The configuration and the identities enter as digests, which tie the package to their exact
  // content without repeating it. Sources and runtime are stored in full.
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
  // Copied here and moved into the package further down, so the report and the package each own a
  // summary. The exceptions are copied both times.
  report.compliance = summary;
  report.exceptions = exceptions_;
  report.audit = std::move(audit);

  Json package = object_with_capacity(3);
  append_member(package, "monthly_report", std::move(report).into_dict());
  append_member(package, "exceptions", exceptions_);
  append_member(package, "compliance_summary", std::move(summary));
  return package;
}

// Subcontract material exclusions may not exceed the documented ones.
void Evaluation::reconcile_materials() {
  Decimal ledger_materials;
  for (const std::size_t c : ledger_) {
    const Candidate& candidate = *candidates_[c];
    if (candidate.row.compliance_included) accumulate(ledger_materials, candidate.materials);
  }
  // Only rows included in compliance are summed. Ledger materials of 6,000 against 5,000 in
  // receipts raise the conflict, while equal amounts pass. Both sides must be settled first, so
  // this runs after grouping and receipts.
  if (ledger_materials > receipt_materials_) {
    flag("MATERIAL_RECONCILIATION", State::CONFLICT,
         "Subcontract material exclusions exceed total documented material exclusions");
  }
}

// The calculator's result, or null while any blocking exception stands.
Json Evaluation::calculation_result() {
  if (blocking_count() != 0) return nullptr;
  try {
    const Decimal margin = money(member(config_, "warning_margin_percentage_points"));
    return calculate(guaranteed_text(member(config_, "category"), "category"), government_paid_,
                     receipt_materials_, counted_total_, margin);
  } catch (const Error& failure) {
    // An Error from the margin, the category or the calculator becomes an exception of the package
    // instead of ending the run. The null result leaves the summary's percentage and observed
    // status null.
    flag("CALCULATION_INPUT", State::MISSING_INPUT, failure.what());
    return nullptr;
  }
}

// Monthly membership and the workforce totals, in one pass over the ledger.
Json Evaluation::workforce_totals(LedgerSlots& slots, std::size_t blocking) const {
  std::unordered_set<std::string_view> employees;
  Decimal prime_hours, prime_labor, sub_hours, sub_payments;
  // SIZE_MAX means that the row is not in that list. If the first and third of three rows belong
  // to the month, the monthly slots are 0, SIZE_MAX, 1 and the count is 2. The counts are raised
  // but not reset here, so the slots passed in must be fresh.
  slots.monthly.assign(ledger_.size(), SIZE_MAX);
  slots.compliance.assign(ledger_.size(), SIZE_MAX);
  for (std::size_t i = 0; i < ledger_.size(); ++i) {
    const Candidate& candidate = *candidates_[ledger_[i]];
    const LedgerRow& row = candidate.row;
    const bool work_in_report = within(row.work_date, w_.report_start, w_.report_end);
    const bool paid_in_report = within(row.date, w_.report_start, w_.report_end);
    const bool subcontractor = row.kind == "subcontractors";
    // Assigned before the month test, because a row outside the reporting month can still belong
    // to the compliance ledger.
    if (row.compliance_included) slots.compliance[i] = slots.compliance_count++;
    if (!(work_in_report || (subcontractor && paid_in_report))) continue;
    slots.monthly[i] = slots.monthly_count++;
    if (!subcontractor) {
      // The set holds views of the ids inside the candidates' rows, which stay unchanged during
      // this pass. An employee with several rows counts once.
      employees.insert(row.entity_id);
      accumulate(prime_hours, candidate.hours);
      accumulate(prime_labor, candidate.labor_cost);
    } else {
      // Hours follow the work date and payments the payment date. Work done in July and paid in
      // August adds its payment, but no hours, to the August report.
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
  return totals;
}

Json Evaluation::disposition(std::size_t i, bool take) const {
  const Disposition& d = dispositions_[i];
  Json entry = object_with_capacity(5);
  // Taken over from a spent snapshot, or copied (always when the row lacks the member: the
  // shared null is never moved from).
  const auto put = [&](const char* key) {
    const Json& value = member(*d.row, key);
    // The address is compared, not the value: a null that the row really holds may be moved, the
    // shared one may not. Moving empties the row's member, so with take set an entry can be made
    // only once.
    if (take && &value != &null_json()) {
      append_member(entry, key, std::move(const_cast<Json&>(value)));
    } else {
      append_member(entry, key, value);
    }
  };
  put("source");
  put("raw");
  append_member(entry, "kind", *d.kind);
  append_member(entry, "status", status_text(d.status));
  append_member(entry, "reason", reason_json(d.reason));
  return entry;
}

// A large list of the package: a placeholder now, its elements made when the package's text is
// written and again when the package is completed.
Json Evaluation::stream(std::size_t size, std::function<Json(std::size_t)> element) {
  // The function is kept and may run several times, later also on another thread, so it must
  // capture only what lives as long as the evaluation and must not change shared state. The
  // returned placeholder carries the list's index in arrays_.
  arrays_.push_back(StreamedArray{size, std::move(element)});
  return streamed_array(arrays_.size() - 1);
}

Json Evaluation::compliance_summary(Json counted, const Json& calculation, bool final_period,
                                    std::size_t blocking) const {
  Json summary = object_with_capacity(24);
  append_member(summary, "status", state_text(State::REVIEW_REQUIRED));
  append_member(summary, "observed_status", nullptr);
  append_member(summary, "percentage", nullptr);
  append_member(summary, "rule_version", RULE_VERSION);
  append_member(summary, "run_id", member(snapshot_, "run_id"));
  append_member(summary, "compliance_period", member(config_, "compliance_period"));
  append_member(summary, "evaluated_through", w_.window_end);
  append_member(summary, "evaluation_scope", final_period ? "FINAL_PERIOD" : "INTERIM_MONITORING");
  append_member(summary, "counted_non_sse_contributions", std::move(counted));
  append_member(summary, "government_payment_contributions", payment_contributions_);
  // The calculator's members overwrite the nulls set above. The observed status becomes the status
  // only when the period is final; an interim run still reports it as observed_status.
  if (calculation.is_object()) {
    for (const auto& [key, value] : calculation.items()) summary[key] = value;
    if (final_period) summary["status"] = calculation.at("observed_status");
  }
  append_member(summary, "blocking_exception_count", blocking);
  append_member(summary, "input_status",
                state_text(blocking > 0 ? State::REVIEW_REQUIRED : State::VERIFIED));
  append_member(summary, "certification_required", true);
  return summary;
}

// The two ledgers: a row in both lists is copied once, otherwise moved (the rows are spent).
std::pair<Json, Json> Evaluation::take_ledgers(const LedgerSlots& slots) {
  Json monthly_ledger = Json::array();
  Json compliance_ledger = Json::array();
  auto& monthly_rows = monthly_ledger.get_ref<Json::array_t&>();
  auto& compliance_rows = compliance_ledger.get_ref<Json::array_t&>();
  // Both lists get their full size up front. Every row then writes only to its own slots, so the
  // parallel slices need neither a lock nor a fixed order.
  monthly_rows.resize(slots.monthly_count);
  compliance_rows.resize(slots.compliance_count);
  parallel_for(ledger_.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (slots.monthly[i] == SIZE_MAX && slots.compliance[i] == SIZE_MAX) continue;
      Json row = std::move(candidates_[ledger_[i]]->row).into_dict();
      if (slots.monthly[i] == SIZE_MAX) {
        compliance_rows[slots.compliance[i]] = std::move(row);
        continue;
      }
      // The copy has to come before the move on the next line, which leaves row empty.
      if (slots.compliance[i] != SIZE_MAX) compliance_rows[slots.compliance[i]] = row;
      monthly_rows[slots.monthly[i]] = std::move(row);
    }
  });
  return {std::move(monthly_ledger), std::move(compliance_ledger)};
}

Json Evaluation::reconciliation_json(Json dispositions) {
  long long by_status[4] = {0, 0, 0, 0};
  for (const Disposition& d : dispositions_) ++by_status[static_cast<int>(d.status)];
  // The map sorts by status text, so the order of the counts does not depend on the loop's list. A
  // status without rows is left out.
  std::map<std::string, long long> counts;
  for (const Status status :
       {Status::REJECTED, Status::EXCLUDED, Status::DUPLICATE, Status::INCLUDED}) {
    if (by_status[static_cast<int>(status)] > 0)
      counts[status_text(status)] = by_status[static_cast<int>(status)];
  }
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
  // Compares the sum over the statuses with the number of dispositions: 7 included, 2 rejected and
  // 1 duplicate balance against 10 physical rows.
  append_member(reconciliation, "row_accounting_balanced", counted_rows == physical_rows);
  append_member(reconciliation, "dispositions", std::move(dispositions));
  // Moved out of the evaluation, so this method can give the full list only once.
  append_member(reconciliation, "excluded_government_payments", std::move(excluded_payments_));
  append_member(reconciliation, "validated_counted_non_sse", amount(counted_total_));
  append_member(reconciliation, "validated_government_paid", amount(government_paid_));
  append_member(reconciliation, "validated_excluded_materials", amount(receipt_materials_));
  append_member(reconciliation, "note",
                "Validated subtotals are partial whenever blocking exceptions exist; rejected rows "
                "are never treated as zero.");
  return reconciliation;
}

// Each step reads members that earlier ones filled, so the order is fixed. Everything here must be
// done before streamed text is written or complete is called, since both use the slots, row lists
// and element functions set up below.
Json Evaluation::run() {
  Json audit = audit_block();
  const Json& configuration_exceptions = member(snapshot_, "configuration_exceptions");
  if (configuration_exceptions.is_array() && !configuration_exceptions.empty()) {
    // The configuration's exceptions become the whole list and no windows are computed. Since
    // arrays_ gets no entry on this path, complete later has nothing to fill in.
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
  reconcile_materials();

  // A compliance period ending on 2026-12-31 with a window that ends on 2026-08-31 is interim; the
  // run is final only when the two dates are equal.
  const bool final_period = w_.window_end == member(member(config_, "compliance_period"), "end");
  const Json calculation = calculation_result();
  // Counted after the calculation, which may itself flag CALCULATION_INPUT. Totals and summaries
  // then share this one number.
  const std::size_t blocking = blocking_count();
  Json totals = workforce_totals(slots_, blocking);

  // The large lists stay placeholders until the package is completed (the contributions twice,
  // so that report and package hold independent copies).
  const auto contribution = [this](std::size_t i) { return this->contribution(i); };
  Json report_summary = compliance_summary(stream(contributions_.size(), contribution), calculation,
                                           final_period, blocking);
  Json summary = compliance_summary(stream(contributions_.size(), contribution), calculation,
                                    final_period, blocking);
  // The size before a stream call is the index its list will get. complete needs the indices of
  // the dispositions and the two ledgers to treat these lists differently.
  dispositions_list_ = arrays_.size();
  Json reconciliation = reconciliation_json(
      stream(dispositions_.size(), [this](std::size_t i) { return disposition(i); }));
  // A ledger's k-th row is the ledger row whose slot in that list is k.
  monthly_rows_.assign(slots_.monthly_count, 0);
  compliance_rows_.assign(slots_.compliance_count, 0);
  for (std::size_t i = 0; i < ledger_.size(); ++i) {
    // Turns the slots round: monthly slots 0, SIZE_MAX, 1 for ledger entries 5, 8, 9 give the
    // monthly rows 5, 9.
    if (slots_.monthly[i] != SIZE_MAX) monthly_rows_[slots_.monthly[i]] = ledger_[i];
    if (slots_.compliance[i] != SIZE_MAX) compliance_rows_[slots_.compliance[i]] = ledger_[i];
  }
  const auto ledger_row = [this](const std::vector<std::size_t>& rows) {
    // rows refers to monthly_rows_ or compliance_rows_, members that outlive run, so the element
    // function can still use it when the text is written later.
    return [this, &rows](std::size_t k) {
      const Candidate& candidate = *candidates_[rows[k]];
      // Works on a copy, because the same row may be asked for again, by the other ledger or by
      // another writing of the text.
      LedgerRow row = candidate.row;
      row.sources = sources_of(candidate);
      return std::move(row).into_dict();
    };
  };
  monthly_list_ = arrays_.size();
  Json monthly_ledger = stream(monthly_rows_.size(), ledger_row(monthly_rows_));
  compliance_list_ = arrays_.size();
  Json compliance_ledger = stream(compliance_rows_.size(), ledger_row(compliance_rows_));

  auto& records = exceptions_.get_ref<Json::array_t&>();
  // Sorting by id makes the order independent of which check flagged first. It comes before both
  // uses below, so the report and the package list the exceptions alike.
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
  return package;
}

void Evaluation::complete(Json& package, Json* spent_snapshot) {
  // The same test makes a second call do nothing, as arrays_ is cleared once the lists are in
  // place.
  if (arrays_.empty()) return;  // an unevaluated package has no large lists
  // The ledger rows' sources are copied from the imported rows first: the dispositions may take
  // those rows' members over.
  parallel_for(ledger_.size(), [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Candidate& candidate = *candidates_[ledger_[i]];
      candidate.row.sources = sources_of(candidate);
    }
  });
  sources_filled_ = true;
  // The rows' members are taken over only from the very snapshot this evaluation reads.
  if (spent_snapshot != nullptr && spent_snapshot == &snapshot_) {
    // An equal but separate snapshot does not qualify, and its rows are then copied. The replaced
    // function is good for one pass only, which is all that remains before arrays_ is cleared.
    arrays_[dispositions_list_].element = [this](std::size_t i) { return disposition(i, true); };
  }
  // The lists made from the ledger rows come first, side by side; the ledgers then take the
  // rows over.
  std::vector<Json> lists(arrays_.size());
  std::vector<std::future<Json>> made;
  for (std::size_t k = 0; k < arrays_.size(); ++k) {
    // The ledgers are left out because take_ledgers moves the rows away, while these tasks may
    // still be reading them.
    if (k == monthly_list_ || k == compliance_list_) continue;
    made.push_back(start_task([this, k] { return streamed_list(arrays_[k]); }));
  }
  // made has no entry for the two ledgers, so it needs its own counter next to k. Each get waits
  // for its task and rethrows what it threw, so all readers are done before the rows are moved.
  for (std::size_t k = 0, next = 0; k < arrays_.size(); ++k) {
    if (k != monthly_list_ && k != compliance_list_) lists[k] = made[next++].get();
  }
  std::tie(lists[monthly_list_], lists[compliance_list_]) = take_ledgers(slots_);
  put_streamed_arrays(package, std::move(lists));
  arrays_.clear();
  // The working rows are many small allocations; release them side by side.
  std::vector<std::pair<std::size_t, std::size_t>> each(row_slices_.size());
  for (std::size_t k = 0; k < each.size(); ++k) each[k] = {k, k + 1};
  for_slices(each, [this](std::size_t k) { row_slices_[k] = RowSlice(); });
}

}  // namespace evaluation

// The outline comes from evaluation_->run(), so evaluation_ must be declared before outline_ in
// the class. The element functions hold the evaluation's address; keeping it on the heap leaves
// that address valid when the draft is moved.
PackageDraft::PackageDraft(const Json& snapshot)
    : evaluation_(std::make_unique<evaluation::Evaluation>(snapshot)),
      outline_(evaluation_->run()) {}

PackageDraft::~PackageDraft() = default;
PackageDraft::PackageDraft(PackageDraft&&) noexcept = default;
PackageDraft& PackageDraft::operator=(PackageDraft&&) noexcept = default;

std::string PackageDraft::canonical_text() const {
  // The outline keeps its placeholders and the elements are made while writing, so the draft can
  // still be built afterwards.
  return canonical(outline_, evaluation_->streamed_arrays());
}

void PackageDraft::canonical_pieces(const std::function<void(std::size_t)>& measured,
                                    const TextSink& sink) const {
  corvalen::canonical_pieces(outline_, evaluation_->streamed_arrays(), measured, sink);
}

// Callable only on an rvalue, because it spends the draft: evaluation_ is null afterwards and the
// text methods, which dereference it, must not be called any more. The working data is freed
// before the package is handed back.
Json PackageDraft::build(Json* spent_snapshot) && {
  evaluation_->complete(outline_, spent_snapshot);
  evaluation_.reset();
  return std::move(outline_);
}

Json build_package(const Json& snapshot) { return PackageDraft(snapshot).build(); }

}  // namespace corvalen
