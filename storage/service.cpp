// The calculation service: one run archived and stored in one transaction, package export and
// replay of archived runs against this build.
#include "storage/service.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/errors.h"
#include "core/json_access.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/records.h"
#include "engine/evaluate.h"
#include "engine/source.h"
#include "io/files.h"
#include "io/sha256.h"
#include "storage/fingerprint.h"
#include "storage/package_text.h"
#include "storage/runtime.h"
#include "storage/workspace.h"

namespace fs = std::filesystem;

namespace corvalen {

namespace {

constexpr const char* KINDS[] = {"payroll", "subcontractors"};

Json exception(const char* code, State state, const std::string& message) {
  return ExceptionRecord(code, state, message).to_dict();
}

const std::string& text_of(const Json& object, const char* key) {
  static const std::string empty;
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_string() ? value->get_ref<const std::string&>() : empty;
}

// Sources and imports are ordered by kind, then file_id, so the order of picking does not matter.
void sort_entries(Json& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const std::string& kind_a = text_of(a, "kind");
    const std::string& kind_b = text_of(b, "kind");
    if (kind_a != kind_b) return kind_a < kind_b;
    return text_of(a, "file_id") < text_of(b, "file_id");
  });
}

// Whether a stored snapshot text, without its run_id member, digests to the run identifier. Equal
// digests mean it is the very canonical text the identifier was taken of, so the snapshot need
// not be written again to check it. The member sorts after "imports", the large one: near the end.
bool text_digests_to(std::string_view text, const std::string& run_id) {
  const std::string line = "\n  \"run_id\": \"" + run_id + "\",\n";
  const std::size_t at = text.rfind(line);
  if (at == std::string_view::npos) return false;
  Sha256 sha;
  sha.update(text.substr(0, at + 1));
  sha.update(text.substr(at + line.size()));
  return sha.hex() == run_id;
}

// The manifest's run identifier, checked before anything is written.
const Json& package_run_id(const Json& package) {
  if (!package.is_object()) throw Error("A report package must be an object");
  const auto summary = package.find("compliance_summary");
  if (summary == package.end() || !summary->is_object() || !summary->contains("run_id")) {
    throw Error("Report package has no run identifier");
  }
  return (*summary)["run_id"];
}

// Member names become file names: only plain names are allowed.
void check_member_name(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (!plain) throw Error("Report package member names must be plain file names");
}

// The one export folder of a run given `output`, whatever its identifier; none without one.
ExportFolder export_into(const OptionalPath& output) {
  if (!output) return {};
  return [folder = *output](const std::string&) { return folder; };
}

}  // namespace

Json run(const fs::path& contract, const PathList& payroll, const PathList& subcontractors,
         const fs::path& db_path, const OptionalPath& output, const Clock& clock,
         const Secret* archive_passphrase) {
  const std::string bytes = read_document(contract, MAX_CONTRACT_BYTES, "The contract file");
  return calculate_run(bytes, contract.filename().string(), payroll, subcontractors, db_path, clock,
                       archive_passphrase, export_into(output))
      .package;
}

std::string run_text(const fs::path& contract, const PathList& payroll,
                     const PathList& subcontractors, const fs::path& db_path,
                     const OptionalPath& output, const Clock& clock,
                     const Secret* archive_passphrase, RunKeeps keeps) {
  const std::string bytes = read_document(contract, MAX_CONTRACT_BYTES, "The contract file");
  return calculate_run(bytes, contract.filename().string(), payroll, subcontractors, db_path, clock,
                       archive_passphrase, export_into(output),
                       keeps == RunKeeps::package ? RunKeeps::text : keeps)
      .package_text;
}

std::shared_ptr<StoredPackage> run_stored(const fs::path& contract, const PathList& payroll,
                                          const PathList& subcontractors, const fs::path& db_path,
                                          const OptionalPath& output, const Clock& clock,
                                          const Secret* archive_passphrase) {
  const std::string bytes = read_document(contract, MAX_CONTRACT_BYTES, "The contract file");
  return calculate_run(bytes, contract.filename().string(), payroll, subcontractors, db_path, clock,
                       archive_passphrase, export_into(output), RunKeeps::stored)
      .stored;
}

StoredPackage::StoredPackage(std::unique_ptr<Store> store, std::string run_id)
    : store_(std::move(store)), run_id_(std::move(run_id)) {}

StoredPackage::~StoredPackage() = default;

void StoredPackage::write(const ByteSink& sink) const {
  // The next piece is read while the sink takes the last.
  const std::unique_ptr<CellReader> cell = store_->run_reader(run_id_, "package");
  SinkThread handoff(sink);
  constexpr std::size_t PIECE = std::size_t{4} << 20;
  std::string piece;
  for (std::size_t at = 0; at < cell->size();) {
    piece.clear();
    const std::size_t got = cell->read(at, PIECE, piece);
    if (got == 0) break;
    handoff.give(piece);
    at += got;
  }
  handoff.finish();
}

namespace {

// One source file as it was read, before the archive is touched.
struct ReadSource {
  const char* kind = "";
  std::string name;
  // The SOURCE_UNREADABLE message when the file could not be read or is over the limit.
  std::optional<std::string> failure;
  // The same bytes were given before for this kind: they count once.
  bool repeated = false;
  std::string bytes;
  std::string file_id;
  // The clock's answer for archiving it, taken once per run.
  std::string now;
};

// What a run takes from its inputs alone: the configuration, its findings and every source's
// bytes and digest, kind by kind in the caller's order.
struct RunInputs {
  std::string_view config_data;
  std::string config_name;
  std::string config_file_id;
  std::string config_now;
  Json config = Json::object();
  Json config_exceptions = Json::array();
  std::string contract_id;
  bool kind_given[2] = {false, false};
  std::vector<ReadSource> sources;
};

// What a run takes from the archive: the import times of its files (the first import's time for
// a file stored before), the identity conflict of its configuration and the contract's
// identities once the configuration is recorded. The snapshot is made of these and the inputs.
struct ArchiveView {
  std::string config_imported_at;
  std::optional<std::string> conflict;
  std::string identities_text;
  Json identities;
  std::vector<std::string> imported_at;  // one per source; empty for a failed or repeated one

