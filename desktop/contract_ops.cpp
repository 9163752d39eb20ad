// The contract operations of the window: collecting and loading the configuration, drafts,
// record tables, the record editor and receipt removal.
#include <QFileInfo>
#include <QLabel>

#include "core/config.h"
#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/app.h"
#include "desktop/pages/import_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/record_editor.h"
#include "io/files.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

namespace {

// The text of a table cell: empty for absent and null values, else the value's plain text.
QString cell(const Json& record, const std::string& path) {
  return ui::plain_text(get_path(record, path, Json()));
}

}  // namespace

// Writes the forms over a copy of config, so stored keys that no form touches survive and an error
// on the way leaves config unchanged. Coverage is the exception, being rebuilt from its forms
// alone.
Json CorvalenApp::collect_config() const {
  Json copy = config;
  contract_form->apply(copy);
  Json profiles = object_at(copy, "import_profiles");
  for (const std::string& kind : SOURCE_KINDS) {
    const auto profile_form = import_page->profile_forms.find(kind);
    const auto mapping_form = import_page->mapping_forms.find(kind);
    // A kind without a profile form keeps its stored profile, because profiles started from the
    // stored ones.
    if (profile_form == import_page->profile_forms.end()) continue;
    Json profile = object_at(profiles, kind.c_str());
    profile_form->second->apply(profile);
    // The header row must leave here as an integer. An integer passes through and the text "3"
    // becomes 3, while an absent value or one of another type is treated as empty text, which
    // header_row_number rejects with an Error.
    const Json header = get_path(profile, "header_row", Json(""));
    if (!header.is_number_integer()) {
      profile["header_row"] = header_row_number(
          header.is_string() ? QString::fromStdString(header.get<std::string>()) : QString());
    }
    if (mapping_form != import_page->mapping_forms.end()) {
      // The mapping is applied over the stored columns, so column entries the form does not write
      // are kept.
      Json columns = object_at(profile, "columns");
      mapping_form->second->apply(columns);
      profile["columns"] = std::move(columns);
    }
    profiles[kind] = std::move(profile);
  }
  if (!import_page->profile_forms.empty()) copy["import_profiles"] = std::move(profiles);
  if (!import_page->coverage_forms.empty()) {
    // Starts empty, unlike the profiles: a kind without a coverage form, or an entry key its form
    // does not write, is dropped from the result.
    Json coverage = Json::object();
    for (const std::string& kind : COVERAGE_KINDS) {
      const auto form = import_page->coverage_forms.find(kind);
      if (form == import_page->coverage_forms.end()) continue;
      Json entry = Json::object();
      form->second->apply(entry);
      coverage[kind] = std::move(entry);
    }
    copy["coverage"] = std::move(coverage);
  }
  return copy;
}

void CorvalenApp::load_config(const Json& configuration) {
  // Both checks run before any editor is discarded or config is replaced, so a refused load
  // changes nothing.
  if (busy_) throw Error("Wait for the current report before opening another contract");
  Json loaded = configuration;
  if (!loaded.is_object()) throw Error("Configuration must be an object");
  // Editors of the records of the contract being left would write into the new one.
  for (RecordEditor* editor : record_editors()) editor->discard();
  config = std::move(loaded);
  for (const char* list : {"entities", "government_payments"}) {
    // Only an absent key is filled in. A value that is present but not a list stays in config, and
    // refresh_records shows it as an empty table.
    if (!config.contains(list)) config[list] = Json::array();
  }
  if (!config.contains("import_profiles")) config["import_profiles"] = Json::object();
  contract_form->load(config);
  const Json profiles = object_at(config, "import_profiles");
  for (const std::string& kind : SOURCE_KINDS) {
    const Json profile = object_at(profiles, kind.c_str());
    if (auto form = import_page->profile_forms.find(kind);
        form != import_page->profile_forms.end()) {
      form->second->load(profile);
    }
    if (auto form = import_page->mapping_forms.find(kind);
        form != import_page->mapping_forms.end()) {
      form->second->load(object_at(profile, "columns"));
    }
  }
  const Json coverage = object_at(config, "coverage");
  for (const std::string& kind : COVERAGE_KINDS) {
    if (auto form = import_page->coverage_forms.find(kind);
        form != import_page->coverage_forms.end()) {
      form->second->load(object_at(coverage, kind.c_str()));
    }
  }
  // The picked files go with the contract being left; the list and its label are reset together so
  // that they agree.
  for (const std::string& kind : SOURCE_KINDS) {
    input_paths[kind].clear();
    if (auto label = import_page->file_labels.find(kind); label != import_page->file_labels.end()) {
      label->second->setText("No files selected");
    }
  }
  refresh_records();
  package_.reset();
  treasury_reset();
  results_page->clear();
  // Collected last, once the forms hold the new values. A stored header row of "3" is collected as
  // the number 3, so comparing with the raw configuration would show a change nobody made.
  draft_baseline = collect_config();
  show("Contract setup");
}

void CorvalenApp::new_contract() {
  if (!confirm_discard()) return;
  load_config(blank_contract());
}

void CorvalenApp::open_configuration() {
  if (!confirm_discard()) return;
  const std::optional<QString> chosen =
      dialogs_.open_file(root, "Open contract configuration", {"Contract configuration (*.json)"});
  // A cancelled chooser and an empty path both end quietly, with the current draft untouched.
  if (!chosen || chosen->isEmpty()) return;
  const std::string bytes = read_whole_file(std::filesystem::path(chosen->toStdString()));
  Json loaded = load_json(bytes);
  if (!loaded.is_object()) throw Error("Configuration must be an object");
  load_config(loaded);
}

