// The People & vendors page. Entities are never deleted here: they are retired with a date.
#include "desktop/pages/people_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/contract_draft.h"
#include "desktop/evidence_list.h"
#include "desktop/record_editor.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

// Lists the contract's entities in a table and opens editors on them. The constructor builds the
// page from the top down, then the inherited build_table keeps the rows in step with the draft,
// calling row_of for the cells. Toolbar buttons and row activation lead to the same inherited
// editing calls, while edit_entity is the entry for callers that know an identifier instead of a
// row.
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
  expiring = new ExpiringEvidenceList(host, draft, page);
  box->addWidget(expiring);
  build_table(page, {"ID", "Name", "Type", "Classification", "Verification"});
  table->setObjectName("entity_tree");
  table->setAccessibleName("People & vendors");
  // edit_selected can throw, and Qt does not support exceptions leaving a slot, so the call is
  // wrapped in host_.handle.
  QObject::connect(table, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { edit_selected(); }); });
}

// Turns the identifier into a list position, because editors are tied to positions. The first
// entity with a matching id wins if two share it.
RecordEditor* PeoplePage::edit_entity(const std::string& entity_id) {
  const Json& entities = draft_.records(kind_);
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (string_or(entities[i], "id") != entity_id) continue;
    // An editor already open on that entity is brought forward rather than opened twice.
    for (RecordEditor* editor : editors()) {
      if (editor->index() == i) {
        editor->window()->show();
        editor->window()->raise();
        return editor;
      }
    }
    return edit_record(i);
  }
  throw Error("The contract has no entity " + entity_id);
}

std::vector<QString> PeoplePage::row_of(const Json& entity) const {
  // A marker object that no status text can equal. It separates an absent status, shown as "Not
  // applicable", from one that is present, which is shown as it stands.
  const Json missing = Json::object({{"missing", true}});
  const Json status = get_path(entity, "sse_verification.status", missing);
  return {ui::path_text(entity, "id"), ui::path_text(entity, "name"), ui::path_text(entity, "kind"),
          ui::path_text(entity, "reporting_classification"),
          json_equal(status, missing) ? QString("Not applicable") : ui::plain_text(status)};
}

}  // namespace corvalen::desktop
