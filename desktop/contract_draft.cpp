// The contract being edited and its sections.
#include "desktop/contract_draft.h"

#include "core/errors.h"
#include "core/json_access.h"
#include "core/values.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

long long header_row_number(const QString& text) {
  const std::optional<long long> number = whole_number(text.toStdString());
  if (!number) throw Error("Header row number must be a whole number");
  return *number;
}

ContractDraft::ContractDraft(QObject* parent) : QObject(parent) {}

void ContractDraft::add_section(Section* section) { sections_.push_back(section); }

// Sections write into a copy, in the order they were added, so a later one wins where two write
// the same key. A section that throws leaves config_ as it was.
Json ContractDraft::collect() const {
  Json copy = config_;
  for (const Section* section : sections_) section->apply(copy);
  return copy;
}

const Json& ContractDraft::apply_sections() {
  config_ = collect();
  return config_;
}

void ContractDraft::load(const Json& configuration) {
  // Both refusals come before the first assignment, so a rejected load leaves the current draft
  // whole.
  if (busy_) throw Error("Wait for the current report before opening another contract");
  if (!configuration.is_object()) throw Error("Configuration must be an object");
  config_ = configuration;
  for (const char* list : {"entities", "government_payments"}) {
    if (!config_.contains(list)) config_[list] = Json::array();
  }
  if (!config_.contains("import_profiles")) config_["import_profiles"] = Json::object();
  for (Section* section : sections_) section->load(config_);
  // The kinds stay as keys and only their file lists are emptied. paths_changed is not emitted
  // here; listeners learn of it through loaded().
  for (auto& [kind, paths] : input_paths_) paths.clear();
  // Taken from the sections rather than from config_, because a form may add or rewrite values as
  // it applies them; changed() would otherwise report edits straight after loading.
  baseline_ = collect();
  emit loaded();
}

// Copies config_ without asking the sections, so shown values must be applied first, as save does;
// otherwise they still count as changes.
void ContractDraft::mark_saved() { baseline_ = config_; }

bool ContractDraft::changed() const {
  try {
    return !json_equal(collect(), baseline_);
  } catch (const Error&) {
    return true;
  }
}

const Json& ContractDraft::records(const std::string& kind) const { return list_at(config_, kind); }

void ContractDraft::put_record(const std::string& kind, std::optional<std::size_t> index,
                               Json record) {
  Json& list = config_[kind];
  // A kind with no list yet becomes an empty one, while any other non-list value is refused rather
  // than overwritten.
  if (list.is_null()) list = Json::array();
  if (!list.is_array()) throw Error("The " + kind + " of this configuration are not a list");
  if (index) {
    // With three records, indexes 0 to 2 replace and 3 throws; appending happens only without an
    // index.
    if (*index >= list.size()) throw Error("Select a record first");
    list[*index] = std::move(record);
  } else {
    list.push_back(std::move(record));
  }
  emit records_changed();
}

void ContractDraft::remove_record(const std::string& kind, std::size_t index) {
  Json& list = config_[kind];
  if (!list.is_array() || index >= list.size()) return;
  // Later records move down by one: removing index 1 of four turns old 2 and 3 into 1 and 2, so
  // positions held elsewhere for this kind go stale.
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  emit records_changed();
}

const std::vector<std::filesystem::path>& ContractDraft::paths(const std::string& kind) const {
  // Static, so that the reference returned for an unknown kind stays valid after the call.
  static const std::vector<std::filesystem::path> none;
  const auto found = input_paths_.find(kind);
  return found == input_paths_.end() ? none : found->second;
}

void ContractDraft::set_paths(const std::string& kind, std::vector<std::filesystem::path> paths) {
  input_paths_[kind] = std::move(paths);
  emit paths_changed(kind);
}

void ContractDraft::refresh_drafts(WorkspaceBase* workspace) {
  saved_drafts_ = workspace != nullptr ? workspace->drafts() : Json::array();
  emit drafts_changed();
}

void ContractDraft::save(WorkspaceBase& workspace) {
  if (busy_) throw Error("Wait for the current report before saving another draft");
  // Applying comes first because a section may throw, and then nothing has been written to the
  // workspace. The baseline moves only after save_draft returns, so edits still count as changed
  // when saving fails.
  apply_sections();
  workspace.save_draft(config_);
  mark_saved();
  refresh_drafts(&workspace);
}

}  // namespace corvalen::desktop