void CorvalenApp::save_config() {
  if (busy_) throw Error("Wait for the current report before saving another draft");
  // Collecting may throw on a bad header row, and it does so before config or the workspace
  // changes.
  config = collect_config();
  workspace_->save_draft(config);
  // Reached only when save_draft returned, so after a failed save the old baseline still stands.
  draft_baseline = config;
  refresh_drafts();
  set_status("Contract draft saved locally. Missing facts are checked when calculating.");
}

// Row ids are positions in saved_drafts, which open_draft turns back into indexes, so list and
// table must be renewed together. The rows are cleared first, so a failing read leaves an empty
// table rather than rows of an older list.
void CorvalenApp::refresh_drafts() {
  draft_tree->clear_rows();
  saved_drafts = workspace_->drafts();
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (std::size_t i = 0; i < saved_drafts.size(); ++i) {
    const Json& draft = saved_drafts[i];
    ids.push_back(QString::number(i));
    rows.push_back({cell(draft, "contract_id"),
                    cell(draft.is_object() && draft.contains("config") ? draft["config"] : Json(),
                         "reporting_month")});
  }
  draft_tree->set_rows(std::move(ids), std::move(rows));
}

void CorvalenApp::open_draft() {
  const QString selected = draft_tree->selected_id();
  // No selection is simply ignored here, whereas edit_selected reports it as an error.
  if (selected.isEmpty()) return;
  const std::size_t index = selected.toULongLong();
  if (index >= saved_drafts.size()) return;
  if (!confirm_discard()) return;
  load_config(saved_drafts[index].at("config"));
}

// Rebuilds both tables from config. Row ids are list positions that edit_selected and
// remove_receipt parse back, so this must run after a change to either list, or a row could point
// at the wrong record.
void CorvalenApp::refresh_records() {
  const Json none = Json::array();
  const Json& entities =
      config.contains("entities") && config["entities"].is_array() ? config["entities"] : none;
  const Json& receipts =
      config.contains("government_payments") && config["government_payments"].is_array()
          ? config["government_payments"]
          : none;
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const Json& entity = entities[i];
    // The marker object serves as the default for an absent status, so that it can be told from a
    // stored one: an entity without sse_verification.status reads "Not applicable", while a stored
    // text is shown as it is.
    const Json missing = Json::object({{"missing", true}});
    const Json status = get_path(entity, "sse_verification.status", missing);
    ids.push_back(QString::number(i));
    rows.push_back(
        {cell(entity, "id"), cell(entity, "name"), cell(entity, "kind"),
         cell(entity, "reporting_classification"),
         json_equal(status, missing) ? QString("Not applicable") : ui::plain_text(status)});
  }
  entity_tree->set_rows(std::move(ids), std::move(rows));
  ids.clear();
  rows.clear();
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    const Json& receipt = receipts[i];
    ids.push_back(QString::number(i));
    rows.push_back({cell(receipt, "id"), cell(receipt, "contract_id"), cell(receipt, "date"),
                    cell(receipt, "amount"), cell(receipt, "materials"),
                    cell(receipt, "evidence")});
  }
  receipt_tree->set_rows(std::move(ids), std::move(rows));
}

void CorvalenApp::edit_selected(const std::string& kind) {
  // Any kind other than "entities" selects the receipt table.
  ui::Table* tree = kind == "entities" ? entity_tree : receipt_tree;
  const QString selected = tree->selected_id();
  if (selected.isEmpty()) throw Error("Select a record first");
  edit_record(kind, static_cast<std::size_t>(selected.toULongLong()));
}

RecordEditor* CorvalenApp::edit_record(const std::string& kind, std::optional<std::size_t> index) {
  if (busy_) throw Error("Wait for the current report before editing records");
  Json record = Json::object();
  // With an index the editor starts from a copy of that record; without one it starts from an
  // empty object, for a new record. The range check catches a position that no longer exists in
  // the list.
  if (index) {
    const Json& list = config.at(kind);
    if (!list.is_array() || *index >= list.size()) throw Error("Select a record first");
    record = list[*index];
  }
  auto* editor = new RecordEditor(*this, kind, index, std::move(record));
  // show() does not wait for the editor to close, so several can be open while the contract
  // changes; load_config and remove_receipt therefore discard those whose positions would no
  // longer fit.
  editor->window()->show();
  editor->window()->raise();
  return editor;
}

std::vector<RecordEditor*> CorvalenApp::record_editors() const {
  std::vector<RecordEditor*> editors;
  for (RecordEditor* editor : root->findChildren<RecordEditor*>()) {
    // A discarded editor may still be found under root, so it is filtered out here and callers do
    // not act on it again.
    if (!editor->discarded()) editors.push_back(editor);
  }
  return editors;
}

void CorvalenApp::remove_receipt() {
  if (busy_) throw Error("Wait for the current report before editing receipts");
  const QString selected = receipt_tree->selected_id();
  if (selected.isEmpty()) throw Error("Select a receipt first");
  if (!dialogs_.ask_yes_no(root, "Remove draft receipt",
                           "Remove this receipt from the current draft? Archived reports remain "
                           "unchanged.")) {
    return;
  }
  // The list is looked up after the question is answered, and the index is checked against its
  // size at that moment.
  Json& receipts = config["government_payments"];
  const std::size_t index = selected.toULongLong();
  if (!receipts.is_array() || index >= receipts.size()) return;
  // Open receipt editors hold positions in this list; they would write over the wrong receipt.
  for (RecordEditor* editor : record_editors()) {
    if (editor->kind() == "government_payments") editor->discard();
  }
  receipts.erase(receipts.begin() + static_cast<std::ptrdiff_t>(index));
  // Renumbers the rows: after removing receipt 0 of three, the old rows 1 and 2 get the ids 0 and
  // 1. Entity editors may stay open, since their list did not move.
  refresh_records();
}

}  // namespace corvalen::desktop
