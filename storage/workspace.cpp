// The plain workspace: drafts as canonical JSON files, calculations through the service, and the
// ZIP backup with its manifest, made in files piece by piece and restored through a staging folder.
#include "storage/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/values.h"
#include "io/files.h"
#include "io/sha256.h"
#include "io/zip.h"
#include "storage/envelope.h"
#include "storage/plain_words.h"
#include "storage/protected_workspace.h"
#include "storage/staffing_drafts_table.h"
#include "storage/store.h"
#include "storage/trend.h"

namespace corvalen {

namespace fs = std::filesystem;

namespace {

const char* const LEDGER_MEMBER = "ledger.sqlite";
const char* const MANIFEST_MEMBER = "manifest.json";

// An empty text passes, since no character fails the test, so a caller must check the length
// itself, as is_draft_file_name does.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The ZIP member time of a backup: the current UTC time (the format's own two-second steps).
zip::DosTime member_time() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(now - day)};
  zip::DosTime t;
  // A ZIP date counts its years from 1980 in seven bits, so only 1980 to 2107 can be written; a
  // clock outside that range is pulled to the nearer end while month and day stay as they are.
  t.year = std::clamp(static_cast<int>(date.year()), 1980, 2107);
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(time.hours().count());
  t.minute = static_cast<int>(time.minutes().count());
  t.second = static_cast<int>(time.seconds().count());
  return t;
}

// Hands a file's bytes to `sink` in pieces.
void stream_file(const fs::path& path, const ByteSink& sink) {
  // Reads pieces of 1 MiB, so memory use does not grow with the file. A file of 2.5 MiB reaches
  // the sink as 1, 1 and 0.5 MiB; an empty file never calls it.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(system_error_text(errno) + ": " + path.string());
  std::string piece(1 << 20, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // are valid. gcount tells how many there are, and they must be handed on before the loop tests
    // the stream again.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) sink(std::string_view(piece.data(), got));
  }
  // Reaching the end of the file also ends the loop, so only bad() tells a real read error from a
  // normal finish.
  if (in.bad()) throw Error("Cannot read " + path.string());
}

// Calls `each` for every run's report folder in `reports` (folders only, links not followed).
// A listing that cannot be made leaves what is there.
void for_each_report_folder(const fs::path& reports,
                            const std::function<void(const fs::path&)>& each) noexcept {
  try {
    std::error_code ec;
    for (fs::directory_iterator it(reports, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (fs::is_directory(it->symlink_status(kind)) && !kind) each(it->path());
    }
  } catch (...) {
  }
}

// Removes the temporaries that killed writes left in a workspace: in its folder, its drafts
// folder, its reports folder and each run's report folder. Never fails the opening.
void sweep_workspace(const fs::path& directory) noexcept {
  sweep_temporaries(directory);
  sweep_temporaries(directory / CONTRACTS_FOLDER);
  const fs::path reports = directory / REPORTS_FOLDER;
  sweep_temporaries(reports);
  for_each_report_folder(reports, [](const fs::path& folder) { sweep_temporaries(folder); });
}

// Makes a workspace's own folders (itself, its drafts and reports folders and each report folder)
// and its archive file owner-only, as they are when this build makes them.
void make_workspace_owner_only(const fs::path& directory, const fs::path& database) noexcept {
  make_owner_only(directory);
  make_owner_only(database);
  make_owner_only(directory / CONTRACTS_FOLDER);
  const fs::path reports = directory / REPORTS_FOLDER;
  make_owner_only(reports);
  for_each_report_folder(reports, [](const fs::path& folder) { make_owner_only(folder); });
}

// Hashes the file as it streams past, so even a large ledger is never held whole in memory.
std::string file_digest(const fs::path& path) {
  Sha256 hash;
  stream_file(path, [&](std::string_view piece) { hash.update(piece); });
  return hash.hex();
}

}  // namespace

// ---- shared helpers ----

std::string draft_file_name(std::string_view contract_id) { return digest(contract_id) + ".json"; }

