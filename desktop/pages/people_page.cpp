// The People & vendors page. Entities are never deleted here: they are retired with a date.
#include "desktop/pages/people_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/theme.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

PeoplePage::PeoplePage(ui::PanelHost& host, ContractDraft& draft, QWidget* page)
    : RecordsPage(host, draft, "entities") {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  host.toolbar(page, {{"Add entity", [this] { edit_record(std::nullopt); }},
                      {"Edit selected", [this] { edit_selected(); }}});
  box->addWidget(
      wrapped_label(page,
                    "Use stable IDs and exact source keys. Independent contractors belong "
                    "under subcontractors. Retire an entity with an active-through date.",
                    930));
  build_table(page, {"ID", "Name", "Type", "Classification", "Verification"});
  table->setObjectName("entity_tree");
  table->setAccessibleName("People & vendors");
  QObject::connect(table, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { edit_selected(); }); });
}

std::vector<QString> PeoplePage::row_of(const Json& entity) const {
  const Json missing = Json::object({{"missing", true}});
  const Json status = get_path(entity, "sse_verification.status", missing);
  return {ui::path_text(entity, "id"), ui::path_text(entity, "name"), ui::path_text(entity, "kind"),
          ui::path_text(entity, "reporting_classification"),
          json_equal(status, missing) ? QString("Not applicable") : ui::plain_text(status)};
}

}  // namespace corvalen::desktop
