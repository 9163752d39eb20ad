// The Overview page's texts, button rows and saved-contracts table, and the ways a contract or a
// report package is opened from it.
#include "desktop/pages/overview_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/errors.h"
#include "core/json_access.h"
#include "core/limits.h"
#include "desktop/contract_draft.h"
#include "desktop/evidence_list.h"
#include "desktop/help_windows.h"
#include "desktop/pages/next_steps.h"
#include "desktop/theme.h"
#include "desktop/workspace_open.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"
#include "io/files.h"

namespace corvalen::desktop {
// Offers the ways into a contract or a report: a blank contract, a configuration file, a saved
// draft or a package folder. The contract routes ask confirm_discard() before they replace
// anything and end in draft_.load(), while the report route asks confirm_report_change() and
// leaves the opening to the host. The table mirrors draft_.saved_drafts(): drafts_changed refills
// it through show_drafts(), and its row ids are positions in that list, which open_draft() turns
// back into an index.
OverviewPage::OverviewPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page)
    : host_(host), draft_(draft) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  protection_label = wrapped_label(page, host.protection_status(), 920);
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
  // Some callbacks hold the host by reference and others reach it through this page, so both have
  // to outlive the buttons.
  host.toolbar(page, {{"New contract", [this] { new_contract(); }},
                      {"Open configuration", [this] { open_configuration(); }},
                      {"Open report package", [this] { open_report(); }},
                      {"Choose workspace", [&host] { host.choose_workspace(); }}});
  host.toolbar(page, {{"First report checklist", [&host] { show_tutorial(host); }},
                      {"Customer guide", [&host] { show_guide(host); }},
                      {"Open selected contract", [this] { open_draft(); }}});
  host.toolbar(page,
               {{"Create protected workspace", [&host] { open_new_protected_workspace(host); }},
                {"Lock / unlock workspace", [&host] { host.toggle_workspace_lock(); }}});
  QLabel* unsigned_note = wrapped_label(
      page,
      "Prepared reports are unsigned. The customer's authorized officer reviews and certifies.",
      930);
  set_padding(unsigned_note, 0, 6, 0, 6);
  box->addWidget(unsigned_note);
  expiring = new ExpiringEvidenceList(host, draft, page);
  box->addWidget(expiring);
  auto* saved = new QLabel("Saved local contracts", page);
  saved->setObjectName("saved_contracts_heading");
  set_text_style(saved, 13, true);
  set_padding(saved, 0, 20, 0, 0);
  box->addWidget(saved);
  draft_tree = ui::table(page, {"Contract / order", "Month"});
  draft_tree->setObjectName("draft_tree");
  draft_tree->setAccessibleName("Saved local contracts");
  // Activating a row does not go through a toolbar button, so the call is wrapped in handle()
  // here.
  QObject::connect(draft_tree, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { open_draft(); }); });
  // The table is not filled during construction; its rows arrive with the first drafts_changed
  // signal.
  QObject::connect(&draft_, &ContractDraft::drafts_changed, page, [this] { show_drafts(); });
}

void OverviewPage::workspace_changed() { protection_label->setText(host_.protection_status()); }

void OverviewPage::show_drafts() {
  draft_tree->clear_rows();
  const Json& saved = draft_.saved_drafts();
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const Json& draft = saved[i];
    // The position serves as the row id: the third draft gets "2", which open_draft() reads back
    // as index 2. A change to the list without a refill would make the ids point at other drafts.
    ids.push_back(QString::number(i));
    // The contract id comes from the draft's record itself, the month from the configuration
    // nested inside it.
    rows.push_back({ui::path_text(draft, "contract_id"),
                    ui::path_text(member(draft, "config"), "reporting_month")});
  }
  draft_tree->set_rows(std::move(ids), std::move(rows));
}

void OverviewPage::new_contract() {
  if (!host_.confirm_discard()) return;
  draft_.load(blank_contract());
  host_.set_status(NEW_CONTRACT_STATUS);
}

void OverviewPage::open_configuration() {
  // The question comes before the file dialog, so a user who wants to keep the current draft never
  // has to choose a file.
  if (!host_.confirm_discard()) return;
  const std::optional<QString> chosen = host_.dialogs().open_file(
      host_.main_window(), "Open contract configuration", {"Contract configuration (*.json)"});
  // A cancelled dialog or an empty path leaves the draft as it is.
  if (!chosen || chosen->isEmpty()) return;
  // The size limit goes along with the read, ahead of any parsing.
  const std::string bytes = read_document(std::filesystem::path(chosen->toStdString()),
                                          MAX_CONTRACT_BYTES, "The contract file");
  Json loaded = load_json(bytes);
  // Text such as [1, 2] is valid JSON but not a configuration. Checking before load() means that a
  // wrong file leaves the current draft in place.
  if (!loaded.is_object()) throw Error("Configuration must be an object");
  draft_.load(loaded);
  host_.set_status(CONTRACT_OPENED_STATUS);
}

void OverviewPage::open_draft() {
  const QString selected = draft_tree->selected_id();
  if (selected.isEmpty()) return;
  const std::size_t index = selected.toULongLong();
  const Json& saved = draft_.saved_drafts();
  // Guards against a row id beyond the end of the list: with two saved drafts, id "2" is out of
  // range and nothing happens. The discard question follows, so it is asked only when there is a
  // draft to open.
  if (index >= saved.size()) return;
  if (!host_.confirm_discard()) return;
  // A copy: loading reads the drafts list again.
  const Json config = saved[index].at("config");
  draft_.load(config);
  host_.set_status(CONTRACT_OPENED_STATUS);
}

void OverviewPage::open_report() {
  if (!host_.confirm_report_change()) return;
  const std::optional<QString> folder =
      host_.dialogs().choose_folder(host_.main_window(), "Select report package folder");
  if (!folder || folder->isEmpty()) return;
  // The status text is set after this call, so a package that fails to open with an exception is
  // not announced as opened.
  host_.open_report_folder(std::filesystem::path(folder->toStdString()));
  host_.set_status(REPORT_OPENED_STATUS);
}

}  // namespace corvalen::desktop
