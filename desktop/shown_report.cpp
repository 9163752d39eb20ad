// The shown report: which members the pages show, and the rows of its long lists.
#include "desktop/shown_report.h"

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/report_display.h"
#include "storage/workspace.h"

namespace corvalen::desktop {
namespace {

// Reduces a report to the parts the pages show, whether it comes from a package tree or from an
// archived run in a workspace. The constructors extract the head and the counted payments at once,
// while the source rows and the whole package wait for their first use and are then kept. Both
// origins use the same part descriptions and row functions, so the pages receive the same layout.
// Either package_ is set from the start, or workspace_ and run_id_ are, and the later reads depend
// on that.
const std::vector<std::string> CONTRIBUTIONS = {"compliance_summary",
                                                "counted_non_sse_contributions"};
const std::vector<std::string> DISPOSITIONS = {"monthly_report", "reconciliation", "dispositions"};

void add_key(std::vector<std::string>& cells, const SourceKey& key) {
  cells.push_back(std::get<0>(key));
  cells.push_back(std::get<1>(key));
  cells.push_back(std::get<2>(key));
}

std::vector<std::string> contribution_row(const Json& contribution) {
  std::vector<std::string> cells = contribution_cells(contribution);
  const Json& sources = list_at(contribution, "sources");
  // Adds three cells per source after the four shown ones, so a payment with two sources has 4 + 6
  // = 10 cells.
  for (const Json& source : sources) add_key(cells, source_key(source));
  return cells;
}

std::vector<std::string> disposition_row(const Json& disposition) {
  static const Json EMPTY = Json::object();
  const Json* found = find_member(disposition, "source");
  // A missing or non-object source is replaced by the empty object, which gives empty cells
  // instead of an error. EMPTY is static, so the reference remains valid.
  const Json& source = found != nullptr && found->is_object() ? *found : EMPTY;
  auto text = [](const Json* value) {
    return value == nullptr ? std::string() : value_text(*value);
  };
  std::vector<std::string> cells = {
      text(find_member(source, "file_id")), text(find_member(source, "sheet")),
      text(find_member(source, "row")),
      text(find_member(disposition, "status")) + " / " + text(find_member(disposition, "reason"))};
  // Completes the fixed part: 4 + 3 = 7 cells, which must stay equal to DISPOSITION_CELLS.
  add_key(cells, source_key(source));
  const Json* raw = find_member(disposition, "raw");
  if (raw != nullptr && raw->is_object()) {
    // Each field adds a name and a value, so field i, counted from 0, starts at cell 7 + 2i. Three
    // fields make a row of 13 cells.
    for (const auto& [name, value] : raw->get_ref<const Json::object_t&>()) {
      cells.push_back(name);
      cells.push_back(value_text(value));
    }
  }
  return cells;
}

const ShownParts& head_parts() {
  // Lists the members to keep by path, and one list to turn into rows. As the only list, its rows
  // are read with at(0) in the constructors.
  static const ShownParts parts{{{"compliance_summary"},
                                 {"exceptions"},
                                 {"monthly_report", "contract_id"},
                                 {"monthly_report", "reporting_period"},
                                 {"monthly_report", "workforce_totals"},
                                 {"monthly_report", "reconciliation", "row_counts"}},
                                {{CONTRIBUTIONS, contribution_row}}};
  return parts;
}

const ShownParts& dispositions_parts() {
  static const ShownParts parts{{}, {{DISPOSITIONS, disposition_row}}};
  return parts;
}

}  // namespace

SourceKey source_key(const Json& source) {
  auto text = [&](const char* key) {
    const Json* value = find_member(source, key);
    // dump() keeps the quotes of a text, so the number 5 and the text "5" give different keys.
    return value == nullptr ? std::string() : value->dump();
  };
  return {text("file_id"), text("sheet"), text("row")};
}

std::set<SourceKey> source_keys(const Json& sources) {
  // References to the same row collapse into one key.
  std::set<SourceKey> keys;
  if (sources.is_array())
    for (const Json& source : sources) keys.insert(source_key(source));
  return keys;
}

ShownReport::ShownReport(std::shared_ptr<const Json> package) : package_(std::move(package)) {
  // Reads through the member, because the parameter has already been moved from.
  ShownRun shown = shown_run(*package_, head_parts());
  head_ = std::move(shown.head);
  contributions_ = std::move(shown.rows.at(0));
}

ShownReport::ShownReport(std::shared_ptr<const Json> package, std::filesystem::path folder)
    : ShownReport(std::move(package)) {
  folder_ = std::move(folder);
}

ShownReport::ShownReport(std::shared_ptr<WorkspaceBase> workspace, std::string run_id)
    : workspace_(std::move(workspace)), run_id_(std::move(run_id)) {
  // Uses the members for the same reason: both parameters were moved into them by the
  // initialisers.
  ShownRun shown = shown_run(*workspace_, *run_id_, head_parts());
  head_ = std::move(shown.head);
  contributions_ = std::move(shown.rows.at(0));
}

const TextRows& ShownReport::dispositions() const {
  if (!dispositions_) {
    // Uses the tree if there is one, which includes an archived run whose package() has already
    // been called; otherwise it reads the stored text. The result is cached, so later calls return
    // the same rows.
    ShownRun shown = package_ ? shown_run(*package_, dispositions_parts())
                              : shown_run(*workspace_, *run_id_, dispositions_parts());
    dispositions_ = std::move(shown.rows.at(0));
  }
  return *dispositions_;
}

const Json& ShownReport::package() const {
  // Loads the archived package once and keeps it, so the returned reference stays valid while this
  // report lives.
  if (!package_) package_ = std::make_shared<const Json>(workspace_->package(*run_id_));
  return *package_;
}

std::string summary_run_id(std::string_view summary_text) {
  static const ShownParts parts{{{"run_id"}}, {}};
  // Supplies the whole text to the sink as a single piece. The view is not copied, so the text
  // must outlive this call.
  const ShownRun shown =
      shown_run_of_text([summary_text](const ByteSink& sink) { sink(summary_text); }, parts);
  const Json* run_id = find_member(shown.head, "run_id");
  if (run_id == nullptr || !run_id->is_string()) throw Error("The run has no run id");
  return run_id->get<std::string>();
}

}  // namespace corvalen::desktop