  bool same_as(const ArchiveView& other) const {
    return config_imported_at == other.config_imported_at && conflict == other.conflict &&
           identities_text == other.identities_text && imported_at == other.imported_at;
  }
};

// A run evaluated: the texts to store and the package to hand back.
struct Evaluated {
  std::string run_id;
  Json run_columns;
  // The package before its large lists are built, and the snapshot it is made from (held at a
  // fixed place for as long as the draft needs it).
  std::unique_ptr<Json> snapshot;
  std::optional<PackageDraft> draft;
  // The rows of each import read, in the snapshot and in their compact form. While the run is
  // stored nothing reads the snapshot's rows: their contents are dropped then and made again
  // from the compact rows for the package. Each row keeps its place, which is where the draft
  // finds it.
  struct HeldRows {
    Json::array_t* rows;  // in the snapshot
    SourceRows compact;
    // What the rows were read from, to read them again from the bytes the archive holds.
    std::string name;
    Json profile;
    std::string kind;
    std::string file_id;
  };
  std::vector<HeldRows> held;
  bool rows_dropped = false;

  // Drops the snapshot's rows and their compact form: while SQLite makes its record of the run's
  // row, the run holds neither.
  void drop_rows() {
    for (HeldRows& h : held) {
      parallel_for(h.rows->size(), [&h](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) (*h.rows)[r] = Json();
      });
      h.compact = SourceRows();
    }
    rows_dropped = true;
    // Their pages are given back before the store makes its copy of the texts.
    return_freed_memory();
  }

