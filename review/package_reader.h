// Reads what the review outputs need out of a report package's canonical text, line by line and
// piece by piece, so that a package of hundreds of megabytes is never held or parsed whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/files.h"
#include "storage/secret.h"

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::review {

// Where a package comes from: an archived run's stored text, or a verified package folder.
class PackageInput {
 public:
  // The stored package of a run in the archive database at `db_path`.
  static PackageInput archived_run(const std::filesystem::path& db_path, const std::string& run_id,
                                   const Secret* archive_passphrase = nullptr);
  // The stored package of a run of a workspace (which must outlive the input).
  static PackageInput workspace_run(const WorkspaceBase& workspace, const std::string& run_id);
  // An exported package folder; it is verified before anything is read from it.
  static PackageInput package_folder(const std::filesystem::path& folder);

  // Hands the whole package text to `sink` in pieces; empty for a folder.
  std::function<void(const ByteSink&)> whole_text;
  std::filesystem::path folder;
};

// The large arrays of a package whose elements are handed over one by one.
enum class Table {
  contributions,          // compliance_summary.counted_non_sse_contributions
  payment_contributions,  // compliance_summary.government_payment_contributions
  excluded_payments,      // monthly_report.reconciliation.excluded_government_payments
  exceptions,             // exceptions
  sources,                // monthly_report.audit.sources
  compliance_ledger,      // monthly_report.compliance_ledger
  monthly_ledger,         // monthly_report.monthly_ledger
  dispositions,           // monthly_report.reconciliation.dispositions
};

// One element of a table, flattened to its scalar leaves: "record_id", "source.file_id",
// "sources.0.row", each with its canonical JSON text.
class Record {
 public:
  struct Field {
    std::string name;
    std::string token;
  };

  // The field's value: a string decoded, a number, true or false as written; empty when the field
  // is absent or null.
  std::string text(std::string_view name) const;
  // Whether the field is present and not null.
  bool has(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

  // For the reader.
  void clear() { used_ = 0; }
  void add(std::string_view name, std::string_view token);

 private:
  const Field* find(std::string_view name) const;
  std::vector<Field> fields_;  // the first used_ are this record's; the rest are kept for reuse
  std::size_t used_ = 0;
};

// The scalars of the package outside its tables, by dotted path ("compliance_summary.status",
// "monthly_report.workforce_totals.prime_hours",
// "monthly_report.reconciliation.row_counts.INCLUDED").
class PackageFacts {
 public:
  // The value as Record::text gives it; empty when absent or null.
  std::string text(const std::string& path) const;
  bool has(const std::string& path) const;
  // The members of an object as (key, value text), in key order.
  std::vector<std::pair<std::string, std::string>> members(const std::string& path) const;

  std::map<std::string, std::string> scalars;  // path -> canonical JSON text
  std::string manifest_digest;                 // SHA-256 of the package folder's manifest.json
};

// Receives the elements of the tables it asked for, in package order: the tables of
// compliance_summary, then exceptions, then those of monthly_report in key order (audit sources,
// compliance ledger, monthly ledger, reconciliation's dispositions and excluded payments). The
// record is the sink's until it returns: it may take the record's contents (swap it with one of
// its own), the reader clearing it before the next element.
using RecordSink = std::function<void(Table, Record&)>;

// Reads the package: the tables named in `wanted` go to `sink` element by element, every other
// large array is passed over, and the remaining scalars are returned. Throws Error with the
// verification's message for a package folder that does not verify, and Error when the text is not
// laid out as a package's canonical text.
PackageFacts read_package(const PackageInput& input, const std::vector<Table>& wanted,
                          const RecordSink& sink);

// The value of a canonical JSON scalar: strings decoded, null empty, other tokens as written.
std::string scalar_text(std::string_view token);

}  // namespace corvalen::review
