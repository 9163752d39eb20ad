// The source-detail listing of a report package: one row per imported field of each wanted
// disposition. Rows are made on demand from an index over the shown report's source rows, so a
// listing of a 100,000-row run opens at once and holds no copy of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/shown_report.h"

namespace corvalen::desktop {

inline constexpr std::array<const char*, 6> SOURCE_DETAIL_HEADINGS = {
    "File ID", "Sheet", "Row", "Field", "Original value", "Disposition"};
inline constexpr const char* NO_SOURCE_DETAIL =
    "This issue refers to contract facts or an import-level failure. Review contract setup and "
    "mappings.";

class SourceDetail {
 public:
  // The dispositions of `package` whose (file_id, sheet, row) is among `sources`; every
  // disposition when `sources` is empty or not an array. The package is kept alive.
  SourceDetail(std::shared_ptr<const Json> package, const Json& sources);
  // The source rows of `report` whose SourceKey is among `wanted`; every one when it is empty.
  // The report is kept alive.
  SourceDetail(std::shared_ptr<const ShownReport> report, const std::set<SourceKey>& wanted);

  // Rows under the heading row; at least one (the explanatory row when nothing matched).
  std::size_t size() const { return entries_.empty() ? 1 : entries_.size(); }
  // The text of one cell; `column` indexes SOURCE_DETAIL_HEADINGS.
  std::string cell(std::size_t row, std::size_t column) const;

 private:
  struct Entry {
    std::uint32_t disposition;
    std::uint32_t field;
  };
  std::shared_ptr<const ShownReport> report_;
  const TextRows* dispositions_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace corvalen::desktop