  // The rows dropped by drop_rows, read again from the same bytes, which `bytes_of(file_id)`
  // gives (side by side; a reading is a pure function of its bytes and profile), and made from
  // their compact form.
  void restore_rows(const std::function<std::string(const std::string&)>& bytes_of) {
    if (!rows_dropped) return;
    std::vector<std::string> bytes;
    for (const HeldRows& h : held) bytes.push_back(bytes_of(h.file_id));
    const auto read_again = [&bytes, this](std::size_t k) {
      HeldRows& h = held[k];
      // The rows were counted when first read: this reading reports nothing.
      ProgressScope quiet([](std::string_view, std::uint64_t) {});
      h.compact = read_source_rows(h.name, bytes[k], h.profile, h.kind, h.file_id);
      release(bytes[k]);
      if (h.compact.size() != h.rows->size()) throw Error("Source rows changed while stored");
      parallel_for(h.rows->size(), [&h](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) (*h.rows)[r] = h.compact.row(r);
      });
      h.compact = SourceRows();
    };
    std::vector<std::future<void>> tasks;
    for (std::size_t k = 1; k < held.size(); ++k) {
      tasks.push_back(start_task([&read_again, k] { read_again(k); }));
    }
    std::exception_ptr failure;
    try {
      if (!held.empty()) read_again(0);
    } catch (...) {
      failure = std::current_exception();
    }
    for (auto& task : tasks) {
      try {
        task.get();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    rows_dropped = false;
  }

  // The package, built once the run is stored (the stored snapshot text is not needed any more);
  // the snapshot goes with the draft, its rows' members taken over by the package.
  Json take_package() {
    if (rows_dropped) throw Error("The run's rows were not read again");
    for (HeldRows& h : held) h.compact = SourceRows();
    Json package = std::move(*draft).build(snapshot.get());
    discard();
    return package;
  }

  // The draft and the snapshot, dropped (the snapshot's large lists freed on a few threads).
  void discard() {
    draft.reset();
    if (snapshot) release(*snapshot);
    snapshot.reset();
    held.clear();
  }
};

RunInputs read_inputs(std::string_view config_data, const std::string& config_name,
                      const PathList& payroll, const PathList& subcontractors) {
  RunInputs in;
  in.config_data = config_data;
  in.config_name = config_name;
  // Parse and validate; an unreadable configuration becomes one exception.
  try {
    Json parsed = load_json(config_data, false);
    Json found = validate_config(parsed);
    if (parsed.is_object()) in.config = std::move(parsed);
    in.config_exceptions = std::move(found);
  } catch (const Error& error) {
    in.config = Json::object();
    in.config_exceptions = Json::array();
    in.config_exceptions.push_back(exception("CONFIGURATION", State::MISSING_INPUT, error.what()));
  }
  in.contract_id = text_of(in.config, "contract_id");
  in.config_file_id = digest(config_data);

  for (int k = 0; k < 2; ++k) {
    const char* kind = KINDS[k];
    const PathList& paths = k == 0 ? payroll : subcontractors;
    in.kind_given[k] = !paths.empty();
    std::set<std::string> taken;
    for (const fs::path& path : paths) {
      ReadSource source;
      source.kind = kind;
      source.name = path.filename().string();
      try {
        // A source over the importers' limit is never read whole: the archive holds sources up
        // to that limit only, and any larger file, whatever its size, is refused like one byte
        // over it.
        std::optional<std::string> within = read_file_within(path, MAX_BYTES);
        if (!within) {
          source.failure = "Cannot read " + std::string(kind) +
                           " source: Source exceeds the 30 MB Phase 1 limit";
        } else {
          source.bytes = std::move(*within);
        }
      } catch (const FileError& error) {
        source.failure = "Cannot read " + std::string(kind) + " source: " + error.description();
      }
      if (!source.failure) {
        source.file_id = digest(source.bytes);
        source.repeated = !taken.insert(source.file_id).second;
        if (source.repeated) release(source.bytes);
      }
      in.sources.push_back(std::move(source));
    }
  }
  return in;
}

bool archived(const ReadSource& source) { return !source.failure && !source.repeated; }

// Asks the clock for every file's import time, in the order the files are archived: the
// configuration first, then the sources.
void take_import_times(RunInputs& in, const Clock& clock) {
  in.config_now = clock();
  for (ReadSource& source : in.sources) {
    if (archived(source)) source.now = clock();
  }
}

// The archive's side of the run inside the caller's transaction. With `write`, the files and the
// configuration are recorded; without, the configuration is recorded only to read the
// identities it leads to (the caller rolls back), and the files are looked up.
ArchiveView archive_view(Store& store, const RunInputs& in, bool write) {
  ArchiveView view;
  // Without writes, a file given twice in one run (the configuration as a source, or one file
  // for both kinds) keeps the time of its first archiving, as it would when it is stored.
  std::map<std::string, std::string> seen;
  const auto time_of = [&](std::string_view bytes, const std::string& file_id,
                           const std::string& now) -> std::string {
    if (write) return store.archive(bytes, file_id, now)["imported_at"].get<std::string>();
    if (const auto it = seen.find(file_id); it != seen.end()) return it->second;
    std::string time = store.imported_at(file_id).value_or(now);
    seen.emplace(file_id, time);
    return time;
  };
  view.config_imported_at = time_of(in.config_data, in.config_file_id, in.config_now);
  if (in.config_exceptions.empty()) view.conflict = store.configure_unless_conflict(in.config);
  view.identities = store.identity_snapshot(in.contract_id);
  view.identities_text = canonical(view.identities);
  for (const ReadSource& source : in.sources) {
    view.imported_at.push_back(archived(source) ? time_of(source.bytes, source.file_id, source.now)
                                                : std::string());
  }
  return view;
}

// One source to read and, once read, its rows or its import failure.
struct SourceRead {
  std::string_view name;
  std::string_view bytes;
  const Json* profile = nullptr;
  std::string_view kind;
  std::string_view file_id;
  // Whether its rows are wanted in their JSON form, compact, or both.
  bool as_json = true;
  bool keep_compact = false;
  SourceRows compact;
  Json rows;
  std::optional<std::string> error;
  std::uint64_t rows_read = 0;  // the progress rows its reading counted
  std::exception_ptr failure;   // anything else its reading threw
};

void read_one(SourceRead& source) {
  try {
    source.compact =
        read_source_rows(source.name, source.bytes, *source.profile, source.kind, source.file_id);
    if (source.as_json) {
      source.rows = source.compact.json();
      if (!source.keep_compact) source.compact = SourceRows();
    }
  } catch (const ImportFailure& failure) {
    source.error = failure.what();
  }
}

// Reads the sources side by side, with outcomes as if they were read one after the other: `take`
// is called with each source's index in order on the calling thread, after its phase ("Reading
// {name}") and rows were reported and once what its reading threw other than an import failure
// was passed on instead. The first source is read on the calling thread, its progress reported as
// it goes; the others on threads of their own, their progress reported when their turn comes.
void read_sources(std::vector<SourceRead>& sources, const std::function<void(std::size_t)>& take) {
  if (sources.empty()) return;
  progress_phase("Reading " + std::string(sources[0].name));
  if (sources.size() == 1) {
    read_one(sources[0]);
    take(0);
    return;
  }
  const auto read_counting = [](SourceRead& source) {
    try {
      // A sink of this thread only, to count the rows the reading reports.
      ProgressScope scope(
          [&source](std::string_view, std::uint64_t rows) { source.rows_read = rows; });
      read_one(source);
      progress_phase("");
    } catch (...) {
      source.failure = std::current_exception();
    }
  };
  std::vector<std::future<void>> tasks;
  for (std::size_t k = 1; k < sources.size(); ++k) {
    tasks.push_back(start_task([&read_counting, &sources, k] { read_counting(sources[k]); }));
  }
  try {
    read_one(sources[0]);
  } catch (...) {
    sources[0].failure = std::current_exception();
  }
  for (auto& task : tasks) task.get();
  for (std::size_t k = 0; k < sources.size(); ++k) {
    if (k > 0) progress_phase("Reading " + std::string(sources[k].name));
    for (std::uint64_t row = 0; row < sources[k].rows_read; ++row) progress_row();
    if (sources[k].failure) std::rethrow_exception(sources[k].failure);
    take(k);
  }
}

// The snapshot of the inputs as the archive holds them, its run identifier and the package built
// from it, with their canonical texts.
Evaluated evaluate(const RunInputs& in, const ArchiveView& view) {
  Json exceptions = in.config_exceptions;
  if (view.conflict) {
    exceptions.push_back(exception("IDENTITY_CONFLICT", State::CONFLICT, *view.conflict));
  }
  Json sources = Json::array();
  Json imports = Json::array();
  {
    Json entry = Json::object();
    entry["name"] = in.config_name;
    entry["kind"] = "contract";
    entry["file_id"] = in.config_file_id;
    entry["imported_at"] = view.config_imported_at;
    sources.push_back(std::move(entry));
  }

  // Sources, kind by kind, in the caller's order. Once anything is amiss, later sources are
  // archived but not read. Which sources are read is known before any is read, so they are read
  // side by side, and their outcomes are taken in the caller's order.
  struct Entry {
    std::size_t source;
    Json profile;
    bool read;
  };
  std::vector<Entry> entries;
  std::size_t at = 0;
  for (int k = 0; k < 2; ++k) {
    const char* kind = KINDS[k];
    if (!in.kind_given[k]) {
      exceptions.push_back(exception("SOURCE_REQUIRED", State::MISSING_INPUT,
                                     std::string(kind) + " source required"));
    }
    for (; at < in.sources.size() && std::string_view(in.sources[at].kind) == kind; ++at) {
      const ReadSource& read = in.sources[at];
      Json profile = Json::object();
      if (exceptions.empty()) {
        const auto profiles = in.config.find("import_profiles");
        if (profiles != in.config.end() && profiles->is_object()) {
          const auto it = profiles->find(kind);
          if (it != profiles->end()) profile = *it;
        }
      }
      if (read.failure) {
        exceptions.push_back(exception("SOURCE_UNREADABLE", State::MISSING_INPUT, *read.failure));
        continue;
      }
      if (read.repeated) continue;
      Json source = Json::object();
      source["name"] = read.name;
      source["kind"] = kind;
      source["file_id"] = read.file_id;
      source["imported_at"] = view.imported_at[at];
      sources.push_back(std::move(source));
      entries.push_back(Entry{at, std::move(profile), exceptions.empty()});
    }
  }

  std::vector<SourceRead> reads;
  for (const Entry& entry : entries) {
    if (!entry.read) continue;
    const ReadSource& read = in.sources[entry.source];
    SourceRead& source = reads.emplace_back();
    source.name = read.name;
    source.bytes = read.bytes;
    source.profile = &entry.profile;
    source.kind = read.kind;
    source.file_id = read.file_id;
    source.keep_compact = true;
  }
  read_sources(reads, [](std::size_t) {});
  Evaluated result;
  std::size_t next_read = 0;
  for (Entry& entry : entries) {
    const ReadSource& read = in.sources[entry.source];
    Json import = Json::object();
    import["kind"] = read.kind;
    import["file_id"] = read.file_id;
    import["profile"] = Json::object();
    import["rows"] = Json::array();
    if (entry.read) {
      SourceRead& done = reads[next_read++];
      if (done.error) {
        import["error"] = std::move(*done.error);
      } else {
        import["rows"] = std::move(done.rows);
        // The array stays where it is as the import is moved into the snapshot.
        result.held.push_back({import["rows"].get_ptr<Json::array_t*>(), std::move(done.compact),
                               read.name, entry.profile, read.kind, read.file_id});
      }
    }
    import["profile"] = std::move(entry.profile);
    imports.push_back(std::move(import));
  }

  // Stable order whatever the picking order.
  sort_entries(sources);
  sort_entries(imports);

  // The snapshot; its digest without run_id is the run identifier.
  result.run_columns = Json::object();
  for (const char* key : {"contract_id", "reporting_month"}) {
    const Json* value = find_member(in.config, key);
    if (value != nullptr && value->is_string()) result.run_columns[key] = *value;
  }
  Json snapshot = Json::object();
  // An object's members live in one vector whose elements are copied, not moved, when it grows
  // (their keys are const): room for every member up front keeps the large ones from being copied.
  snapshot.get_ref<Json::object_t&>().reserve(9);
  snapshot["config"] = in.config;
  snapshot["config_file_id"] = in.config_file_id;
  snapshot["configuration_exceptions"] = std::move(exceptions);
  snapshot["identities"] = view.identities;
  snapshot["imports"] = std::move(imports);
  snapshot["sources"] = std::move(sources);
  snapshot["engine_fingerprint"] = engine_fingerprint();
  snapshot["runtime"] = runtime_description();
  {
    // Digested as it is written, in pieces: the text itself is made again when it is stored.
    Sha256 sha;
    canonical_pieces(
        snapshot, {}, [](std::size_t) {}, [&sha](std::string_view piece) { sha.update(piece); });
    result.run_id = sha.hex();
  }
  snapshot["run_id"] = result.run_id;

  // The package, from the snapshot alone.
  progress_phase("Calculating");
  // Its text is written from the evaluation directly; the package itself is built only after the
  // run is stored, so that it is never held together with the stored texts.
  result.snapshot = std::make_unique<Json>(std::move(snapshot));
  result.draft.emplace(*result.snapshot);
  return result;
}

// The canonical text of the compliance summary of a stored package text, read from its start.
std::string summary_text_in(TextLines& lines) {
  MemberCutter cutter(lines);
  while (const std::optional<std::string> key = cutter.next_key()) {
    if (*key != "compliance_summary") continue;
    std::string summary;
    cutter.write([&summary](std::string_view piece) { summary.append(piece); });
    return summary;
  }
  throw Error("Report package has no compliance summary");
}

std::string stored_summary_text(const CellReader& cell) {
  TextLines lines([&cell](std::size_t offset, std::size_t length, std::string& out) {
    return cell.read(offset, length, out);
  });
  return summary_text_in(lines);
}

// Stores the run's row and writes its two texts into it in pieces: both are measured first, the
// row is inserted with TEXT values of those lengths, and the texts are written into them as they
// are made, so that neither text is ever held whole. While SQLite makes its record of the new row
// the snapshot's rows are not held either: they are made again from their compact form. A text
// that comes out longer or shorter than it was measured fails the run (the caller's transaction
// then leaves no row).
// A package folder prepared on a thread of its own from the package text as it is stored, piece
// by piece, so that cutting, hashing, writing and syncing its members overlap the making of the
// text instead of following it. The pieces are copied into a short queue; the making waits while
// the queue is full. Abandoned unfinished, it leaves nothing behind.
class ExportAlongside {
 public:
  explicit ExportAlongside(fs::path folder) {
    thread_ = std::thread([this, folder = std::move(folder)] {
      try {
        PreparedExport made(
            [this](std::size_t, std::size_t length, std::string& out) { return take(length, out); },
            folder);
        std::lock_guard<std::mutex> lock(mutex_);
        prepared_.emplace(std::move(made));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
      }
      changed_.notify_all();
    });
  }
  ~ExportAlongside() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ExportAlongside(const ExportAlongside&) = delete;
  ExportAlongside& operator=(const ExportAlongside&) = delete;

