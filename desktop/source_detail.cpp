// The source-detail index: a source row and a field position per listing row, resolved when
// shown.
#include "desktop/source_detail.h"

namespace corvalen::desktop {

SourceDetail::SourceDetail(std::shared_ptr<const Json> package, const Json& sources)
    : SourceDetail(std::make_shared<const ShownReport>(std::move(package)), source_keys(sources)) {}

SourceDetail::SourceDetail(std::shared_ptr<const ShownReport> report,
                           const std::set<SourceKey>& wanted)
    : report_(std::move(report)) {
  // The pointer looks into the report that report_ holds, so it stays valid as long as this object
  // keeps that share.
  dispositions_ = &report_->dispositions();
  const TextRows& rows = *dispositions_;
  for (std::size_t d = 0; d < rows.size(); ++d) {
    if (!wanted.empty()) {
      // The match reads cells 4 to 6, whereas cell() displays cells 0 to 2 under the first three
      // headings.
      const SourceKey key{std::string(rows.cell(d, 4)), std::string(rows.cell(d, 5)),
                          std::string(rows.cell(d, 6))};
      if (wanted.count(key) == 0) continue;
    }
    // Name and value pairs follow the first DISPOSITION_CELLS cells, so six extra cells make three
    // entries and none makes no entry. This relies on a row having at least DISPOSITION_CELLS
    // cells.
    const std::size_t fields = (rows.cells(d) - DISPOSITION_CELLS) / 2;
    for (std::size_t f = 0; f < fields; ++f)
      entries_.push_back({static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(f)});
  }
}

std::string SourceDetail::cell(std::size_t row, std::size_t column) const {
  if (entries_.empty()) return column == 3 ? "Detail" : column == 4 ? NO_SOURCE_DETAIL : "";
  // at() throws std::out_of_range for a row past the index; the empty index was answered above.
  const Entry& entry = entries_.at(row);
  auto at = [&](std::size_t cell) {
    return std::string(dispositions_->cell(entry.disposition, cell));
  };
  switch (column) {
    case 0:
    case 1:
    case 2:
      return at(column);
    case 3:
      return at(DISPOSITION_CELLS + 2 * entry.field);
    case 4:
      return at(DISPOSITION_CELLS + 2 * entry.field + 1);
    case 5:
      return at(3);
    default:
      return "";
  }
}

}  // namespace corvalen::desktop
