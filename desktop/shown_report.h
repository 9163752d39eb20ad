// The report on display in the window: what its pages show of it, kept without a tree of the
// whole package. The summary (without its contribution list), the exceptions and the head of the
// monthly report are kept as they stand; the counted payments and the source rows as rows of
// text cells. An archived run is read from its stored text, only those parts of it; a package
// handed over as a tree (calculated here or opened from a folder) keeps its tree.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "core/json.h"
#include "storage/shown_run.h"

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::desktop {

// A source reference's identity (file, sheet, row), each part as its compact JSON text (empty
// when absent): numbers and texts of the same row are told apart.
using SourceKey = std::tuple<std::string, std::string, std::string>;
SourceKey source_key(const Json& source);
// The identities of a list of source references; none when `sources` is not an array.
std::set<SourceKey> source_keys(const Json& sources);

// The cells of a counted payment's row: the four shown cells, then the three parts of the
// SourceKey of each of its sources.
inline constexpr std::size_t CONTRIBUTION_CELLS = 4;
// The cells of a source row (a disposition): file, sheet, row, "status / reason", the three
// parts of its SourceKey, then the name and the original value of each imported field.
inline constexpr std::size_t DISPOSITION_CELLS = 7;

class ShownReport {
 public:
  // A package tree, kept: pages that need more than is shown read it.
  explicit ShownReport(std::shared_ptr<const Json> package);
  // A verified package folder's tree, and the folder it was read from.
  ShownReport(std::shared_ptr<const Json> package, std::filesystem::path folder);
  // A workspace's archived run, read from its stored text.
  ShownReport(std::shared_ptr<WorkspaceBase> workspace, std::string run_id);

  // compliance_summary (its counted_non_sse_contributions empty), exceptions, and monthly_report
  // with contract_id, reporting_period, workforce_totals and reconciliation.row_counts only.
  const Json& head() const { return head_; }
  const TextRows& contributions() const { return contributions_; }
  // The package's source rows; an archived run's are read on first use.
  const TextRows& dispositions() const;
  // The archived run the report was read from; none for a package tree.
  const std::optional<std::string>& run_id() const { return run_id_; }
  // The package folder the report was opened from; none for an archived run or a bare tree.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  // The whole package: the tree kept, or the archived run's package, read on first use.
  const Json& package() const;

 private:
  std::shared_ptr<WorkspaceBase> workspace_;
  std::optional<std::string> run_id_;
  std::optional<std::filesystem::path> folder_;
  Json head_;
  TextRows contributions_;
  mutable std::shared_ptr<const Json> package_;
  mutable std::optional<TextRows> dispositions_;
};

// The run id in the canonical text of a compliance summary, found without parsing the summary.
std::string summary_run_id(std::string_view summary_text);

}  // namespace corvalen::desktop
