// The release self-check: the same window and operations a customer uses, answered by the run
// itself through the scripted dialogs, over the fictional fixtures, with the evidence of every
// step it reached written as canonical JSON.
#include "desktop/acceptance/self_check.h"

#include <cxxabi.h>
#include <sys/utsname.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/version.h"
#include "desktop/acceptance/network_guard.h"
#include "desktop/app.h"
#include "desktop/pages/contract_page.h"
#include "desktop/pages/history_page.h"
#include "desktop/pages/import_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/record_editor.h"
#include "desktop/scripted_dialogs.h"
#include "gui/widgets.h"
#include "io/data_folder.h"
#include "io/files.h"
#include "occ/occ_drafts.h"
#include "occ/occ_export.h"
#include "occ/ui/occ_page.h"
#include "occ/ui/staffing_editors.h"
#include "storage/fingerprint.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "storage/workspace.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using acceptance::clear_network_attempts;
using acceptance::install_network_guard;
using acceptance::network_attempts;
using acceptance::probe_network_denied;

// The order matters: workflow() goes through these in turn and migrates the workspace on reaching
// "protected", so the legacy cases must come first, and lock_check() afterwards finds the migrated
// workspace open.
const std::vector<std::string> MODES = {"legacy", "protected"};

// One fixture folder under its name, with the exact texts the Results page must show for it. Both
// are compared as displayed strings, so a change in wording or in the number of decimals fails the
// check.
struct Scenario {
  std::string name;
  QString status;
  QString percentage;
};

// "compliant" stands first because the first legacy case is the one entered through the forms. A
// name here must match a folder of the fixtures.
const std::vector<Scenario> SCENARIOS = {
    {"compliant", "COMPLIANT", "18.420000%"},
    {"approaching", "APPROACHING LIMIT", "45.000000%"},
    {"noncompliant", "NONCOMPLIANT", "50.000010%"},
    {"messy", "REVIEW REQUIRED", "Unavailable"},
};

// The name of a failure's type without its namespaces ("ImportFailure", "DatabaseError").
std::string type_name(const std::exception& failure) {
  // typeid on a reference to a polymorphic type gives the type actually thrown, not
  // std::exception.
  const char* mangled = typeid(failure).name();
  int status = 0;
  // The demangler allocates its result with malloc, so it is released with free and not delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // When demangling fails, the mangled name is used, so the evidence still holds some type name.
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const std::size_t template_start = name.find('<');
  // The search for the last "::" starts at the first "<", so qualifiers inside template arguments
  // are not taken for the type's own: "a::B<c::D>" gives "B<c::D>", not "D>". Without a "<" the
  // position is npos and the whole name is searched.
  const std::size_t last = name.rfind("::", template_start);
  return last == std::string::npos ? name : name.substr(last + 2);
}

Secret secret_of(const char* text) { return Secret(std::string_view(text)); }

