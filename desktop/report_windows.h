// The source-detail window of the report pages: the imported source cells behind a figure or an
// exception of the displayed package.
#pragma once

#include <QString>
#include <memory>

#include "core/json.h"

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

// Lists the imported source cells of the dispositions of `sources` (all of them when empty) in a
// detail listing titled `title`; the listing keeps the package alive.
void show_source_detail(ui::PanelHost& host, std::shared_ptr<const Json> package,
                        const Json& sources, const QString& title);

}  // namespace corvalen::desktop
