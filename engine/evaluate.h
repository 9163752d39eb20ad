// The evaluation engine: turns one frozen run snapshot into its report package.
#pragma once

#include <memory>
#include <string>

#include "core/json.h"
#include "core/records.h"

namespace corvalen {

// Public address of the clause text that the rule implements; recorded in every audit block.
inline constexpr const char* RULE_SOURCE = "https://www.acquisition.gov/far/52.219-14";

// The report package of a snapshot: {"monthly_report", "exceptions", "compliance_summary"}.
// A pure function of the snapshot; bad data becomes blocking exception records, never an error.
Json build_package(const Json& snapshot);

namespace evaluation {
class Evaluation;
}

// The package of a snapshot before its large lists (the dispositions, both ledgers and both lists
// of counted contributions) are built: its canonical text is written from the evaluation
// directly, element by element, and the package itself is built only when asked for. The
// snapshot must outlive the draft.
class PackageDraft {
 public:
  explicit PackageDraft(const Json& snapshot);
  ~PackageDraft();
  PackageDraft(PackageDraft&&) noexcept;
  PackageDraft& operator=(PackageDraft&&) noexcept;

  // The package with a placeholder for each large list: its members, run id and summary
  // figures are all there.
  const Json& outline() const { return outline_; }
  // canonical(package), without building the package.
  std::string canonical_text() const;
  // The same text in pieces (see canonical_pieces): its length told first, then its pieces.
  void canonical_pieces(const std::function<void(std::size_t)>& measured,
                        const TextSink& sink) const;
  // The package, equal to build_package(snapshot); the draft is spent afterwards. Given the
  // snapshot the draft was made from, which the caller frees right afterwards, the rows' "source"
  // and "raw" members move from it into the package instead of being copied.
  Json build(Json* spent_snapshot = nullptr) &&;

 private:
  std::unique_ptr<evaluation::Evaluation> evaluation_;
  Json outline_;
};

// canonical() of the row's serialised form without "sources", written directly: the input of the
// row signature that tells identical copies of a record from conflicting ones.
std::string ledger_signature_text(const LedgerRow& row);

}  // namespace corvalen