  // The next piece of the text; dropped once the export has stopped (it failed).
  void feed(std::string_view piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || queue_.size() < QUEUED; });
    if (stopped_) return;
    queue_.emplace_back(piece);
    changed_.notify_all();
  }

  // The export prepared from the whole text fed; throws what preparing it threw.
  PreparedExport finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*prepared_);
  }

 private:
  static constexpr std::size_t QUEUED = 4;

  // Up to `length` bytes of the text fed, appended to `out`; 0 at its end.
  std::size_t take(std::size_t length, std::string& out) {
    if (at_ == current_.size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return abandoned_ || ended_ || !queue_.empty(); });
      if (abandoned_) throw Error("The export was abandoned with its run");
      if (queue_.empty()) return 0;
      current_ = std::move(queue_.front());
      queue_.pop_front();
      at_ = 0;
      lock.unlock();
      changed_.notify_all();
    }
    const std::size_t n = std::min(length, current_.size() - at_);
    out.append(current_, at_, n);
    at_ += n;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool ended_ = false;      // the whole text was fed
  bool abandoned_ = false;  // the run failed: the export stops
  bool stopped_ = false;    // the export's thread is done
  std::optional<PreparedExport> prepared_;
  std::exception_ptr failure_;
  std::string current_;  // the piece being taken, on the export's thread
  std::size_t at_ = 0;
  std::thread thread_;
};

