// The calculation service: archives a run's exact inputs, freezes them into a snapshot, builds and
// stores the report package in one transaction; exports packages and replays archived runs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "io/files.h"
#include "storage/secret.h"
#include "storage/store.h"

namespace corvalen {

using PathList = std::vector<std::filesystem::path>;
using OptionalPath = std::optional<std::filesystem::path>;

// What a calculated run hands back: its package, or the package's canonical text as stored (the
// package is then never built).
// `summary` hands back the canonical text of the package's compliance summary alone.
// `stored` hands back the stored package (RunResult::stored), to be read in pieces.
enum class RunKeeps { package, text, summary, stored };

// The stored package text of a run, read in pieces from its archive, which stays open for it: a
// text of hundreds of megabytes handed on (printed) without ever being held whole.
class StoredPackage {
 public:
  StoredPackage(std::unique_ptr<Store> store, std::string run_id);
  ~StoredPackage();
  StoredPackage(const StoredPackage&) = delete;
  StoredPackage& operator=(const StoredPackage&) = delete;

  const std::string& run_id() const { return run_id_; }
  // Hands the text to `sink` in pieces of a few megabytes, in order. The run's text is found
  // before the first piece: a missing one fails before anything is handed on.
  void write(const ByteSink& sink) const;

 private:
  std::unique_ptr<Store> store_;
  std::string run_id_;
};

// Reads the configuration file and calls run_bytes with its bytes and its file name.
Json run(const std::filesystem::path& contract, const PathList& payroll,
         const PathList& subcontractors, const std::filesystem::path& db_path,
         const OptionalPath& output = std::nullopt, const Clock& clock = {},
         const Secret* archive_passphrase = nullptr);

// One whole calculation, stored in one transaction; returns the package. Exports into `output`
// after the commit when given.
Json run_bytes(std::string_view config_data, const std::string& config_name,
               const PathList& payroll, const PathList& subcontractors,
               const std::filesystem::path& db_path, const OptionalPath& output = std::nullopt,
               const Clock& clock = {}, const Secret* archive_passphrase = nullptr);

struct RunResult {
  Json package;              // null when the text was asked for
  std::string package_text;  // empty when the package was asked for; the summary's text when
                             // that was asked for
  std::shared_ptr<StoredPackage> stored;  // with RunKeeps::stored only
};

// Where a run's package is exported, chosen from its run identifier.
using ExportFolder = std::function<std::filesystem::path(const std::string& run_id)>;

// run_bytes, handing back what `keeps` names, with the export folder chosen from the run
// identifier (none when `export_to` is empty). The export's files are written while the run is
// stored and appear only after its commit; a failed export leaves the run archived.
RunResult calculate_run(std::string_view config_data, const std::string& config_name,
                        const PathList& payroll, const PathList& subcontractors,
                        const std::filesystem::path& db_path, const Clock& clock = {},
                        const Secret* archive_passphrase = nullptr,
                        const ExportFolder& export_to = {}, RunKeeps keeps = RunKeeps::package);

// run, giving the package's stored canonical text instead of the package (or its compliance
// summary's alone, with RunKeeps::summary).
std::string run_text(const std::filesystem::path& contract, const PathList& payroll,
                     const PathList& subcontractors, const std::filesystem::path& db_path,
                     const OptionalPath& output = std::nullopt, const Clock& clock = {},
                     const Secret* archive_passphrase = nullptr, RunKeeps keeps = RunKeeps::text);

// run, handing back the stored package to be read in pieces (the package is never built, nor its
// text held whole).
std::shared_ptr<StoredPackage> run_stored(const std::filesystem::path& contract,
                                          const PathList& payroll, const PathList& subcontractors,
                                          const std::filesystem::path& db_path,
                                          const OptionalPath& output = std::nullopt,
                                          const Clock& clock = {},
                                          const Secret* archive_passphrase = nullptr);

// Writes the package folder: one canonical JSON file per member, then "manifest.json".
void export_package(const Json& package, const std::filesystem::path& output);

// The manifest's digests of a package's member files ("{member}.json" to its SHA-256), cut out of
// its canonical text; null when the text is not laid out as the package's canonical text.
Json member_digests(const Json& package, std::string_view package_text);

// export_package when the package's canonical text is already at hand: the member files are cut
// out of it instead of being written again. `digests`, when it is member_digests of the same
// package and text, saves hashing the members again.
void export_package_text(const Json& package, std::string_view package_text,
                         const std::filesystem::path& output, const Json& digests = Json());

// export_package_text in two steps: the constructor writes and syncs every file under a
// temporary name in `output` (made with its missing ancestors), and publish() puts them in place,
// the manifest last. An export never published leaves nothing behind: its files go, and so do
// the folders it made while they are empty.
class PreparedExport {
 public:
  PreparedExport(const Json& package, std::string_view package_text,
                 const std::filesystem::path& output, const Json& digests = Json());
  // The same from a run's stored package text, read in pieces: each member file is cut from the
  // text as it is read, never from a parsed package. With `summary_text`, the canonical text of
  // the compliance summary is kept there too.
  PreparedExport(std::unique_ptr<CellReader> package_text, const std::filesystem::path& output,
                 std::string* summary_text = nullptr);
  // The same from a package text read through `read` (see TextLines::Read).
  PreparedExport(const std::function<std::size_t(std::size_t offset, std::size_t length,
                                                 std::string& out)>& read,
                 const std::filesystem::path& output, std::string* summary_text = nullptr);
  ~PreparedExport();
  PreparedExport(PreparedExport&&) noexcept = default;
  PreparedExport& operator=(PreparedExport&&) = delete;

