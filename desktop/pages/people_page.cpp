// The People & vendors page. Entities are never deleted here: they are retired with a date.
#include "desktop/pages/people_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/theme.h"

namespace corvalen::desktop {

// Builds the entity page in the layout the page already has: two buttons, a hint and the entity
// table, whose pointer goes to app.entity_tree. Activating a row and pressing "Edit selected" lead
// to the same edit_selected call.
PeoplePage::PeoplePage(CorvalenApp& app, QWidget* page) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  // std::nullopt means that no existing record is meant; "entities" is the same kind string that
  // RecordEditor tests for.
  app.toolbar(page, {{"Add entity", [&app] { app.edit_record("entities", std::nullopt); }},
                     {"Edit selected", [&app] { app.edit_selected("entities"); }}});
  box->addWidget(
      wrapped_label(page,
                    "Use stable IDs and exact source keys. Independent contractors belong "
                    "under subcontractors. Retire an entity with an active-through date.",
                    930));
  app.entity_tree = ui::table(page, {"ID", "Name", "Type", "Classification", "Verification"});
  app.entity_tree->setObjectName("entity_tree");
  app.entity_tree->setAccessibleName("People & vendors");
  QObject::connect(app.entity_tree, &ui::Table::row_activated, &app, [&app](const QString&) {
    app.handle([&app] { app.edit_selected("entities"); });
  });
}

}  // namespace corvalen::desktop