// 64 digest characters plus the five of ".json" make 69. The size is tested first because
// substr(64) would throw on a shorter name. This is the form draft_file_name produces.
bool is_draft_file_name(std::string_view name) {
  return name.size() == 69 && name.substr(64) == ".json" && is_lower_hex(name.substr(0, 64));
}

// ---- Workspace ----

WorkspaceBase::~WorkspaceBase() = default;

Workspace::Workspace(const fs::path& directory, const std::string& database_name, Clock clock)
    : clock_(std::move(clock)) {
  if (database_name.empty() || fs::path(database_name).filename() != fs::path(database_name) ||
      database_name == "." || database_name == "..") {
    throw Error("Database name must be a filename within the workspace");
  }
  directory_ = resolved_path(directory);
  if (entry_exists(directory_ / PROTECTED_DATABASE)) {
    throw Error("This is a protected workspace; unlock it instead of opening it as plaintext");
  }
  // The folder and the archive hold personal data: owner-only whatever the umask, and a folder
  // made by an older build is made owner-only on opening.
  const bool new_folder = !entry_exists(directory_);
  create_private_folders(directory_);
  if (!new_folder) sweep_workspace(directory_);
  db_path_ = directory_ / database_name;
  Store store(db_path_, clock_);
  store.close();
  make_workspace_owner_only(directory_, db_path_);
}

// The file name is a digest of the contract id, so the id's characters can never shape the path,
// and one contract always maps to the same draft. A config without contract_id, or one that is no
// object, passes null to identifier instead of indexing a missing key.
fs::path Workspace::draft_path(const Json& config) const {
  const Json contract_id =
      config.is_object() && config.contains("contract_id") ? config["contract_id"] : Json(nullptr);
  return directory_ / CONTRACTS_FOLDER / draft_file_name(identifier(contract_id));
}

// Saving the same contract again writes to the same path, so a workspace keeps one current draft
// for each contract id. The text is canonical, so equal configurations give equal bytes.
std::string Workspace::save_draft(const Json& config) const {
  const fs::path path = draft_path(config);
  atomic_write(path, canonical(config));
  return path.string();
}