// Lets the window handle what is pending: posted events, the poll timer of a calculation.
void pump() {
  // Neither call waits for new events, so callers that need a later result must call this
  // repeatedly, as calculate() does.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// One pass of the self-check over a single window. Steps report by writing flags into the caller's
// result as they succeed and by throwing AcceptanceFailure when something differs, so after a
// failure the result still shows how far the pass came. The options and the result are held by
// reference and must outlive the object.
class Run {
 public:
  Run(const fs::path& fixtures, const fs::path& output, const AcceptanceOptions& options,
      Json& result)
      : fixtures_(fixtures), output_(output), options_(options), result_(result) {}

  // A second close after an explicit close_window() does nothing, because the root is already
  // gone.
  ~Run() { close_window(); }

  // Runs the eight cases, two modes by four scenarios, in one window, then locks and unlocks the
  // protected workspace. An exception from any step leaves the remaining ones undone and "passed"
  // at the false that run_acceptance() set.
  void workflow() {
    open_window();
    for (const std::string& mode : MODES) {
      if (mode == "protected") migrate();
      for (const Scenario& scenario : SCENARIOS) run_case(mode, scenario);
    }
    lock_check();
    unlock_check();
    // The guard's list was cleared after the probe, so what it holds now was attempted during the
    // workflow. It is stored before the test below, so that a failing run names the refused calls
    // in its evidence.
    Json attempts = Json::array();
    for (const std::string& name : network_attempts()) attempts.push_back(name);
    result_["network_attempts"] = attempts;
    if (!attempts.empty()) throw AcceptanceFailure("Local workflow attempted network access");
    result_["offline_workflow_passed"] = true;
    // Set last, once nothing further in the workflow can throw.
    result_["passed"] = true;
  }

  void close_window() {
    if (!root_) return;
    // The raw pointer is cleared before the root window is destroyed, so it never dangles. The
    // pump afterwards handles events posted during the destruction.
    app_ = nullptr;
    root_.reset();
    pump();
  }

 private:
  void open_window() {
    root_ = std::make_unique<QWidget>();
    app_ = new CorvalenApp(root_.get(), output_ / "workspace", nullptr, dialogs_);
    // A failed calculation ends the wait with its message instead of an error box.
    app_->import_page->calculation_failed = [this](const QString& message) {
      // calculate() loops while the window is busy, so clearing the flag is what ends its wait at
      // once instead of at the time limit. The stored message then makes it throw.
      app_->set_busy(false);
      calculation_failures_.push_back(message);
    };
  }

  // Migrates the current workspace into a new folder and switches the window to the result, so the
  // later cases run there. The passphrase must be the one unlock_check() answers with.
  void migrate() {
    const Secret passphrase = secret_of(ACCEPTANCE_WORKSPACE_PASSPHRASE);
    app_->switch_workspace(migrate_workspace(app_->workspace()->directory(),
                                             output_ / "protected-workspace", passphrase));
    result_["migration_passed"] = true;
  }

  // Takes one scenario from contract to restored backup. The calculated package is the reference:
  // the run reopened from History and the one replayed from the restored archive must both equal
  // it.
  void run_case(const std::string& mode, const Scenario& scenario) {
    const fs::path fixture = fixtures_ / scenario.name;
    const bool legacy = mode == "legacy";
    const bool compliant = scenario.name == "compliant";
    // Keeps the outputs of the eight cases apart: "legacy-compliant" gives
    // "legacy-compliant-report", "legacy-compliant.cvbackup" and "legacy-compliant-restored".
    const std::string prefix = mode + "-" + scenario.name;

    // The contract, entered through the forms once, and its two sources.
    const Json configuration = load_json(read_file(fixture / "contract.json"));
    // True for the first case alone; the other seven load the same kind of configuration directly.
    if (legacy && compliant) {
      populate_forms(*app_, configuration);
      result_["native_contract_entity_payment_mapping_entry_passed"] = true;
    } else {
      app_->load_config(configuration);
    }
    app_->draft().input_paths()["payroll"] = {fixture / "payroll.xlsx"};
    app_->draft().input_paths()["subcontractors"] = {fixture / "subcontractors.xlsx"};

    // The source preview shows the original rows.
    const std::size_t windows = dialogs_.detail_windows().size();
    app_->import_page->preview_source("payroll");
    if (dialogs_.detail_windows().size() == windows ||
        dialogs_.detail_windows().back().rows.size() < 2) {
      throw AcceptanceFailure("Source preview did not show original rows");
    }

    // The background calculation, waited for while the window handles its events.
    calculate();

    // What the Results page shows.
    if (app_->results_page->result_status->text() != scenario.status ||
        app_->results_page->metrics.at("percentage")->text() != scenario.percentage) {
      throw AcceptanceFailure("Unexpected screen status for " + scenario.name);
    }
    // A copy, because opening the run from History may replace the window's package, and the
    // comparisons below need the figures as first calculated.
    const Json package = *app_->package();
    const std::string run_id = package["compliance_summary"]["run_id"];

    // Export through the folder chooser, and verify the folder.
    const fs::path report_folder = output_ / (prefix + "-report");
    // The scripted answer has to be waiting before the export asks for a folder. The same order
    // holds for the submission reference and the unlocking passphrase.
    dialogs_.answer_folder(QString::fromStdString(report_folder.string()));
    app_->results_page->export_report();
    verify_package(report_folder);

    // The run reopened from History, with a submission reference in legacy mode.
    app_->refresh_history();
    app_->history_page->history_tree->select_id(QString::fromStdString(run_id));
    app_->history_page->open_history();
    if (legacy) {
      dialogs_.answer_text(QString(ACCEPTANCE_SUBMISSION_REFERENCE));
      app_->history_page->record_submission();
    }
    if (app_->package() == nullptr || !json_equal(*app_->package(), package)) {
      throw AcceptanceFailure("Historical report changed while recording customer reference");
    }

    // The OCC review of the compliant report.
    if (compliant) occ_review(mode, package);

    // Backup, restore beside it, and the run recalculated from the restored archive.
    const Secret backup_passphrase = secret_of(ACCEPTANCE_BACKUP_PASSPHRASE);
    // The backup is encrypted in legacy mode too, since both modes pass a passphrase; the suffix
    // and the BackupKind given to the restore must agree with the mode.
    const fs::path backup_file = output_ / (prefix + (legacy ? ".cvbackup" : ".cvvault"));
    app_->workspace()->backup(backup_file, &backup_passphrase);
    const std::shared_ptr<WorkspaceBase> restored =
        restore_workspace(backup_file, output_ / (prefix + "-restored"),
                          legacy ? BackupKind::Plain : BackupKind::Protected, &backup_passphrase);
    const Json replayed = legacy ? replay(restored->db_path(), run_id) : restored->replay(run_id);
    if (!json_equal(replayed, package)) {
      throw AcceptanceFailure("Restored package differs from the displayed result");
    }

    // The staffing draft came through the backup unchanged.
    if (compliant) {
      // Compares the stored bytes, not parsed values. A draft missing on either side is a failure
      // as well, so two absent drafts do not count as equal.
      const auto draft = occ::drafts::load(*restored, package["monthly_report"]);
      const auto& held = app_->treasury->staffing_bytes;
      if (!draft || !held || draft->first != *held) {
        throw AcceptanceFailure("Restored staffing draft differs from the saved native draft");
      }
      result_[mode + "_staffing_restore_passed"] = true;
    }

    // The case record.
    result_["cases"].push_back(Json{{"mode", mode},
                                    {"scenario", scenario.name},
                                    {"status", scenario.status.toStdString()},
                                    {"percentage_display", scenario.percentage.toStdString()},
                                    {"encrypted_backup", true},
                                    {"replay_identical", true}});
    // Reached once the case has passed all its checks and been recorded; an empty callback is
    // skipped.
    if (options_.after_case) options_.after_case(mode, scenario.name);
  }

  // Starts the calculation and keeps the window alive until it is no longer busy, a failure is
  // reported or the limit passes. The steady clock keeps the limit independent of changes to the
  // system time.
  void calculate() {
    // Messages of an earlier calculation would otherwise fail this one.
    calculation_failures_.clear();
    app_->start_calculation();
    const Clock::time_point start = Clock::now();
    while (app_->busy() && Clock::now() - start < options_.calculation_limit) {
      pump();
      // A short pause between rounds, so that waiting does not occupy a processor core.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still busy here means the limit passed; the message then has nothing after its colon unless
    // failures were reported. Two failures "a" and "b" are joined as "a; b".
    if (app_->busy() || !calculation_failures_.empty()) {
      std::string message = "Packaged calculation failed: ";
      for (std::size_t i = 0; i < calculation_failures_.size(); ++i) {
        if (i > 0) message += "; ";
        message += calculation_failures_[i].toStdString();
      }
      throw AcceptanceFailure(message);
    }
  }

  // The OCC review steps: staffing entered through the editors (or the saved draft reopened),
  // saved, exported with its Word draft and replayed, then the applicability correction.
  void occ_review(const std::string& mode, const Json& package) {
    ui::TreasuryPanel& panel = *app_->treasury;
    // With a saved draft, one worker is opened and applied unchanged, which takes the reopened
    // data through the editor again. Without one, the scope and all workers are entered from the
    // fixture.
    if (occ::drafts::load(*app_->workspace(), package["monthly_report"])) {
      panel.load_saved();
      panel.workers_table()->select_id("0");
      panel.edit_worker();
      editor<ui::WorkerEditor>(panel).apply();
    } else {
      const Json facts = load_json(read_file(fixtures_ / "treasury" / "staffing.json"));
      panel.new_staffing();
      panel.edit_scope();
      {
        auto& scope = editor<ui::ScopeEditor>(panel);
        scope.form()->load(facts);
        scope.apply();
      }
      // Each allocation needs its record chosen and its hours set before add_allocation(), and the
      // worker is applied after its last allocation.
      for (const Json& worker : facts.at("workers")) {
        panel.add_worker();
        auto& line = editor<ui::WorkerEditor>(panel);
        line.form()->load(worker);
        for (const Json& allocation : worker.at("allocations")) {
          choose_record(line, allocation);
          line.hours_entry()->setText(QString::fromStdString(allocation.at("hours")));
          line.add_allocation();
        }
        line.apply();
      }
    }
    panel.save_draft();
    // Both branches end here, so the staffing fixture and a reopened draft must each give ten
    // workers; a fixture with another number needs this one changed too.
    if (!panel.exportable || panel.workers_table()->row_count() != 10) {
      throw AcceptanceFailure("Packaged OCC staffing review failed");
    }
    const fs::path review = output_ / (mode + "-occ-review");
    panel.export_to(review, true);
    occ::verify_preparation(review, true);
    result_[mode + "_occ_draft_replay_passed"] = true;
    result_[mode + "_native_staffing_entry_passed"] = true;

    // A blank applicability answer must block the Word draft; "Yes" again must restore it.
    set_applicability(panel, "");
    if (panel.exportable) throw AcceptanceFailure("Missing applicability enabled official export");
    set_applicability(panel, "Yes");
    if (!panel.exportable) {
      throw AcceptanceFailure("Explicit applicability correction did not revalidate");
    }
    // Stores the corrected answer before run_case() makes its backup, whose restored draft is
    // compared with the panel's bytes.
    panel.save_draft();
    result_[mode + "_applicability_correction_passed"] = true;
  }

  template <typename E>
  E& editor(ui::TreasuryPanel& panel) {
    // The cast gives null both when no editor is open and when one of another kind is, so either
    // ends the check instead of being dereferenced.
    auto* open = dynamic_cast<E*>(panel.editor());
    if (open == nullptr) throw AcceptanceFailure("Packaged OCC staffing review failed");
    return *open;
  }

  void set_applicability(ui::TreasuryPanel& panel, const QString& answer) {
    panel.edit_scope();
    auto& scope = editor<ui::ScopeEditor>(panel);
    scope.form()->set_variable("applicability_confirmed", answer);
    scope.apply();
  }

  // Picks, in the worker editor's list of imported work records, the first that the allocation
  // names.
  void choose_record(ui::WorkerEditor& line, const Json& allocation) {
    // The index in this list is used as the index in the choice box, so both must hold the same
    // records in the same order, with no extra entry at the top of the box.
    const auto& records = line.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Json& r = records[i];
      if (json_equal(r.at("kind"), allocation.at("kind")) &&
          json_equal(r.at("source_system"), allocation.at("source_system")) &&
          json_equal(r.at("record_id"), allocation.at("record_id"))) {
        line.record_choice()->setCurrentIndex(static_cast<int>(i));
        return;
      }
    }
    // No match is a failure; going on would attach the hours to whatever record happened to be
    // selected.
    throw AcceptanceFailure("Packaged OCC staffing review failed");
  }

  void lock_check() {
    app_->toggle_workspace_lock();
    if (!app_->workspace()->locked() || app_->package() != nullptr ||
        app_->history_page->history_tree->row_count() != 0) {
      throw AcceptanceFailure("Packaged workspace lock did not clear visible records");
    }
    result_["protected_lock_passed"] = true;
  }

  // Locking and unlocking are the same toggle, so this must follow lock_check(). A nonempty
  // history shows that the runs made before locking can be read again.
  void unlock_check() {
    dialogs_.answer_secret(std::string(ACCEPTANCE_WORKSPACE_PASSPHRASE));
    app_->toggle_workspace_lock();
    if (app_->workspace()->locked() || app_->workspace()->history().empty()) {
      throw AcceptanceFailure("Protected workspace did not reopen with history");
    }
    result_["protected_unlock_passed"] = true;
  }

  static std::string read_file(const fs::path& path) { return read_whole_file(path); }

  const fs::path fixtures_;
  const fs::path output_;
  const AcceptanceOptions& options_;
  Json& result_;
  ScriptedDialogs dialogs_;
  // Declared after dialogs_, which the window refers to, so that even plain member destruction
  // would take the window down first.
  std::unique_ptr<QWidget> root_;
  CorvalenApp* app_ = nullptr;
  std::vector<QString> calculation_failures_;
};

}  // namespace

