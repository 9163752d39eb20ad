// The source-detail window of the report pages: the imported source cells behind a figure or an
// exception of the displayed package.
#pragma once

#include <QString>
#include <memory>

#include "desktop/shown_report.h"

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

// Lists the imported source cells of the report's source rows of `wanted` (all of them when
// empty) in a detail listing titled `title`; the listing keeps the report alive.
void show_source_detail(ui::PanelHost& host, std::shared_ptr<const ShownReport> report,
                        const std::set<SourceKey>& wanted, const QString& title);

}  // namespace corvalen::desktop