// With `alongside`, the package text is also handed to it as it is written (when the row is
// new: an existing row's text is exported from the archive); answers whether it was.
bool store_run_texts(Store& store, Evaluated& done, ExportAlongside* alongside = nullptr) {
  std::optional<std::int64_t> row;
  std::unique_ptr<CellWriter> snapshot_cell;
  std::unique_ptr<CellWriter> package_cell;
  done.draft->canonical_pieces(
      [&](std::size_t package_length) {
        canonical_pieces(
            *done.snapshot, {},
            [&](std::size_t snapshot_length) {
              done.drop_rows();
              row = store.insert_run_row(done.run_id, done.run_columns, snapshot_length,
                                         package_length);
              // The rows are read again only from bytes that are the sources' own: an archive
              // holding other bytes under a source's identifier fails the run.
              done.restore_rows([&store](const std::string& file_id) {
                std::optional<std::string> data = store.file_data(file_id);
                if (!data || digest(std::string_view(*data)) != file_id)
                  throw Error("Archived source integrity check failed");
                return std::move(*data);
              });
              if (row) snapshot_cell = store.run_writer(*row, "snapshot");
            },
            [&](std::string_view piece) {
              if (snapshot_cell) snapshot_cell->write(piece);
            });
        if (snapshot_cell) snapshot_cell->finish();
        if (row) package_cell = store.run_writer(*row, "package");
      },
      [&](std::string_view piece) {
        if (package_cell) package_cell->write(piece);
        if (package_cell && alongside != nullptr) alongside->feed(piece);
      });
  if (package_cell) package_cell->finish();
  return package_cell != nullptr;
}

// How often a run evaluated outside the write lock is evaluated again when the archive changed
// meanwhile, before it evaluates under the lock.
constexpr int OPTIMISTIC_ATTEMPTS = 3;

}  // namespace

RunResult calculate_run(std::string_view config_data, const std::string& config_name,
                        const PathList& payroll, const PathList& subcontractors,
                        const fs::path& db_path, const Clock& clock,
                        const Secret* archive_passphrase, const ExportFolder& export_to,
                        RunKeeps keeps) {
  RunInputs in = read_inputs(config_data, config_name, payroll, subcontractors);
  // Held on the heap: a stored package handed back keeps it open.
  auto held_store = std::make_unique<Store>(db_path, clock, archive_passphrase);
  Store& store = *held_store;
  take_import_times(in, [&store] { return store.now(); });

  // The reading and evaluation happen outside any write transaction, so that concurrent runs
  // into one archive do not wait for each other's work. What the run takes from the archive is
  // read in a short transaction that is rolled back (recording the configuration is how its
  // identities and conflict are found), and read again while the run is stored: when another
  // run changed it meanwhile (a file it stored first, identities it recorded), the evaluation is
  // repeated, the last time under the write lock, so that the stored snapshot is always the one
  // a run made alone at that moment would have made.
  ArchiveView seen;
  {
    Store::Transaction look(store, in.config_exceptions.empty() ? TransactionMode::immediate
                                                                : TransactionMode::deferred);
    seen = archive_view(store, in, false);
    look.rollback();
  }
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == OPTIMISTIC_ATTEMPTS;
    std::optional<Evaluated> done;
    if (!last) done = evaluate(in, seen);
    // Everything stored is one transaction; any error rolls all of it back.
    Store::Transaction transaction(store, TransactionMode::immediate);
    ArchiveView now = archive_view(store, in, true);
    if (last) {
      done = evaluate(in, now);
    } else if (!now.same_as(seen)) {
      transaction.rollback();
      seen = std::move(now);
      continue;
    }
    progress_phase("Saving the run");
    // The sources' bytes are archived and read: the rows are read again from the archive's
    // copy when they are needed, so that the run's own copy is not held while the run is stored.
    for (ReadSource& source : in.sources) release(source.bytes);
    // The export's files are cut from the package text as it is stored, and published once the
    // run is committed: a run that fails leaves no report, and an export that fails leaves the
    // run archived.
    std::optional<ExportAlongside> alongside;
    if (export_to) alongside.emplace(export_to(done->run_id));
    const bool fed = store_run_texts(store, *done, alongside ? &*alongside : nullptr);
    if (!fed) alongside.reset();
    {
      const Json& outline = done->draft->outline();
      const auto summary = outline.find("compliance_summary");
      store.index_summary(done->run_id, summary != outline.end() ? *summary : Json::object());
    }
    transaction.commit();
    if (keeps != RunKeeps::package) done->discard();
    if (alongside) {
      alongside->finish().publish();
    } else if (export_to) {
      // A run stored before: its export is cut from the stored text.
      PreparedExport(store.run_reader(done->run_id, "package"), export_to(done->run_id)).publish();
    }
    if (keeps == RunKeeps::stored) {
      return RunResult{
          Json(), {}, std::make_shared<StoredPackage>(std::move(held_store), done->run_id)};
    }
    if (keeps != RunKeeps::package) {
      std::string text = keeps == RunKeeps::text
                             ? store.package_text(done->run_id)
                             : stored_summary_text(*store.run_reader(done->run_id, "package"));
      store.close();
      return RunResult{Json(), std::move(text), nullptr};
    }
    // The store closes as it goes out of scope, on every path.
    store.close();
    return RunResult{done->take_package(), {}, nullptr};
  }
}