// Joins uname's system name, release and version with spaces; a failing call gives a fixed text,
// so the record has a value either way.
std::string windows_version() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown system";
  return std::string(name.sysname) + " " + name.release + " " + name.version;
}

// Enters a configuration through the window's own forms and record editors, then saves it.
// Sections that are absent or of the wrong JSON type are skipped, while a kind without a form of
// its own makes at() throw.
void populate_forms(CorvalenApp& app, const Json& configuration) {
  // Error boxes are counted, not shown: only scripted dialogs keep them.
  auto* scripted = dynamic_cast<ScriptedDialogs*>(&app.dialogs());
  // A mistake of the calling code rather than a failed check, hence logic_error and not
  // AcceptanceFailure.
  if (scripted == nullptr) {
    throw std::logic_error("Form entry needs a window answered by scripted dialogs");
  }
  ScriptedDialogs& dialogs = *scripted;
  app.contract_page->form->load(configuration);
  if (const auto profiles = configuration.find("import_profiles");
      profiles != configuration.end() && profiles->is_object()) {
    for (const auto& [kind, profile] : profiles->items()) {
      app.import_page->profile_forms.at(kind)->load(profile);
      app.import_page->mapping_forms.at(kind)->load(profile.at("columns"));
    }
  }
  if (const auto coverage = configuration.find("coverage");
      coverage != configuration.end() && coverage->is_object()) {
    for (const auto& [kind, fact] : coverage->items())
      app.import_page->coverage_forms.at(kind)->load(fact);
  }
  // Errors already present do not count; the test after the loop looks for new ones from the
  // editors.
  const auto errors_before = dialogs.errors().size();
  for (const char* kind : {"entities", "government_payments"}) {
    const auto records = configuration.find(kind);
    if (records == configuration.end() || !records->is_array()) continue;
    for (const Json& record : *records) {
      RecordEditor* editor = app.edit_record(kind, std::nullopt);
      editor->form()->load(record);
      // Not every editor has a mapping field. Where there is one, a record without aliases sets it
      // to empty text.
      if (editor->mappings() != nullptr) {
        const auto aliases = record.find("aliases");
        editor->mappings()->setPlainText(aliases != record.end() ? identity_mapping_text(*aliases)
                                                                 : QString());
      }
      // Applies through the button, so the record takes the path of a customer's click.
      editor->apply_button()->click();
    }
  }
  if (dialogs.errors().size() != errors_before) {
    throw AcceptanceFailure("Native contract entry failed");
  }
  app.save_config();
  if (app.draft().saved_drafts().empty()) {
    throw AcceptanceFailure("Contract and import mapping were not saved");
  }
}