Json Workspace::drafts() const {
  const fs::path folder = directory_ / CONTRACTS_FOLDER;
  std::vector<fs::path> paths;
  if (fs::is_directory(folder)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= 5 && name.ends_with(".json") && entry.is_regular_file()) {
        paths.push_back(entry.path());
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  Json list = Json::array();
  for (const fs::path& path : paths) {
    Json config = load_json(read_document(path, MAX_CONTRACT_BYTES, "The contract draft"), false);
    if (!config.is_object()) {
      throw Error("Contract draft is not a JSON object: " + path.filename().string());
    }
    Json item = Json::object();
    item["path"] = path.string();
    item["contract_id"] = config.contains("contract_id") ? config["contract_id"] : Json(nullptr);
    item["config"] = std::move(config);
    list.push_back(std::move(item));
  }
  return list;
}

Json Workspace::calculate(const Json& config, const PathList& payroll,
                          const PathList& subcontractors) const try {
  // The run takes the very bytes written as the draft, never the file read back: another
  // process saving the same contract's draft meanwhile cannot swap its configuration in.
  const fs::path draft = draft_path(config);
  const std::string text = canonical(config);
  atomic_write(draft, text);
  // The report copy is cut out of the stored package text rather than written again, while the
  // run is stored; it appears once the run is committed.
  const fs::path reports = directory_ / REPORTS_FOLDER;
  RunResult run =
      calculate_run(text, draft.filename().string(), payroll, subcontractors, db_path_, clock_,
                    nullptr, [&reports](const std::string& run_id) { return reports / run_id; });
  return std::move(run.package);
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the run");
}

std::string Workspace::calculate_text(const Json& config, const PathList& payroll,
                                      const PathList& subcontractors, RunKeeps keeps) const {
  const fs::path draft = draft_path(config);
  const std::string text = canonical(config);
  atomic_write(draft, text);
  const fs::path reports = directory_ / REPORTS_FOLDER;
  return calculate_run(
             text, draft.filename().string(), payroll, subcontractors, db_path_, clock_, nullptr,
             [&reports](const std::string& run_id) { return reports / run_id; },
             keeps == RunKeeps::package ? RunKeeps::text : keeps)
      .package_text;
}

std::shared_ptr<StoredPackage> Workspace::calculate_stored(const Json& config,
                                                           const PathList& payroll,
                                                           const PathList& subcontractors) const {
  const fs::path draft = draft_path(config);
  const std::string text = canonical(config);
  atomic_write(draft, text);
  const fs::path reports = directory_ / REPORTS_FOLDER;
  return calculate_run(
             text, draft.filename().string(), payroll, subcontractors, db_path_, clock_, nullptr,
             [&reports](const std::string& run_id) { return reports / run_id; }, RunKeeps::stored)
      .stored;
}

Json Workspace::history(const std::optional<std::string>& contract_id) const {
  return run_history(db_path_, contract_id);
}

Json Workspace::trend(const std::string& contract_id) const {
  return run_trend(db_path_, contract_id);
}

Json Workspace::plan_basis(const std::string& run_id) const {
  return run_plan_basis(db_path_, run_id);
}

Json Workspace::package(const std::string& run_id) const {
  return archived_package(db_path_, run_id);
}

void Workspace::read_package_text(const std::string& run_id,
                                  const std::function<void(std::string_view)>& sink) const {
  read_archived_package_text(db_path_, run_id, sink);
}

std::string Workspace::package_text(const std::string& run_id) const {
  return archived_package_text(db_path_, run_id);
}

std::string Workspace::summary_text(const std::string& run_id) const {
  return archived_summary_text(db_path_, run_id);
}

Json Workspace::package_members(const std::string& run_id,
                                const std::vector<std::string>& names) const {
  return archived_members(db_path_, run_id, names);
}

Json Workspace::snapshot(const std::string& run_id) const {
  return archived_snapshot(db_path_, run_id);
}

Json Workspace::replay(const std::string& run_id) const {
  return corvalen::replay(db_path_, run_id);
}

std::string Workspace::replay_text(const std::string& run_id) const {
  return corvalen::replay_text(db_path_, run_id);
}

std::shared_ptr<StoredPackage> Workspace::replay_stored(const std::string& run_id) const {
  return corvalen::replay_stored(db_path_, run_id);
}

void Workspace::export_run(const std::string& run_id, const fs::path& destination) const {
  export_archived_package(db_path_, run_id, destination);
}

// Writes the package it is given without looking in the archive, unlike export_run, which takes
// the stored one by its run id.
void Workspace::write_package(const Json& package, const fs::path& destination) const {
  export_package(package, destination);
}

// record_submission commits in a transaction of its own, so close, which discards uncommitted
// changes, loses nothing.
void Workspace::record_submission(const std::string& run_id, const std::string& reference) const {
  Store store(db_path_, clock_);
  store.record_submission(run_id, reference);
  store.close();
}

std::optional<StaffingDraft> Workspace::staffing_draft(const std::string& report_key) const {
  Store store(db_path_, clock_);
  std::optional<StaffingDraft> draft = store.staffing_draft(report_key);
  store.close();
  return draft;
}

// The data goes through staffing_drafts::checked before the archive is opened. The returned tag is
// the one to pass as expected on the next save, which is how a save based on an outdated draft is
// noticed.
std::string Workspace::save_staffing_draft(const std::string& report_key, std::string_view data,
                                           const std::optional<std::string>& expected) const {
  staffing_drafts::checked(data);
  Store store(db_path_, clock_);
  std::string tag = store.save_staffing_draft(report_key, data, expected);
  store.close();
  return tag;
}

fs::path Workspace::backup(const fs::path& destination, const Secret* passphrase) const try {
  const fs::path target = destination_path(destination);
  if (is_within(target, directory_)) {
    throw Error("Choose a backup destination outside the active workspace");
  }
  if (passphrase != nullptr) {
    envelope::password_bytes(passphrase, true);
  }
  // A backup is as large as the workspace: nothing of it is held in memory, and only a
  // destination without the room for it refuses it (with the file system's own words).
  std::vector<std::pair<std::string, std::string>> drafts_members;
  for (const Json& draft : drafts()) {
    const fs::path path = draft["path"].get<std::string>();
    drafts_members.emplace_back(std::string(CONTRACTS_FOLDER) + "/" + path.filename().string(),
                                read_whole_file(path));
  }
  if (drafts_members.size() + 2 > MAX_BACKUP_MEMBERS) {
    throw Error("This workspace has more contract drafts than a backup can hold (at most " +
                std::to_string(MAX_BACKUP_MEMBERS - 2) + ")");
  }
  Json manifest = Json::object();
  manifest["format"] = BACKUP_FORMAT;
  manifest["created_at"] = clock_ ? clock_() : utc_now();
  manifest["files"] = Json::object();
  for (const auto& [name, data] : drafts_members) manifest["files"][name] = digest(data);
  create_private_folders(target.parent_path());

  // The archive and its envelope are made in an owner-only temporary folder beside the
  // destination; only the finished file is moved into place.
  StagingFolder scratch(target, "backup");
  fs::path finished = scratch.path() / "backup.zip";
  {
    // The ledger goes into the backup as its file stands while a read transaction holds it: the
    // archive keeps a rollback journal, so no writer can change the file until the archive is
    // written, and its bytes are one consistent database. An archive in another journal mode
    // is copied first.
    Connection source(db_path_, OpenMode::read_only);
    corvalen::Transaction reading(source);
    source.query_text("SELECT count(*) FROM sqlite_master");  // takes the shared lock
    fs::path ledger = db_path_;
    if (source.query_text("PRAGMA journal_mode") == "wal") {
      ledger = scratch.path() / LEDGER_MEMBER;
      copy_archive_file(db_path_, ledger);
    } else {
      staffing_drafts::validate(source);
    }
    manifest["files"][LEDGER_MEMBER] = file_digest(ledger);

    const zip::DosTime time = member_time();
    zip::Writer writer(finished);
    writer.add_file(LEDGER_MEMBER, ledger, zip::Compression::DeflateFast, time);
    for (const auto& [name, data] : drafts_members)
      writer.add(name, data, zip::Compression::DeflateFast, time);
    writer.add(MANIFEST_MEMBER, canonical(manifest), zip::Compression::Deflate, time);
    writer.finish();
    reading.rollback();
    source.close();
  }
  if (passphrase != nullptr) {
    const fs::path sealed = scratch.path() / "backup.sealed";
    envelope::encrypt_backup_file(finished, sealed, passphrase);
    fs::remove(finished);
    finished = sealed;
  }
  // Renamed over the destination's name: a link planted there is replaced, never followed. The
  // backup holds customer data: owner-only whatever the umask.
  make_owner_only(finished);
  sync_file(finished);
  std::error_code error;
  fs::rename(finished, target, error);
  if (error) throw Error(error.message() + ": " + target.string());
  sync_folder(target.parent_path());
  return target;
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the backup");
}

namespace {

// The refusal of a ZIP that declares more members, or a larger directory, than a backup can
// have: taken from its end records, before the directory is read.
void check_declared_directory(const fs::path& zip_path) {
  zip::DirectoryDeclared declared;
  try {
    declared = zip::declared_directory(zip_path);
  } catch (const Error&) {
    throw Error("Invalid or oversized backup");
  }
  if (declared.members > MAX_BACKUP_MEMBERS ||
      declared.directory_bytes > MAX_BACKUP_DIRECTORY_BYTES) {
    throw Error("Invalid or oversized backup");
  }
}

}  // namespace

Workspace Workspace::restore(const fs::path& archive, const fs::path& destination,
                             const Secret* passphrase, Clock clock) try {
  const fs::path target = destination_path(destination);
  if (entry_exists(target)) {
    throw Error("Restore requires a new, nonexistent workspace folder");
  }
  // Everything is read from files piece by piece: an envelope is opened beside the owner-only
  // staging folder, and each member is written there as it is inflated and hashed.
  StagingFolder staging(target);
  const bool sealed = envelope::is_encrypted_backup(archive);
  if (!sealed) check_declared_directory(archive);
  // An envelope is opened into a file no larger than itself: there must be room for it.
  if (sealed) require_free_space(staging.path(), file_size_of(archive), "Opening the backup");
  const fs::path opened = staging.scratch() / "backup.zip";
  fs::path zip_path = archive;
  if (sealed) {
    envelope::decrypt_backup_file(archive, opened, passphrase);
    zip_path = opened;
    check_declared_directory(zip_path);
  }

  std::optional<zip::Reader> reader;
  try {
    reader.emplace(zip::Reader::FromFile{zip_path});
  } catch (const Error& e) {
    // The reader refuses repeated member names itself; that is the backup's own refusal here.
    if (std::string_view(e.what()).starts_with("Archive holds the member ")) {
      throw Error("Invalid or oversized backup");
    }
    throw;
  }
  if (reader->find(MANIFEST_MEMBER) == nullptr ||
      reader->find(MANIFEST_MEMBER)->size > MAX_BACKUP_MANIFEST_BYTES) {
    throw Error("Invalid or oversized backup");
  }
  const zip::Member& manifest_member = *reader->find(MANIFEST_MEMBER);
  const Json manifest = load_json(reader->read(manifest_member, manifest_member.size), false);
  if (!manifest.is_object() || !manifest.contains("format") ||
      manifest["format"] != BACKUP_FORMAT) {
    throw Error("Unsupported backup format");
  }
  if (!manifest.contains("files") || !manifest["files"].is_object() ||
      !manifest["files"].contains(LEDGER_MEMBER)) {
    throw Error("Backup manifest does not match its contents");
  }
  const Json& files = manifest["files"];
  std::set<std::string> listed{MANIFEST_MEMBER};
  for (const auto& item : files.items()) listed.insert(item.key());
  std::set<std::string> present;
  for (const zip::Member& member : reader->members()) present.insert(member.name);
  if (listed != present) {
    throw Error("Backup manifest does not match its contents");
  }
  const std::string draft_prefix = std::string(CONTRACTS_FOLDER) + "/";
  for (const auto& item : files.items()) {
    const std::string& name = item.key();
    if (name == LEDGER_MEMBER) continue;
    if (!name.starts_with(draft_prefix) || !is_draft_file_name(name.substr(draft_prefix.size()))) {
      throw Error("Unexpected backup entry");
    }
    if (reader->find(name)->size > MAX_CONTRACT_BYTES) {
      throw Error("Invalid contract draft in backup");
    }
  }
  // What the members declare must fit where they are written, before any of them is.
  require_free_space(staging.path(), reader->declared_total(), "The restored workspace");
  for (const auto& item : files.items()) {
    const zip::Member& member = *reader->find(item.key());
    zip::MemberStream stream = reader->open(member);
    Sha256 hash;
    atomic_write_with(staging.path() / fs::path(item.key()), [&](const ByteSink& sink) {
      std::string piece(1 << 20, '\0');
      while (const std::size_t got = stream.read(piece.data(), piece.size())) {
        const std::string_view bytes(piece.data(), got);
        hash.update(bytes);
        sink(bytes);
      }
    });
    if (!item.value().is_string() || hash.hex() != item.value().get<std::string>()) {
      throw Error("Backup integrity check failed");
    }
  }
  for (const auto& item : files.items()) {
    const std::string& name = item.key();
    if (!name.starts_with(draft_prefix)) continue;
    const std::optional<std::string> text =
        read_file_within(staging.path() / fs::path(name), MAX_CONTRACT_BYTES);
    if (!text) throw Error("Invalid contract draft in backup");
    const Json config = load_json(*text, false);
    if (!config.is_object()) {
      throw Error("Invalid contract draft in backup");
    }
    const std::string id =
        identifier(config.contains("contract_id") ? config["contract_id"] : Json(nullptr));
    if (draft_prefix + draft_file_name(id) != name) {
      throw Error("Contract draft identity does not match its backup filename");
    }
  }
  reader.reset();
  std::error_code ignored;
  fs::remove(opened, ignored);
  check_restored_archive(staging.path() / LEDGER_MEMBER);
  {
    // Only the runs' stored texts are proven: the summary index is made again from them.
    Connection ledger(staging.path() / LEDGER_MEMBER, OpenMode::read_write);
    drop_run_summaries(ledger);
    ledger.close();
  }
  staging.commit("Restore requires a new, nonexistent workspace folder");
  return Workspace(target, DEFAULT_DATABASE_NAME, std::move(clock));
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the restored workspace");
}

// ---- opening by folder ----

std::shared_ptr<WorkspaceBase> open_workspace(const fs::path& folder,
                                              const PassphraseSource& passphrase,
                                              MissingFolder missing, Clock clock) try {
  if (missing == MissingFolder::Refuse && !fs::is_directory(folder)) {
    throw Error("Workspace folder does not exist: " + folder.string());
  }
  if (entry_exists(folder / PROTECTED_DATABASE)) {
    std::optional<Secret> secret = passphrase ? passphrase() : std::nullopt;
    if (!secret) return nullptr;
    return std::make_shared<ProtectedWorkspace>(folder, &*secret, std::move(clock));
  }
  return std::make_shared<Workspace>(folder, DEFAULT_DATABASE_NAME, std::move(clock));
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the workspace");
}

// Goes by the name alone and does not read the file. Only ASCII letters are folded, so
// "copy.CVVAULT" counts as protected, while "copy.cvvault.zip" does not, since its last extension
// is ".zip".
bool is_protected_backup(const fs::path& backup_file) {
  std::string extension = backup_file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".cvvault";
}

std::shared_ptr<WorkspaceBase> restore_workspace(const fs::path& backup_file,
                                                 const fs::path& destination,
                                                 const Secret* passphrase,
                                                 const Secret* new_passphrase, Clock clock) {
  // Derives the kind from the file name; a caller that already knows the kind uses the overload
  // below, where the name plays no part.
  const BackupKind kind =
      is_protected_backup(backup_file) ? BackupKind::Protected : BackupKind::Plain;
  return restore_workspace(backup_file, destination, kind, passphrase, new_passphrase,
                           std::move(clock));
}

std::shared_ptr<WorkspaceBase> restore_workspace(const fs::path& backup_file,
                                                 const fs::path& destination, BackupKind kind,
                                                 const Secret* passphrase,
                                                 const Secret* new_passphrase, Clock clock) {
  if (kind == BackupKind::Protected) {
    // A missing backup passphrase is an empty one, which the key rules refuse.
    const Secret absent;
    return std::make_shared<ProtectedWorkspace>(ProtectedWorkspace::restore(
        backup_file, destination, passphrase != nullptr ? *passphrase : absent, new_passphrase,
        std::move(clock)));
  }
  // A plain restore has nothing to apply a new passphrase to, so it is refused rather than
  // silently ignored, before any file is touched.
  if (new_passphrase != nullptr) {
    throw Error("A new passphrase applies only to a protected backup");
  }
  return std::make_shared<Workspace>(
      Workspace::restore(backup_file, destination, passphrase, std::move(clock)));
}

std::shared_ptr<WorkspaceBase> create_protected_workspace(const fs::path& destination,
                                                          const Secret& passphrase, Clock clock) {
  return std::make_shared<ProtectedWorkspace>(
      ProtectedWorkspace::create(destination, passphrase, std::move(clock)));
}

std::shared_ptr<WorkspaceBase> migrate_workspace(const fs::path& folder,
                                                 const fs::path& destination,
                                                 const Secret& passphrase, Clock clock) {
  // Tested here because opening a Workspace creates a missing folder; a mistyped source would
  // otherwise migrate as a new, empty workspace.
  if (!fs::is_directory(folder)) {
    throw Error("Workspace folder does not exist: " + folder.string());
  }
  // Opening the source as a plain workspace also refuses one that is already protected. The clock
  // is copied here because the migration below takes it by move.
  const Workspace legacy(folder, DEFAULT_DATABASE_NAME, clock);
  return std::make_shared<ProtectedWorkspace>(
      ProtectedWorkspace::migrate(legacy, destination, passphrase, std::move(clock)));
}

}  // namespace corvalen