Json run_bytes(std::string_view config_data, const std::string& config_name,
               const PathList& payroll, const PathList& subcontractors, const fs::path& db_path,
               const OptionalPath& output, const Clock& clock, const Secret* archive_passphrase) {
  return calculate_run(config_data, config_name, payroll, subcontractors, db_path, clock,
                       archive_passphrase, export_into(output))
      .package;
}

void export_package(const Json& package, const fs::path& output) {
  export_package_text(package, canonical(package), output);
}

namespace {

// The members cut out of a package's canonical text, or nothing when the text is not laid out
// as one member per package member.
std::optional<std::vector<MemberText>> package_members(const Json& package,
                                                       std::string_view package_text) {
  std::optional<std::vector<MemberText>> members = member_texts(package_text);
  if (!members || members->size() != package.size()) return std::nullopt;
  for (const MemberText& member : *members) {
    if (!package.contains(member.key)) return std::nullopt;
  }
  return members;
}

}  // namespace

Json member_digests(const Json& package, std::string_view package_text) {
  if (!package.is_object()) return Json();
  const std::optional<std::vector<MemberText>> members = package_members(package, package_text);
  if (!members) return Json();
  // Every member is hashed on its own thread; the digests are gathered in member order.
  std::vector<std::future<std::string>> tasks;
  for (const MemberText& member : *members) {
    tasks.push_back(start_task([&member] { return member.digest_hex(); }));
  }
  Json hashes = Json::object();
  for (std::size_t k = 0; k < members->size(); ++k) {
    hashes[(*members)[k].key + ".json"] = tasks[k].get();
  }
  return hashes;
}

void PreparedExport::make_folders(const fs::path& output) {
  // The folders this export makes, innermost first, so that an export never published takes
  // away what it made.
  std::error_code ec;
  for (fs::path folder = output; !folder.empty(); folder = folder.parent_path()) {
    // A folder that exists, or whose state cannot be told, is not this export's to remove.
    if (fs::exists(folder, ec) || ec || folder == folder.parent_path()) break;
    made_folders_.push_back(folder);
  }
  try {
    // Written into the named folder, never through a link at its name; made owner-only.
    refuse_linked_destination(output);
    create_private_folders(output);
  } catch (...) {
    remove_made_folders();
    throw;
  }
}

namespace {

// The run identifier of a compliance summary's canonical text: the value of its top-level
// "run_id" line.
Json summary_run_id(std::string_view summary) {
  constexpr std::string_view key = "\n  \"run_id\": ";
  const std::size_t at = summary.find(key);
  if (at == std::string_view::npos) throw Error("Report package has no run identifier");
  const std::size_t from = at + key.size();
  std::size_t end = summary.find('\n', from);
  if (end == std::string_view::npos) end = summary.size();
  std::string_view value = summary.substr(from, end - from);
  if (value.ends_with(',')) value.remove_suffix(1);
  return load_json(value, true);
}

}  // namespace

PreparedExport::PreparedExport(std::unique_ptr<CellReader> package_text, const fs::path& output,
                               std::string* summary_text)
    : PreparedExport([cell = std::shared_ptr<CellReader>(std::move(package_text))](
                         std::size_t offset, std::size_t length,
                         std::string& out) { return cell->read(offset, length, out); },
                     output, summary_text) {}

PreparedExport::PreparedExport(const TextLines::Read& read, const fs::path& output,
                               std::string* summary_text)
    : output_(output) {
  make_folders(output);
  try {
    // The members are written on threads of their own as the text is read.
    std::set<std::string> names;
    std::vector<MemberFile> members = write_member_files(read, [&](const std::string& key) {
      check_member_name(key);
      const std::string name = key + ".json";
      if (!names.insert(name).second) {
        throw Error("Report package member names must be unique");
      }
      // The summary's own run identifier line names the run in the manifest; its whole text is
      // kept only when it is asked for.
      if (key != "compliance_summary") return MemberPlace{output / name, false, {}};
      return MemberPlace{output / name, summary_text != nullptr, "  \"run_id\": "};
    });
    Json hashes = Json::object();
    std::string summary;
    std::string run_id_line;
    bool has_summary = false;
    for (MemberFile& member : members) {
      if (member.key == "compliance_summary") {
        has_summary = true;
        summary = std::move(member.text);
        run_id_line = "\n" + member.line;
      }
      hashes[member.key + ".json"] = std::move(member.sha256);
      files_.push_back(std::move(member.file));
    }
    if (!has_summary) throw Error("Report package has no run identifier");
    Json manifest = Json::object();
    manifest["run_id"] = summary_run_id(run_id_line);
    manifest["sha256"] = std::move(hashes);
    manifest_text_ = canonical(manifest);
    if (summary_text != nullptr) *summary_text = std::move(summary);
  } catch (...) {
    files_.clear();
    remove_made_folders();
    throw;
  }
}

PreparedExport::PreparedExport(const Json& package, std::string_view package_text,
                               const fs::path& output, const Json& digests)
    : output_(output) {
  const Json& run_id = package_run_id(package);
  for (const auto& member : package.items()) check_member_name(member.key());
  make_folders(output);
  try {
    Json hashes = Json::object();
    const std::optional<std::vector<MemberText>> members = package_members(package, package_text);
    if (members) {
      // Each member's file is cut out of the package text: no second canonical writing. Digests
      // made beforehand from the same text are taken as they are; otherwise they are made on
      // other threads while the files are written.
      bool known = digests.is_object() && digests.size() == members->size();
      for (const MemberText& member : *members) {
        const auto given = known ? digests.find(member.key + ".json") : digests.end();
        known = known && given != digests.end() && given->is_string();
      }
      std::future<Json> pending;
      if (!known) pending = start_task([&] { return member_digests(package, package_text); });
      for (const MemberText& member : *members) {
        files_.emplace_back(output / (member.key + ".json"),
                            [&member](const ByteSink& sink) { member.write(sink); });
      }
      const Json made = known ? Json() : pending.get();
      hashes = known ? digests : made;
    } else {
      for (const auto& member : package.items()) {
        const std::string name = member.key() + ".json";
        const std::string bytes = canonical(member.value());
        hashes[name] = digest(bytes);
        files_.emplace_back(output / name, [&bytes](const ByteSink& sink) { sink(bytes); });
      }
    }
    Json manifest = Json::object();
    manifest["run_id"] = run_id;
    manifest["sha256"] = std::move(hashes);
    manifest_text_ = canonical(manifest);
  } catch (...) {
    files_.clear();
    remove_made_folders();
    throw;
  }
}

