// The source-detail listing, its rows made on demand.
#include "desktop/report_windows.h"

#include "desktop/source_detail.h"
#include "gui/panel_host.h"

namespace corvalen::desktop {
namespace {

// Opens the listing of source rows for a shown report, formatting a cell only when the listing
// asks for it.
class SourceDetailRows : public ui::DetailRows {
 public:
  explicit SourceDetailRows(SourceDetail detail) : detail_(std::move(detail)) {}
  std::size_t size() const override { return detail_.size(); }
  std::size_t columns() const override { return SOURCE_DETAIL_HEADINGS.size(); }
  QString heading(std::size_t column) const override { return SOURCE_DETAIL_HEADINGS.at(column); }
  QString cell(std::size_t row, std::size_t column) const override {
    return QString::fromStdString(detail_.cell(row, column));
  }

 private:
  SourceDetail detail_;
};

}  // namespace

void show_source_detail(ui::PanelHost& host, std::shared_ptr<const ShownReport> report,
                        const std::set<SourceKey>& wanted, const QString& title) {
  // The report moves into the SourceDetail, which the row object owns. The listing holds the row
  // object, so the report stays alive for as long as cells can still be requested.
  auto rows = std::make_shared<SourceDetailRows>(SourceDetail(std::move(report), wanted));
  host.dialogs().detail_listing(host.main_window(), title, std::move(rows));
}

}  // namespace corvalen::desktop
