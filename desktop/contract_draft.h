// The contract being edited: its configuration, the baseline last loaded or saved, the source
// files picked for each kind and the workspace's saved drafts. Pages read and change it through
// these functions and learn of changes through its signals; the forms that show parts of the
// configuration register as sections, so that the draft can collect what they show.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::desktop {

// The two source kinds, in the order the forms show them.
inline const std::vector<std::string> SOURCE_KINDS{"payroll", "subcontractors"};
// The coverage kinds, in the order the forms show them.
inline const std::vector<std::string> COVERAGE_KINDS{"payroll", "subcontractors",
                                                     "government_payments"};

// A header row text as a whole number: decimal digits with an optional sign, surrounding white
// space ignored. Throws Error for any other text, the empty text included.
long long header_row_number(const QString& text);

// "payroll" and "subcontractors" -> the selected source files.
using InputPaths = std::map<std::string, std::vector<std::filesystem::path>>;

class ContractDraft : public QObject {
  Q_OBJECT

 public:
  // A page's forms over part of the configuration.
  class Section {
   public:
    virtual ~Section() = default;
    // Shows the values of a configuration that is being loaded.
    virtual void load(const Json& config) = 0;
    // Writes the values shown into `config`; throws Error for a value that cannot be stored.
    virtual void apply(Json& config) const = 0;
  };

  explicit ContractDraft(QObject* parent = nullptr);

  // While a calculation runs, the draft refuses to load another configuration or to save.
  void set_busy(bool busy) { busy_ = busy; }

  // Sections are loaded and applied in the order they were added; each must outlive the draft.
  void add_section(Section* section);

  // The configuration as last loaded or applied (without what the forms show since).
  const Json& config() const { return config_; }
  // Direct access, for tests and the self-check that set up a draft as a user would have.
  Json& config() { return config_; }
  // Takes a collected configuration as the draft's own (the one a calculation archives).
  void set_config(Json configuration) { config_ = std::move(configuration); }
  // The configuration with every section's shown values applied.
  Json collect() const;
  // Takes the shown values into the configuration and returns it.
  const Json& apply_sections();
  // Loads a configuration (an object; Error otherwise; refused while busy): lists missing
  // "entities", "government_payments" and "import_profiles" are added, every section shows it, the
  // source files are cleared and the baseline becomes what the forms then show. Emits loaded().
  void load(const Json& configuration);

  // The configuration last loaded or saved, as the forms showed it then.
  const Json& baseline() const { return baseline_; }
  // Makes the configuration the new baseline (after it was saved or archived).
  void mark_saved();
  // True when what the forms show differs from the baseline (or cannot be collected).
  bool changed() const;

  // The records of `kind` ("entities" or "government_payments"); an empty list when absent.
  const Json& records(const std::string& kind) const;
  // Replaces record `index` of `kind`, or appends `record` when there is no index. Emits
  // records_changed().
  void put_record(const std::string& kind, std::optional<std::size_t> index, Json record);
  // Removes record `index` of `kind` (nothing when out of range). Emits records_changed().
  void remove_record(const std::string& kind, std::size_t index);

  // Direct access, for tests and the self-check; pages use paths and set_paths.
  InputPaths& input_paths() { return input_paths_; }
  const std::vector<std::filesystem::path>& paths(const std::string& kind) const;
  void set_paths(const std::string& kind, std::vector<std::filesystem::path> paths);

  // The drafts last read from the workspace; saved-contract row ids index into it.
  const Json& saved_drafts() const { return saved_drafts_; }
  // Reads the drafts list again (an empty list for no workspace). Emits drafts_changed().
  void refresh_drafts(WorkspaceBase* workspace);
  // Saves (refused while busy) the collected configuration as a draft of the workspace, makes it
  // the baseline and reads the drafts list again.
  void save(WorkspaceBase& workspace);

 signals:
  // A configuration was loaded (new, opened, or a saved draft).
  void loaded();
  // The entities or receipts changed.
  void records_changed();
  // The selected source files of `kind` changed.
  void paths_changed(const std::string& kind);
  // The saved drafts list was read again.
  void drafts_changed();

 private:
  std::vector<Section*> sections_;
  Json config_ = Json::object();
  Json baseline_;
  InputPaths input_paths_ = {{"payroll", {}}, {"subcontractors", {}}};
  Json saved_drafts_ = Json::array();
  bool busy_ = false;
};

inline constexpr const char* DRAFT_SAVED_STATUS =
    "Contract draft saved locally. Missing facts are checked when calculating.";

}  // namespace corvalen::desktop