PreparedExport::~PreparedExport() {
  if (published_) return;
  files_.clear();
  remove_made_folders();
}

void PreparedExport::remove_made_folders() noexcept {
  for (const fs::path& folder : made_folders_) {
    if (::rmdir(folder.c_str()) != 0) break;  // not empty, or not ours to remove
  }
  made_folders_.clear();
}

void PreparedExport::publish() {
  published_ = true;
  for (PendingFile& file : files_) file.publish();
  // The manifest last: an interrupted export leaves the old manifest or none.
  atomic_write(output_ / "manifest.json", manifest_text_);
}

void export_package_text(const Json& package, std::string_view package_text, const fs::path& output,
                         const Json& digests) {
  PreparedExport(package, package_text, output, digests).publish();
}

namespace {

// Replay, handing back the recalculated package or (RunKeeps::text) the stored text it was proven
// equal to. The recalculated text is compared with the stored one piece by piece as it is made:
// neither it nor the stored text is held whole, and no package tree is built unless it is asked
// for.
RunResult replay_run(const fs::path& db_path, const std::string& run_id, const OptionalPath& output,
                     const Secret* archive_passphrase, RunKeeps keeps) {
  Json snapshot;
  RunResult result;
  {
    // The stored run; its package text is read only when it is compared, so that it is
    // not held in memory while the package is rebuilt. Held on the heap: a stored package
    // handed back keeps it open.
    auto held_store = std::make_unique<Store>(db_path, Clock{}, archive_passphrase);
    Store& store = *held_store;
    std::string snapshot_text = store.snapshot_text(run_id);
    // The stored text's digest is taken on another thread while the text is parsed; its answer
    // is asked for only after the checks that come before it. The task is waited for on every
    // path, before the text goes.
    std::future<bool> text_matches =
        start_task([&snapshot_text, &run_id] { return text_digests_to(snapshot_text, run_id); });
    snapshot = load_json(snapshot_text, true);

    // Runs of another build are refused before anything else.
    if (!snapshot.is_object() || text_of(snapshot, "engine_fingerprint") != engine_fingerprint()) {
      throw Error(
          "Archived run needs its original engine build; restore that build to recalculate");
    }

    // The snapshot without run_id must still digest to the run identifier: its stored text
    // when that is the text the identifier was taken of, else its canonical text.
    const bool stored_text_matches = text_matches.get();
    release(snapshot_text);
    Json stored_run_id;
    bool had_run_id = false;
    // Taken out and put back in place of itself: the member vector keeps its room, so nothing
    // of the large members is copied.
    if (const auto it = snapshot.find("run_id"); it != snapshot.end()) {
      stored_run_id = std::move(*it);
      snapshot.erase("run_id");
      had_run_id = true;
    }
    if (!stored_text_matches && digest(snapshot) != run_id) {
      throw Error("Archived snapshot integrity check failed");
    }
    if (had_run_id) snapshot["run_id"] = std::move(stored_run_id);

    // Every archived input, the configuration included, must match its digest.
    const auto sources = snapshot.find("sources");
    if (sources == snapshot.end() || !sources->is_array()) {
      throw Error("Archived source integrity check failed");
    }
    for (const Json& source : *sources) {
      const std::string& file_id = text_of(source, "file_id");
      const std::optional<std::string> data = store.file_data(file_id);
      if (!data || digest(*data) != file_id) throw Error("Archived source integrity check failed");
    }

    // Re-import the archived bytes with the archived profiles, unless nothing was read.
    const auto config_exceptions = snapshot.find("configuration_exceptions");
    const bool evaluated = config_exceptions != snapshot.end() && config_exceptions->is_array() &&
                           config_exceptions->empty();
    const auto imports = snapshot.find("imports");
    if (evaluated && imports != snapshot.end() && imports->is_array()) {
      // The archived bytes of the imports are taken in order; a missing one is reported after
      // the imports before it were read and compared, as when they are read one by one.
      std::vector<Json*> entries;
      std::vector<std::string> names;
      std::vector<std::string> bytes;
      std::vector<Json> profiles;
      bool missing = false;
      for (Json& entry : *imports) {
        const std::string& file_id = text_of(entry, "file_id");
        const std::string& kind = text_of(entry, "kind");
        std::string name;
        for (const Json& source : *sources) {
          if (text_of(source, "file_id") == file_id && text_of(source, "kind") == kind) {
            name = text_of(source, "name");
            break;
          }
        }
        std::optional<std::string> data = store.file_data(file_id);
        if (!data) {
          missing = true;
          break;
        }
        entries.push_back(&entry);
        names.push_back(std::move(name));
        bytes.push_back(std::move(*data));
        profiles.push_back(entry.contains("profile") ? entry["profile"] : Json::object());
      }
      std::vector<SourceRead> reads(entries.size());
      for (std::size_t k = 0; k < entries.size(); ++k) {
        reads[k].name = names[k];
        reads[k].bytes = bytes[k];
        reads[k].profile = &profiles[k];
        reads[k].kind = text_of(*entries[k], "kind");
        reads[k].file_id = text_of(*entries[k], "file_id");
        reads[k].as_json = false;  // compared with the archived rows row by row
      }
      read_sources(reads, [&](std::size_t k) {
        Json& entry = *entries[k];
        SourceRead& read = reads[k];
        release(bytes[k]);
        const auto recorded_error = entry.find("error");
        if (read.error) {
          if (recorded_error == entry.end() || !recorded_error->is_string() ||
              recorded_error->get_ref<const std::string&>() != *read.error) {
            throw Error("Archived import error changed");
          }
          return;
        }
        // The archived rows, once equal to the ones just read, are replaced by them.
        if (recorded_error != entry.end() || !entry.contains("rows") ||
            !read.compact.replace_if_equal(entry["rows"])) {
          throw Error("Archived import cannot be reproduced with this dependency build");
        }
        read.compact = SourceRows();
      });
      if (missing) throw Error("Archived source integrity check failed");
    }

    // Recalculate and demand identical report text.
    progress_phase("Recalculating");
    std::optional<PackageDraft> draft(std::in_place, snapshot);
    {
      const std::unique_ptr<CellReader> cell = store.run_reader(run_id, "package");
      bool same = true;
      std::size_t at = 0;
      std::string stored;
      draft->canonical_pieces([&](std::size_t length) { same = length == cell->size(); },
                              [&](std::string_view piece) {
                                if (!same) return;
                                stored.clear();
                                cell->read(at, piece.size(), stored);
                                same = stored == piece;
                                at += piece.size();
                              });
      if (!same) throw Error("Archived report differs from recalculated report");
    }
    if (keeps == RunKeeps::package) {
      // The snapshot is freed right after: the package takes its rows' members over.
      result.package = std::move(*draft).build(&snapshot);
    }
    draft.reset();
    release(snapshot);
    // The stored text is the recalculated package's canonical text: the export is cut from it.
    if (output) PreparedExport(store.run_reader(run_id, "package"), *output).publish();
    if (keeps == RunKeeps::stored) {
      result.stored = std::make_shared<StoredPackage>(std::move(held_store), run_id);
      return result;
    }
    if (keeps == RunKeeps::text) result.package_text = store.package_text(run_id);
    store.close();
  }
  return result;
}

}  // namespace