// Returns 0 when the workflow passed and its evidence was written, otherwise 1. The result record
// is filled in step by step and written after failures of the workflow too; an output folder that
// cannot be newly made ends the call before that.
int run_acceptance(const fs::path& fixtures, const fs::path& output,
                   const AcceptanceOptions& options) {
  // The folder itself is made with one call that fails when anything of that name exists, so
  // nobody's folder is ever written into.
  std::error_code error;
  // A bare relative name such as "out" has no parent to create.
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), error);
  // create_directory returns false without an error when the directory already exists, which is
  // how the two messages below are told apart.
  const bool created = !error && fs::create_directory(output, error);
  if (!created) {
    if (error) {
      std::cerr << "Cannot create the acceptance output folder " << output.string() << ": "
                << error.message() << "\n";
    } else {
      std::cerr << "Acceptance output folder already exists: " << output.string() << "\n";
    }
    return 1;
  }

  // The result record.
  Json result = Json::object();
  result["version"] = VERSION;
  result["engine_fingerprint"] = engine_fingerprint();
  result["cases"] = Json::array();
  // Starts as false, so an interrupted workflow cannot leave a record that claims success.
  result["passed"] = false;
  result["windows_version"] = windows_version();
  result["runtime_executable"] = running_executable().string();

  // The guard, tested once with a real connection attempt that must be refused.
  install_network_guard();
  if (probe_network_denied()) result["network_denial_probe_passed"] = true;
  // Drops the probe's own refused connection, which workflow() would otherwise count as an attempt
  // by the program.
  clear_network_attempts();

  // The workflow as one unit; whatever happens, the window goes and the evidence stays.
  {
    // Lives in its own block, so the window and its dialogs are gone before the evidence is
    // written.
    Run run(fixtures, output, options, result);
    try {
      run.workflow();
    } catch (const std::exception& failure) {
      result["passed"] = false;
      result["error"] = failure_message(failure, "the self-check");
      result["error_type"] = type_name(failure);
    }
    try {
      // Closed here, where an exception can be caught; one leaving the destructor would end the
      // process before the evidence is written.
      run.close_window();
    } catch (const std::exception&) {
      // The evidence is written whatever the window did on its way out.
    }
  }
  const fs::path evidence = output / EVIDENCE_FILE;
  try {
    atomic_write(evidence, canonical(result));
  } catch (const std::exception& failure) {
    // Without evidence the check counts as failed, even if the workflow passed.
    std::cerr << failure.what() << "\n";
    return 1;
  }
  const bool passed = result["passed"] == true;
  if (passed) {
    std::cout << "Self-check passed; evidence written to " << evidence.string() << "\n";
  } else {
    std::cerr << "Self-check failed: " << result.value("error", std::string()) << "\n"
              << "Evidence written to " << evidence.string() << "\n";
  }
  return passed ? 0 : 1;
}

}  // namespace corvalen::desktop
