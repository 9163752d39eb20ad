// The Overview page's texts, button rows and saved-contracts table.
#include "desktop/pages/overview_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/help_windows.h"
#include "desktop/pages/backup_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/theme.h"

namespace corvalen::desktop {

// Fills the layout the page already has, top to bottom: protection line, headline, introduction,
// three button rows, a note on certification and the saved-contracts table. The buttons forward to
// the application object, the backup page or a help window, so no workflow runs here. The table is
// handed to app.draft_tree, while the protection label stays in this class so that
// show_protection_status can rewrite it later.
OverviewPage::OverviewPage(CorvalenApp& app, QWidget* page) {
  // The cast is unchecked, so the caller must pass a page whose layout is a QVBoxLayout.
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  protection_label = wrapped_label(page, app.protection_status(), 920);
  protection_label->setObjectName("protection_status");
  set_padding(protection_label, 0, 0, 0, 8);
  box->addWidget(protection_label);
  auto* headline = new QLabel("Prepare the report. See the evidence. Keep control.", page);
  headline->setObjectName("headline");
  set_text_style(headline, 15);
  set_padding(headline, 0, 8, 0, 8);
  box->addWidget(headline);
  QLabel* intro = wrapped_label(
      page,
      "Set up the contract, map your exports, then review a traceable result. Missing facts remain "
      "visible.",
      920);
  set_padding(intro, 0, 0, 0, 20);
  box->addWidget(intro);
  app.toolbar(page, {{"New contract", [&app] { app.new_contract(); }},
                     {"Open configuration", [&app] { app.open_configuration(); }},
                     {"Open report package", [&app] { app.open_report(); }},
                     {"Choose workspace", [&app] { app.choose_workspace(); }}});
  app.toolbar(page, {{"First report checklist", [&app] { show_tutorial(app); }},
                     {"Customer guide", [&app] { show_guide(app); }},
                     {"Open selected contract", [&app] { app.open_draft(); }}});
  // app.backup_page is read at the click, not while this page is built, so the backup page may be
  // created later.
  app.toolbar(
      page, {{"Create protected workspace", [&app] { app.backup_page->new_protected_workspace(); }},
             {"Lock / unlock workspace", [&app] { app.toggle_workspace_lock(); }}});
  QLabel* unsigned_note = wrapped_label(
      page,
      "Prepared reports are unsigned. The customer's authorized officer reviews and certifies.",
      930);
  set_padding(unsigned_note, 0, 6, 0, 6);
  box->addWidget(unsigned_note);
  auto* saved = new QLabel("Saved local contracts", page);
  saved->setObjectName("saved_contracts_heading");
  set_text_style(saved, 13, true);
  set_padding(saved, 0, 20, 0, 0);
  box->addWidget(saved);
  app.draft_tree = ui::table(page, {"Contract / order", "Month"});
  app.draft_tree->setObjectName("draft_tree");
  app.draft_tree->setAccessibleName("Saved local contracts");
  // With app as context object, Qt drops the connection when app is destroyed, so the captured
  // reference is not used after that. The row argument is ignored because open_draft takes none.
  QObject::connect(app.draft_tree, &ui::Table::row_activated, &app,
                   [&app](const QString&) { app.handle([&app] { app.open_draft(); }); });
}

void OverviewPage::show_protection_status(const QString& text) { protection_label->setText(text); }

}  // namespace corvalen::desktop