  void publish();

 private:
  void make_folders(const std::filesystem::path& output);
  void remove_made_folders() noexcept;

  std::filesystem::path output_;
  std::vector<PendingFile> files_;
  std::string manifest_text_;
  std::vector<std::filesystem::path> made_folders_;  // innermost first
  bool published_ = false;
};

// Recalculates an archived run, proves it byte-identical and returns it (exported when asked).
Json replay(const std::filesystem::path& db_path, const std::string& run_id,
            const OptionalPath& output = std::nullopt, const Secret* archive_passphrase = nullptr);

// replay, giving the stored canonical text that the recalculation was proven equal to; no package
// tree is built.
std::string replay_text(const std::filesystem::path& db_path, const std::string& run_id,
                        const OptionalPath& output = std::nullopt,
                        const Secret* archive_passphrase = nullptr);

// replay, handing back the stored package it was proven equal to, to be read in pieces.
std::shared_ptr<StoredPackage> replay_stored(const std::filesystem::path& db_path,
                                             const std::string& run_id,
                                             const OptionalPath& output = std::nullopt,
                                             const Secret* archive_passphrase = nullptr);

// The stored package of a run, exported unchanged into `output` when given.
Json archived_package(const std::filesystem::path& db_path, const std::string& run_id,
                      const OptionalPath& output = std::nullopt,
                      const Secret* archive_passphrase = nullptr);

// Exports the stored package of a run into `output`, its member files cut from the stored text
// read in pieces; returns the canonical text of its compliance summary.
std::string export_archived_package(const std::filesystem::path& db_path, const std::string& run_id,
                                    const std::filesystem::path& output,
                                    const Secret* archive_passphrase = nullptr);

// The canonical text of a stored package's compliance summary, read from the start of the stored
// text only.
std::string archived_summary_text(const std::filesystem::path& db_path, const std::string& run_id,
                                  const Secret* archive_passphrase = nullptr);

// The members named `names` of a run's stored package, each parsed from its own text cut out of
// the stored text read in pieces; every other member is passed over unread, so that a view of a
// run (its summary, its exceptions, the lines a window shows) never needs the package tree.
// Members the package lacks are left out.
Json archived_members(const std::filesystem::path& db_path, const std::string& run_id,
                      const std::vector<std::string>& names,
                      const Secret* archive_passphrase = nullptr);

// The canonical text of the compliance summary within a package's canonical text.
std::string summary_text_of(std::string_view package_text);

// The stored canonical text of a run's package.
std::string archived_package_text(const std::filesystem::path& db_path, const std::string& run_id,
                                  const Secret* archive_passphrase = nullptr);

// The stored package text of a run handed to `sink` in pieces, never held whole. A database file
// that does not exist is refused rather than created empty.
void read_archived_package_text(const std::filesystem::path& db_path, const std::string& run_id,
                                const ByteSink& sink, const Secret* archive_passphrase = nullptr);

// The run history of an archive database, as a workspace lists it (newest first); only the
// runs of `contract_id` when given. A database file that does not exist is refused rather than
// created empty.
Json archived_history(const std::filesystem::path& db_path,
                      const std::optional<std::string>& contract_id = std::nullopt,
                      const Secret* archive_passphrase = nullptr);

// The stored snapshot of a run.
Json archived_snapshot(const std::filesystem::path& db_path, const std::string& run_id,
                       const Secret* archive_passphrase = nullptr);

}  // namespace corvalen
