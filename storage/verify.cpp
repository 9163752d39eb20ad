// Checks a report package folder: manifest shape, file digests, parsed structure and agreement.
// The report files are read once each, in pieces: hashed, and checked to be canonical text as they
// go by, with the few members the checks compare taken on the way (the run identifiers, the
// summary's status, the digests of the report's copies of the summary and of the exceptions). A
// folder the export wrote is judged from that alone. Anything else (a re-indented file, copies
// that differ in text but may agree in value) is judged as the loader reads it: the files are
// then parsed whole, which gives every check its own answer and message.
#include "storage/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/limits.h"
#include "io/files.h"
#include "io/sha256.h"
#include "storage/canonical_check.h"
#include "storage/piece_fan_out.h"

namespace fs = std::filesystem;

namespace corvalen {

namespace {

bool lower_hex_64(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool has_exactly(const Json& object, const std::set<std::string>& names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (const auto& member : object.items()) {
    if (names.count(member.key()) == 0) return false;
  }
  return true;
}

[[noreturn]] void refuse_member(ReadRefusal refusal, const std::string& name, std::uint64_t limit) {
  switch (refusal) {
    case ReadRefusal::Link:
      throw Error("Package member is a symbolic link: " + name);
    case ReadRefusal::NotRegular:
      throw Error("Package member is not a regular file: " + name);
    case ReadRefusal::TooLarge:
    case ReadRefusal::None:
      break;
  }
  throw Error("Package member is larger than " + limit_text(limit) +
              ", more than any run writes: " + name + "; it was not read");
}

}  // namespace

std::string read_package_member(const fs::path& directory, const std::string& name,
                                std::uint64_t limit) {
  // A symbolic link is refused rather than followed: it could stand for any file of the machine,
  // which the manifest would then vouch for. A FIFO or a device is never waited on or read.
  RegularRead read = read_regular_file(directory / name, limit, false);
  if (read.refusal == ReadRefusal::None) return std::move(read.bytes);
  refuse_member(read.refusal, name, limit);
}

namespace {

constexpr std::size_t READ_PIECE = std::size_t{4} << 20;

std::string read_member(const fs::path& directory, const std::string& name) {
  return read_package_member(directory, name, MAX_REPORT_FILE_BYTES);
}

// read_package_member in pieces: the same refusals, before a byte is read where they can be told
// (a file grown past the limit while read is refused when it gets there). Each piece is read into
// `pieces`, handed to its workers, then to `also`.
void read_member_pieces(const fs::path& directory, const std::string& name, PieceFanOut& pieces,
                        const ByteSink& also) {
  const fs::path path = directory / name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    struct stat st {};
    if (error_number == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      refuse_member(ReadRefusal::Link, name, MAX_REPORT_FILE_BYTES);
    }
    throw FileError(error_number, path);
  }
  FileDescriptor file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError(errno, path);
  if (!S_ISREG(st.st_mode)) refuse_member(ReadRefusal::NotRegular, name, MAX_REPORT_FILE_BYTES);
  if (static_cast<std::uint64_t>(st.st_size) > MAX_REPORT_FILE_BYTES) {
    refuse_member(ReadRefusal::TooLarge, name, MAX_REPORT_FILE_BYTES);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::uint64_t total = 0;
  for (;;) {
    std::string& piece = pieces.buffer();
    file.read_up_to(piece, READ_PIECE);
    if (piece.empty()) return;
    total += piece.size();
    if (total > MAX_REPORT_FILE_BYTES) {
      refuse_member(ReadRefusal::TooLarge, name, MAX_REPORT_FILE_BYTES);
    }
    pieces.hand();
    if (also) also(piece);
  }
}

// Checks 1 to 4: the manifest, strictly (no fractions), and its shape.
Json checked_manifest(const std::string& bytes) {
  Json manifest = load_json(bytes, false);
  if (!has_exactly(manifest, {"run_id", "sha256"})) {
    throw Error("Invalid package manifest structure");
  }
  if (!lower_hex_64(manifest["run_id"])) throw Error("Invalid manifest run ID");
  if (!has_exactly(manifest["sha256"],
                   std::set<std::string>(REPORT_FILES.begin(), REPORT_FILES.end()))) {
    throw Error("Manifest must identify exactly the three Corvalen report files");
  }
  return manifest;
}

[[noreturn]] void integrity_failed(const std::string& name) {
  throw Error("Integrity check failed for " + name +
              "; regenerate or restore the complete package");
}

Json result_object(const Json& run_id, Json status) {
  Json result = Json::object();
  result["integrity"] = "VERIFIED";
  result["run_id"] = run_id;
  Json files = Json::array();
  for (const auto name : REPORT_FILES) files.push_back(std::string(name));
  result["files"] = std::move(files);
  result["compliance_status"] = std::move(status);
  result["scope"] = "Package integrity only; not certification or recalculation";
  return result;
}

// Checks 5 to 9 on the files read whole and parsed.
Json verify_parsed(const fs::path& directory, const Json& manifest) {
  const Json& hashes = manifest["sha256"];
  // Each report file's digest, then its parsed value.
  Json documents[REPORT_FILES.size()];
  for (std::size_t i = 0; i < REPORT_FILES.size(); ++i) {
    const std::string name(REPORT_FILES[i]);
    const Json& expected = hashes[name];
    if (!lower_hex_64(expected)) throw Error("Invalid hash for " + name);
    const std::string bytes = read_member(directory, name);
    if (digest(bytes) != expected.get_ref<const std::string&>()) integrity_failed(name);
    documents[i] = load_json(bytes, true);
  }
  const Json& report = documents[0];
  const Json& exceptions = documents[1];
  const Json& summary = documents[2];
  // Document structure.
  if (!report.is_object() || !summary.is_object() || !exceptions.is_array()) {
    throw Error("Invalid report document structure");
  }
  // Every file belongs to the manifest's run.
  const Json& run_id = manifest["run_id"];
  const auto audit = report.find("audit");
  const auto summary_run = summary.find("run_id");
  if (audit == report.end() || !audit->is_object() || !audit->contains("run_id") ||
      !json_equal((*audit)["run_id"], run_id) || summary_run == summary.end() ||
      !json_equal(*summary_run, run_id)) {
    throw Error("Report files do not belong to the manifest run");
  }
  // The copies inside the report agree with the separate files.
  const auto compliance = report.find("compliance");
  const auto report_exceptions = report.find("exceptions");
  if (compliance == report.end() || report_exceptions == report.end() ||
      !json_equal(*compliance, summary) || !json_equal(*report_exceptions, exceptions)) {
    throw Error("Report files disagree about compliance or exceptions");
  }
  const auto status = summary.find("status");
  return result_object(run_id, status == summary.end() ? Json(nullptr) : *status);
}

// What is taken out of each report file while it is read.
enum : std::size_t { AUDIT_RUN_ID = 0, REPORT_COMPLIANCE = 1, REPORT_EXCEPTIONS = 2 };
enum : std::size_t { SUMMARY_RUN_ID = 0, SUMMARY_STATUS = 1 };

std::vector<CanonicalCheck::Watch> watches_of(std::size_t file) {
  using Take = CanonicalCheck::Take;
  switch (file) {
    case 0:
      return {{{"audit", "run_id"}, Take::text},
              {{"compliance"}, Take::digest},
              {{"exceptions"}, Take::digest}};
    case 2:
      return {{{"run_id"}, Take::text}, {{"status"}, Take::text}};
    default:
      return {};
  }
}

// One report file as read: how reading ended, the digest of its bytes and what the check found.
struct FileRead {
  explicit FileRead(std::size_t file) : check(watches_of(file)) {}
  std::exception_ptr error;
  std::string digest;
  bool canonical = false;
  CanonicalCheck check;
};

// Reads report file `file`, handing its pieces to `also` as well when given.
void read_report_file(const fs::path& directory, std::size_t file, FileRead& read,
                      const ByteSink& also) {
  try {
    // Hashing and checking each run on a thread of their own beside the reading.
    Sha256 hasher;
    {
      PieceFanOut pieces({[&hasher](std::string_view piece) { hasher.update(piece); },
                          [&read](std::string_view piece) { read.check.feed(piece); }});
      read_member_pieces(directory, std::string(REPORT_FILES[file]), pieces, also);
      if (const std::exception_ptr failure = pieces.finish()) std::rethrow_exception(failure);
    }
    read.digest = hasher.hex();
    read.canonical = read.check.finish();
  } catch (...) {
    read.error = std::current_exception();
  }
}

// Checks 5 to 9 judged from the files as read, in their order and with their messages; nothing
// when a check needs the values as the loader reads them.
std::optional<Json> judge_read(const Json& manifest, const std::deque<FileRead>& reads) {
  const Json& hashes = manifest["sha256"];
  for (std::size_t i = 0; i < REPORT_FILES.size(); ++i) {
    const std::string name(REPORT_FILES[i]);
    const Json& expected = hashes[name];
    if (!lower_hex_64(expected)) throw Error("Invalid hash for " + name);
    if (reads[i].error) std::rethrow_exception(reads[i].error);
    if (reads[i].digest != expected.get_ref<const std::string&>()) integrity_failed(name);
    // Parsed, a text not in canonical form could still be refused by the loader.
    if (!reads[i].canonical) return std::nullopt;
  }
  const CanonicalCheck& report = reads[0].check;
  const CanonicalCheck& exceptions = reads[1].check;
  const CanonicalCheck& summary = reads[2].check;
  if (report.top() != '{' || summary.top() != '{' || exceptions.top() != '[') {
    throw Error("Invalid report document structure");
  }
  // The manifest's run identifier is lowercase hexadecimal: a value equal to it has exactly this
  // canonical text.
  const Json& run_id = manifest["run_id"];
  const std::string run_text = "\"" + run_id.get<std::string>() + "\"\n";
  if (!report.found(AUDIT_RUN_ID) || report.taken(AUDIT_RUN_ID) != run_text ||
      !summary.found(SUMMARY_RUN_ID) || summary.taken(SUMMARY_RUN_ID) != run_text) {
    throw Error("Report files do not belong to the manifest run");
  }
  if (!report.found(REPORT_COMPLIANCE) || !report.found(REPORT_EXCEPTIONS)) {
    throw Error("Report files disagree about compliance or exceptions");
  }
  // Equal canonical texts are equal values; different ones may still be equal by value (1 and
  // 1.0), which only the parsed values tell.
  if (report.taken(REPORT_COMPLIANCE) != reads[2].digest ||
      report.taken(REPORT_EXCEPTIONS) != reads[1].digest) {
    return std::nullopt;
  }
  if (summary.overflowed(SUMMARY_STATUS)) return std::nullopt;
  return result_object(run_id, summary.found(SUMMARY_STATUS)
                                   ? load_json(summary.taken(SUMMARY_STATUS), true)
                                   : Json(nullptr));
}

}  // namespace

Json verify_package(const fs::path& directory) {
  const Json manifest = checked_manifest(read_member(directory, "manifest.json"));
  // The three files are independent until judged: each is read on a thread of its own.
  std::deque<FileRead> reads;
  for (std::size_t i = 0; i < REPORT_FILES.size(); ++i) reads.emplace_back(i);
  std::vector<std::thread> threads;
  std::size_t started = 0;
  try {
    for (; started + 1 < REPORT_FILES.size(); ++started) {
      threads.emplace_back(
          [&, started] { read_report_file(directory, started, reads[started], {}); });
    }
  } catch (const std::system_error&) {
    // Fewer threads: the rest are read here.
  }
  for (std::size_t i = started; i < REPORT_FILES.size(); ++i) {
    read_report_file(directory, i, reads[i], {});
  }
  for (std::thread& thread : threads) thread.join();
  if (std::optional<Json> result = judge_read(manifest, reads)) return std::move(*result);
  return verify_parsed(directory, manifest);
}

VerifiedPackage verify_package_reading(const fs::path& directory, const PackageReading& reading) {
  const std::string manifest_bytes = read_member(directory, "manifest.json");
  const Json manifest = checked_manifest(manifest_bytes);
  std::deque<FileRead> reads;
  for (std::size_t i = 0; i < REPORT_FILES.size(); ++i) reads.emplace_back(i);
  // The reader's failure is kept until the files are judged; it is not given more bytes.
  std::exception_ptr reader_error;
  const auto guarded = [&reader_error](const std::function<void()>& call) {
    if (reader_error) return;
    try {
      call();
    } catch (...) {
      reader_error = std::current_exception();
    }
  };
  std::array<std::size_t, REPORT_FILES.size()> files{};
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto at = std::find(REPORT_FILES.begin(), REPORT_FILES.end(), reading.order[k]);
    files[k] = static_cast<std::size_t>(at - REPORT_FILES.begin());
    if (at == REPORT_FILES.end() ||
        std::find(files.begin(), files.begin() + k, files[k]) != files.begin() + k) {
      throw Error("The report files of a package are each read once");
    }
  }
  for (const std::size_t file : files) {
    const std::string_view name = REPORT_FILES[file];
    read_report_file(directory, file, reads[file],
                     [&](std::string_view piece) { guarded([&] { reading.piece(name, piece); }); });
    if (reads[file].error) {
      // The reader never saw this file's end: it is not told one.
      if (!reader_error) reader_error = reads[file].error;
      continue;
    }
    guarded([&] { reading.end(name); });
  }
  VerifiedPackage verified;
  verified.manifest_digest = digest(manifest_bytes);
  if (std::optional<Json> result = judge_read(manifest, reads)) {
    verified.result = std::move(*result);
  } else {
    verified.result = verify_parsed(directory, manifest);
    // Judged from a second reading: the bytes the reader saw must be those.
    const Json& hashes = manifest["sha256"];
    for (std::size_t i = 0; i < REPORT_FILES.size(); ++i) {
      if (reads[i].error) std::rethrow_exception(reads[i].error);
      const std::string name(REPORT_FILES[i]);
      if (reads[i].digest != hashes[name].get_ref<const std::string&>()) integrity_failed(name);
    }
  }
  if (reader_error) std::rethrow_exception(reader_error);
  return verified;
}

}  // namespace corvalen