Json replay(const fs::path& db_path, const std::string& run_id, const OptionalPath& output,
            const Secret* archive_passphrase) {
  return replay_run(db_path, run_id, output, archive_passphrase, RunKeeps::package).package;
}

std::string replay_text(const fs::path& db_path, const std::string& run_id,
                        const OptionalPath& output, const Secret* archive_passphrase) {
  return replay_run(db_path, run_id, output, archive_passphrase, RunKeeps::text).package_text;
}

std::shared_ptr<StoredPackage> replay_stored(const fs::path& db_path, const std::string& run_id,
                                             const OptionalPath& output,
                                             const Secret* archive_passphrase) {
  return replay_run(db_path, run_id, output, archive_passphrase, RunKeeps::stored).stored;
}

Json archived_package(const fs::path& db_path, const std::string& run_id,
                      const OptionalPath& output, const Secret* archive_passphrase) {
  if (output) export_archived_package(db_path, run_id, *output, archive_passphrase);
  Store store(db_path, {}, archive_passphrase);
  const std::string package_text = store.package_text(run_id);
  store.close();
  return load_json(package_text, true);
}

std::string export_archived_package(const fs::path& db_path, const std::string& run_id,
                                    const fs::path& output, const Secret* archive_passphrase) {
  Store store(db_path, {}, archive_passphrase);
  std::string summary;
  PreparedExport(store.run_reader(run_id, "package"), output, &summary).publish();
  store.close();
  return summary;
}

std::string archived_summary_text(const fs::path& db_path, const std::string& run_id,
                                  const Secret* archive_passphrase) {
  Store store(db_path, {}, archive_passphrase);
  std::string summary = stored_summary_text(*store.run_reader(run_id, "package"));
  store.close();
  return summary;
}

std::string summary_text_of(std::string_view package_text) {
  TextLines lines([package_text](std::size_t offset, std::size_t length, std::string& out) {
    if (offset >= package_text.size()) return std::size_t{0};
    const std::size_t n = std::min(length, package_text.size() - offset);
    out.append(package_text.substr(offset, n));
    return n;
  });
  return summary_text_in(lines);
}

Json archived_members(const fs::path& db_path, const std::string& run_id,
                      const std::vector<std::string>& names, const Secret* archive_passphrase) {
  Store store(db_path, {}, archive_passphrase);
  const std::unique_ptr<CellReader> cell = store.run_reader(run_id, "package");
  TextLines lines([&cell](std::size_t offset, std::size_t length, std::string& out) {
    return cell->read(offset, length, out);
  });
  MemberCutter cutter(lines);
  Json members = Json::object();
  std::size_t found = 0;
  while (found < names.size()) {
    const std::optional<std::string> key = cutter.next_key();
    if (!key) break;
    if (std::find(names.begin(), names.end(), *key) == names.end()) continue;
    std::string text;
    cutter.write([&text](std::string_view piece) { text.append(piece); });
    members[*key] = load_json(text, true);
    ++found;
  }
  store.close();
  return members;
}

std::string archived_package_text(const fs::path& db_path, const std::string& run_id,
                                  const Secret* archive_passphrase) {
  Store store(db_path, {}, archive_passphrase);
  std::string text = store.package_text(run_id);
  store.close();
  return text;
}

void read_archived_package_text(const fs::path& db_path, const std::string& run_id,
                                const ByteSink& sink, const Secret* archive_passphrase) {
  std::error_code error;
  if (!fs::exists(db_path, error)) {
    throw Error("Archive database does not exist: " + db_path.string());
  }
  Store store(db_path, {}, archive_passphrase);
  store.read_text_pieces(run_id, "package", sink);
  store.close();
}

Json archived_history(const fs::path& db_path, const std::optional<std::string>& contract_id,
                      const Secret* archive_passphrase) {
  std::error_code error;
  if (!fs::exists(db_path, error)) {
    throw Error("Archive database does not exist: " + db_path.string());
  }
  if (archive_passphrase == nullptr) return run_history(db_path, contract_id);
  Store store(db_path, {}, archive_passphrase);
  Json history = store.history(contract_id);
  store.close();
  return history;
}

Json archived_snapshot(const fs::path& db_path, const std::string& run_id,
                       const Secret* archive_passphrase) {
  Store store(db_path, {}, archive_passphrase);
  std::string snapshot_text = store.snapshot_text(run_id);
  store.close();
  return load_json(snapshot_text, true);
}

}  // namespace corvalen
