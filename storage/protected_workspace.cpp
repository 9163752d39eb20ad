// The protected workspace: every operation opens its own keyed connection; creation and restore
// assemble the new folder beside its destination and move it into place with one rename.
#include "storage/protected_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/errors.h"
#include "core/values.h"
#include "io/files.h"
#include "storage/encrypted.h"
#include "storage/plain_words.h"
#include "storage/protected_tables.h"
#include "storage/staffing_drafts_table.h"
#include "storage/workspace.h"

namespace corvalen {

namespace fs = std::filesystem;

namespace {

// Keeps drafts, runs and staffing drafts in one encrypted database and runs calculations, exports,
// backups and restores on it. Between calls the object holds just two paths, a clock and the
// passphrase, no open connection. Database work gets the passphrase from _secret, then either
// opens a store with _store, uses it and closes it, or hands path and passphrase to the run and
// archive functions. While locked, such calls throw before the database is opened. New workspaces
// and backups are built in a staging folder first; create and restore then return through the
// public constructor, which opens and validates the result at its final path.
const char* const LOCKED = "Unlock the protected workspace first";
const char* const RESTORE_EXISTS = "Restore requires a new, nonexistent workspace folder";

}  // namespace

// The same check runs when a workspace opens, on the copy made by a backup, and on both the source
// and the copy of a restore. A stricter rule here therefore also applies to workspaces and backups
// already on disk.
void validate_protected(Connection& db) { protected_tables::validate(db); }

ProtectedWorkspace::ProtectedWorkspace(const fs::path& directory, const Secret* passphrase,
                                       Clock clock)
    : clock_(std::move(clock)) {
  directory_ = resolved_path(directory);
  db_path_ = directory_ / DATABASE;
  if (!fs::is_regular_file(db_path_)) {
    throw Error("Choose an existing protected workspace");
  }
  // Changes on disk start only after the database file was found, so a folder chosen by mistake is
  // left as it is.
  sweep_temporaries(directory_);
  // Owner-only whatever the umask, also when an older build made the folder.
  make_owner_only(directory_);
  make_owner_only(db_path_);
  // Tested after the sweep and the permission changes, so these happen even when no passphrase is
  // given.
  if (passphrase == nullptr) {
    throw Error(LOCKED);
  }
  passphrase_.emplace(*passphrase);
  // Opening with the key and validating is what proves the passphrase. The connection is closed
  // again at once, since later calls open their own.
  try {
    Connection db = connect_encrypted(db_path_, *passphrase_);
    validate_protected(db);
    db.close();
  } catch (...) {
    passphrase_.reset();
    throw;
  }
}

ProtectedWorkspace ProtectedWorkspace::create(const fs::path& directory, const Secret& passphrase,
                                              Clock clock) try {
  // Runs before any folder is made, so a passphrase it throws on leaves nothing on disk.
  archive_key(passphrase);
  const fs::path target = destination_path(directory);
  if (entry_exists(target)) {
    throw Error("Protected workspace creation requires a new folder");
  }
  StagingFolder staging(target);
  {
    ProtectedStore store(staging.path() / DATABASE, clock, passphrase);
    store.create_tables();
    // The store must be closed before the commit, because the commit moves the folder that holds
    // its open database file.
    store.close();
  }
  staging.commit("Protected workspace creation requires a new folder");
  // The clock is moved only here, at its last use; the store above still needed it.
  return ProtectedWorkspace(target, passphrase, std::move(clock));
} catch (...) {
  // The handler returns no value, so this call must always throw. The same holds for the other
  // function-level handlers below.
  rethrow_in_plain_words(std::current_exception(), "the new workspace");
}

const Secret& ProtectedWorkspace::_secret() const {
  if (!passphrase_) {
    throw Error(LOCKED);
  }
  // The reference points into passphrase_ and ends with lock() or the object. Work that must
  // outlast a lock takes its own copy, as the calculations do.
  return *passphrase_;
}

void ProtectedWorkspace::require_database() const {
  if (!fs::is_regular_file(db_path_)) {
    throw Error("Protected workspace database is missing; restore a backup");
  }
}

std::unique_ptr<ProtectedStore> ProtectedWorkspace::_store() const {
  // The lock is tested before the file, so a locked workspace whose database is missing reports
  // the lock.
  const Secret& secret = _secret();
  require_database();
  auto store = std::make_unique<ProtectedStore>(db_path_, clock_, secret);
  if (!store->is_current()) {
    store->close();
    throw Error("Unsupported protected workspace");
  }
  return store;
}

std::string ProtectedWorkspace::save_draft(const Json& config) const {
  // Called for its throw alone: a locked workspace refuses before the configuration is looked at.
  _secret();
  // A configuration that is no object, or has no contract_id, passes null on, so identifier alone
  // decides about a missing name. The is_object test must come first, as the lookup needs an
  // object.
  const std::string id = identifier(
      config.is_object() && config.contains("contract_id") ? config["contract_id"] : Json(nullptr));
  const std::string text = canonical(config);
  // The store is opened only once identifier and text are ready, so a configuration that fails
  // either step never reaches the database.
  auto store = _store();
  store->save_draft(id, text);
  store->close();
  return id;
}

Json ProtectedWorkspace::drafts() const {
  auto store = _store();
  Json list = store->drafts();
  store->close();
  return list;
}

Json ProtectedWorkspace::calculate(const Json& config, const PathList& payroll,
                                   const PathList& subcontractors) const try {
  // The calculation keeps its own copy: a lock meanwhile cannot pull it away.
  const Secret secret = _secret();
  // The draft is stored and its store closed before the run starts, so a run that fails still
  // leaves the draft saved.
  const std::string id = save_draft(config);
  return run_bytes(canonical(config), draft_file_name(id), payroll, subcontractors, db_path_,
                   std::nullopt, clock_, &secret);
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the run");
}

std::string ProtectedWorkspace::calculate_text(const Json& config, const PathList& payroll,
                                               const PathList& subcontractors,
                                               RunKeeps keeps) const {
  const Secret secret = _secret();
  const std::string id = save_draft(config);
  // Only the package text is returned, so a request for RunKeeps::package is lowered to
  // RunKeeps::text; other values pass unchanged. Errors leave here as thrown, without the
  // rewording that calculate does.
  return calculate_run(canonical(config), draft_file_name(id), payroll, subcontractors, db_path_,
                       clock_, &secret, {}, keeps == RunKeeps::package ? RunKeeps::text : keeps)
      .package_text;
}

std::shared_ptr<StoredPackage> ProtectedWorkspace::calculate_stored(
    const Json& config, const PathList& payroll, const PathList& subcontractors) const {
  const Secret secret = _secret();
  const std::string id = save_draft(config);
  return calculate_run(canonical(config), draft_file_name(id), payroll, subcontractors, db_path_,
                       clock_, &secret, {}, RunKeeps::stored)
      .stored;
}

Json ProtectedWorkspace::history(const std::optional<std::string>& contract_id) const {
  auto store = _store();
  Json rows = store->history(contract_id);
  store->close();
  return rows;
}

Json ProtectedWorkspace::trend(const std::string& contract_id) const {
  auto store = _store();
  Json rows = store->trend(contract_id);
  store->close();
  return rows;
}

Json ProtectedWorkspace::plan_basis(const std::string& run_id) const {
  auto store = _store();
  Json basis = store->plan_basis(run_id);
  store->close();
  return basis;
}

Json ProtectedWorkspace::package(const std::string& run_id) const {
  auto store = _store();
  const std::string text = store->package_text(run_id);
  store->close();
  // Parsed from the local copy of the text, after the connection is closed.
  return load_json(text, true);
}

std::string ProtectedWorkspace::package_text(const std::string& run_id) const {
  const Secret& secret = _secret();
  require_database();
  return archived_package_text(db_path_, run_id, &secret);
}

Json ProtectedWorkspace::package_members(const std::string& run_id,
                                         const std::vector<std::string>& names) const {
  const Secret& secret = _secret();
  require_database();
  return archived_members(db_path_, run_id, names, &secret);
}

std::string ProtectedWorkspace::summary_text(const std::string& run_id) const {
  const Secret& secret = _secret();
  require_database();
  return archived_summary_text(db_path_, run_id, &secret);
}

void ProtectedWorkspace::read_package_text(
    const std::string& run_id, const std::function<void(std::string_view)>& sink) const {
  auto store = _store();
  // The sink runs while the store is open, so a slow sink keeps the connection open for as long.
  // If it throws, close() is skipped and the unique_ptr destroys the store.
  store->read_text_pieces(run_id, "package", sink);
  store->close();
}

void ProtectedWorkspace::check_export_destination(const fs::path& destination) const {
  // Needs neither a run nor the passphrase, so a caller can refuse a destination early. export_run
  // and write_package test the location again themselves.
  if (is_within(resolved_path(destination), directory_)) {
    throw Error("Export reports outside the protected workspace");
  }
}

Json ProtectedWorkspace::snapshot(const std::string& run_id) const {
  auto store = _store();
  Json snapshot = store->load_run(run_id).first;
  store->close();
  return snapshot;
}

void ProtectedWorkspace::record_submission(const std::string& run_id,
                                           const std::string& reference) const {
  auto store = _store();
  store->record_submission(run_id, reference);
  store->close();
}

Json ProtectedWorkspace::replay(const std::string& run_id) const {
  const Secret& secret = _secret();
  // Opening a missing database would create an empty one in its place.
  require_database();
  // The namespace must be named: inside the class, plain replay finds this member and hides the
  // free function. The two variants below do the same.
  return corvalen::replay(db_path_, run_id, std::nullopt, &secret);
}

std::string ProtectedWorkspace::replay_text(const std::string& run_id) const {
  const Secret& secret = _secret();
  require_database();
  return corvalen::replay_text(db_path_, run_id, std::nullopt, &secret);
}

std::shared_ptr<StoredPackage> ProtectedWorkspace::replay_stored(const std::string& run_id) const {
  const Secret& secret = _secret();
  require_database();
  return corvalen::replay_stored(db_path_, run_id, std::nullopt, &secret);
}

void ProtectedWorkspace::export_run(const std::string& run_id, const fs::path& destination) const {
  const fs::path target = destination_path(destination);
  // Tested before the passphrase, so a destination inside the workspace is refused with this
  // message even while locked.
  if (is_within(target, directory_)) {
    throw Error("Export reports outside the protected workspace");
  }
  const Secret& secret = _secret();
  require_database();
  export_archived_package(db_path_, run_id, target, &secret);
}

void ProtectedWorkspace::write_package(const Json& package, const fs::path& destination) const {
  const fs::path target = destination_path(destination);
  if (is_within(target, directory_)) {
    throw Error("Export reports outside the protected workspace");
  }
  // The package comes from the caller and the database is not read, so this works while locked
  // too.
  export_package(package, target);
}

std::optional<StaffingDraft> ProtectedWorkspace::staffing_draft(
    const std::string& report_key) const {
  auto store = _store();
  std::optional<StaffingDraft> draft = store->staffing_draft(report_key);
  store->close();
  return draft;
}

std::string ProtectedWorkspace::save_staffing_draft(
    const std::string& report_key, std::string_view data,
    const std::optional<std::string>& expected) const {
  // Checked before the store is opened, so data it throws on never reaches the database.
  staffing_drafts::checked(data);
  auto store = _store();
  std::string tag = store->save_staffing_draft(report_key, data, expected);
  store->close();
  return tag;
}

fs::path ProtectedWorkspace::backup(const fs::path& destination,
                                    const Secret* backup_passphrase) const try {
  _secret();  // a locked workspace refuses before anything is created
  // A missing backup passphrase is an empty one, which the key rules refuse.
  const Secret absent;
  const Secret& passphrase = backup_passphrase != nullptr ? *backup_passphrase : absent;
  const fs::path target = destination_path(destination);
  if (is_within(target, directory_)) {
    throw Error("Choose a backup destination outside the active workspace");
  }
  create_private_folders(target.parent_path());
  auto store = _store();
  // This staging folder is never committed: a backup is a single file, so only the database inside
  // is moved out to the target.
  StagingFolder staging(target, "backup");
  const fs::path staged = staging.path() / DATABASE;
  {
    // The copy is keyed with the backup passphrase, while the store reads with the workspace's
    // own. The two may differ.
    Connection copy = connect_encrypted(staged, passphrase);
    store->copy_into(copy);
    // Validated while still staged, so a copy that fails never appears under the target name.
    validate_protected(copy);
    copy.close();
  }
  // The contents go to disk before the rename, so that after a power loss the target name does not
  // stand for a half-written file. Syncing the parent folder afterwards makes the rename itself
  // last.
  sync_file(staged);
  std::error_code error;
  fs::rename(staged, target, error);
  if (error) {
    throw Error(error.message() + ": " + target.string());
  }
  sync_folder(target.parent_path());
  store->close();
  return target;
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the backup");
}

ProtectedWorkspace ProtectedWorkspace::restore(const fs::path& archive, const fs::path& destination,
                                               const Secret& passphrase,
                                               const Secret* new_passphrase, Clock clock) try {
  const fs::path source = resolved_path(archive);
  const fs::path target = destination_path(destination);
  if (entry_exists(target)) {
    throw Error(RESTORE_EXISTS);
  }
  std::error_code error;
  // A status that cannot be read counts as missing, so it gives this message instead of a
  // filesystem exception.
  if (!fs::is_regular_file(source, error) || error) {
    throw Error("Missing or oversized protected backup");
  }
  // The restored database is a page-by-page copy of the backup, as large as it is.
  require_free_space(target.parent_path(), file_size_of(source), "The restored workspace");
  Connection backup = connect_encrypted(source, passphrase);
  // The backup is opened and proven before any folder is created for the restored workspace.
  validate_protected(backup);
  // Without a new passphrase the backup's own is kept. The chosen one goes through archive_key
  // even so, still ahead of the first new folder.
  const Secret& restored = new_passphrase != nullptr ? *new_passphrase : passphrase;
  archive_key(restored);
  create_private_folders(target.parent_path());
  {
    StagingFolder staging(target);
    {
      Connection copy = connect_encrypted(staging.path() / DATABASE, restored);
      copy_database(backup, copy);
      // Only the runs' stored texts are proven: the summary index is made again from them.
      drop_run_summaries(copy);
      // Validation comes after the summaries are dropped, so it covers the database exactly as it
      // will be committed.
      validate_protected(copy);
      copy.close();
    }
    staging.commit(RESTORE_EXISTS);
  }
  backup.close();
  return ProtectedWorkspace(target, restored, std::move(clock));
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the restored workspace");
}

}  // namespace corvalen
