// The package is read as the canonical writer lays it out: one value or member per line, two spaces
// of indentation per level, a comma after every element but the last, empty containers as "{}" and
// "[]", line feeds inside strings escaped. Each line is taken on its own, so the text is never
// parsed as a whole.
#include "review/package_reader.h"

#include <algorithm>
#include <array>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "core/json.h"
#include "io/sha256.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "storage/workspace.h"

namespace corvalen::review {

namespace fs = std::filesystem;

namespace {

const char* const LAYOUT_ERROR = "Report package text is not laid out as canonical JSON";

struct TablePath {
  Table table;
  std::array<std::string_view, 3> path;
  std::size_t length;
};

constexpr std::array<TablePath, 8> TABLE_PATHS{{
    {Table::contributions, {"compliance_summary", "counted_non_sse_contributions"}, 2},
    {Table::payment_contributions, {"compliance_summary", "government_payment_contributions"}, 2},
    {Table::exceptions, {"exceptions"}, 1},
    {Table::sources, {"monthly_report", "audit", "sources"}, 3},
    {Table::compliance_ledger, {"monthly_report", "compliance_ledger"}, 2},
    {Table::monthly_ledger, {"monthly_report", "monthly_ledger"}, 2},
    {Table::dispositions, {"monthly_report", "reconciliation", "dispositions"}, 3},
    {Table::excluded_payments,
     {"monthly_report", "reconciliation", "excluded_government_payments"},
     3},
}};

// Copies of what the package holds twice: the monthly report's summary and exception list.
constexpr std::array<std::array<std::string_view, 2>, 2> COPIES{{
    {"monthly_report", "compliance"},
    {"monthly_report", "exceptions"},
}};

// The decoded key of a key token that holds escapes.
std::string decoded_key(std::string_view token) {
  return load_json(token, false).get<std::string>();
}

// The end of the string token starting at `text[0]` == '"' (one past its closing quote).
std::size_t string_end(std::string_view text) {
  std::size_t k = 1;
  while (k < text.size()) {
    const char c = text[k];
    if (c == '\\') {
      k += 2;
    } else if (c == '"') {
      return k + 1;
    } else {
      ++k;
    }
  }
  throw Error(LAYOUT_ERROR);
}

// Hashes the member files' texts of a whole package text on a thread of its own, from the pieces
// of the text as they are read, so that the reading never waits for the hashing. A member file's
// text is the value of a top-level member's line, then its further lines two spaces less
// indented, the last without its separating comma.
class MemberHasher {
 public:
  MemberHasher() = default;
  MemberHasher(const MemberHasher&) = delete;
  MemberHasher& operator=(const MemberHasher&) = delete;
  ~MemberHasher() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
      }
      thread_.join();
    }
  }

  // The next piece of the text, copied a few megabytes at a time.
  void feed(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t n = std::min(piece.size(), PIECE_BYTES);
      Piece next = spare_piece();
      next.bytes.assign(piece.substr(0, n));
      push(std::move(next));
      piece.remove_prefix(n);
    }
  }

  // The file name and digest of every member, in order, once the whole text is hashed.
  std::vector<std::pair<std::string, std::string>> digests() {
    Piece last = spare_piece();
    last.last = true;
    push(std::move(last));
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(digests_);
  }

 private:
  struct Piece {
    bool last = false;
    std::string bytes;
  };

  Piece spare_piece() {
    std::lock_guard<std::mutex> lock(mutex_);
    Piece piece;
    if (!spare_.empty()) {
      piece.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    return piece;
  }

  void push(Piece piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.wait(lock, [&] { return pieces_.size() < PIECES_AHEAD; });
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
  }

  void run() {
    bool failed = false;
    for (;;) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !pieces_.empty(); });
        if (stopped_) return;
        piece = std::move(pieces_.front());
        pieces_.pop_front();
        changed_.notify_all();
      }
      // After a failure what comes is taken and dropped until the end.
      if (!failed) {
        try {
          if (piece.last) {
            if (!carry_.empty()) throw Error(LAYOUT_ERROR);
            end_member();
          } else {
            take(piece.bytes);
          }
        } catch (...) {
          failure_ = std::current_exception();
          failed = true;
        }
      }
      if (piece.last) return;
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(piece.bytes));
    }
  }

  void take(std::string_view piece) {
    if (!carry_.empty()) {
      const std::size_t n = piece.find('\n');
      if (n == std::string_view::npos) {
        carry_.append(piece);
        return;
      }
      carry_.append(piece.substr(0, n));
      line(carry_);
      carry_.clear();
      piece.remove_prefix(n + 1);
    }
    while (!piece.empty()) {
      const std::size_t n = piece.find('\n');
      if (n == std::string_view::npos) {
        carry_.assign(piece);
        return;
      }
      line(piece.substr(0, n));
      piece.remove_prefix(n + 1);
    }
  }

  void line(std::string_view text) {
    std::size_t spaces = 0;
    while (spaces < text.size() && text[spaces] == ' ') ++spaces;
    if (spaces == 0) return;  // the package's own braces
    if (spaces == 2 && text.size() > 2 && text[2] == '"') {
      end_member();
      const std::size_t end = 2 + string_end(text.substr(2));
      const std::string_view token = text.substr(2, end - 2);
      member_ = token.find('\\') == std::string_view::npos
                    ? std::string(token.substr(1, token.size() - 2))
                    : decoded_key(token);
      hasher_.emplace();
      std::string_view value = text.substr(std::min(text.size(), end + 2));
      if (!value.empty() && value.back() == ',') value.remove_suffix(1);
      block_.append(value);
      block_.push_back('\n');
      return;
    }
    if (!hasher_) throw Error(LAYOUT_ERROR);
    std::string_view rest = text.substr(2);
    if (spaces == 2 && !rest.empty() && rest.back() == ',') rest.remove_suffix(1);
    block_.append(rest);
    block_.push_back('\n');
    if (block_.size() >= (1u << 20)) {
      hasher_->update(block_);
      block_.clear();
    }
  }

  void end_member() {
    if (!hasher_) return;
    hasher_->update(block_);
    block_.clear();
    digests_.emplace_back(member_ + ".json", hasher_->hex());
    hasher_.reset();
  }

  static constexpr std::size_t PIECE_BYTES = std::size_t{4} << 20;
  static constexpr std::size_t PIECES_AHEAD = 3;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  std::vector<std::string> spare_;
  bool stopped_ = false;
  std::thread thread_;
  // The hashing thread's own.
  std::string carry_;
  std::optional<Sha256> hasher_;
  std::string member_;
  std::string block_;
  std::vector<std::pair<std::string, std::string>> digests_;
  std::exception_ptr failure_;
};

// Walks one JSON document's canonical text line by line. `prefix` is the path of the document in
// the package (empty for the whole package).
class Walker {
 public:
  Walker(std::vector<std::string> prefix, const std::vector<Table>& wanted, const RecordSink& sink,
         PackageFacts& facts)
      : wanted_(wanted), sink_(sink), facts_(facts) {
    // A member file's own value is its first container; the whole package's is an unnamed root.
    for (std::string& segment : prefix) path_.push_back(Segment{std::move(segment), true, 0});
    first_named_ = path_.empty() ? 1 : 0;
  }

  // The whole package's text: each top-level member is hashed as the member file the export
  // writes, so that the manifest's digest can be told.
  void hash_members() { hashing_ = true; }

  void feed(std::string_view piece) {
    if (hashing_) hasher_.feed(piece);
    if (!carry_.empty()) {
      const void* feed = std::memchr(piece.data(), '\n', piece.size());
      if (feed == nullptr) {
        carry_.append(piece);
        return;
      }
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(feed) - piece.data());
      carry_.append(piece.substr(0, n));
      line(carry_);
      carry_.clear();
      piece.remove_prefix(n + 1);
    }
    while (!piece.empty()) {
      const void* feed = std::memchr(piece.data(), '\n', piece.size());
      if (feed == nullptr) {
        carry_.assign(piece);
        return;
      }
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(feed) - piece.data());
      line(piece.substr(0, n));
      piece.remove_prefix(n + 1);
    }
  }

  void finish() {
    if (!carry_.empty() || !done_) throw Error(LAYOUT_ERROR);
  }

  // (member file name, digest) of the whole package's members, in order.
  std::vector<std::pair<std::string, std::string>> member_digests() { return hasher_.digests(); }

 private:
  struct Segment {
    std::string key;  // the member name, or the element index in decimal
    bool object;
    std::size_t next_index;
  };

  // The named segments of the open containers' paths.
  std::size_t named_count() const { return path_.size() - first_named_; }
  const std::string& named(std::size_t k) const { return path_[first_named_ + k].key; }

  // Whether the path of a container about to open under `key` is `pattern`.
  template <std::size_t N>
  bool opening_at(const std::array<std::string_view, N>& pattern, std::size_t length,
                  std::string_view key) const {
    if (named_count() + 1 != length) return false;
    for (std::size_t k = 0; k + 1 < length; ++k) {
      if (named(k) != pattern[k]) return false;
    }
    return key == pattern[length - 1];
  }

  void line(std::string_view text) {
    if (done_) throw Error(LAYOUT_ERROR);
    std::size_t spaces = 0;
    while (spaces < text.size() && text[spaces] == ' ') ++spaces;
    // Lines inside a container are indented one level (two spaces) per open container; its
    // closing line as far as its opening line.
    const std::size_t open = started_ ? path_.size() : 0;

    if (skipping_) {
      // Inside a passed-over container only its closing line matters.
      if (spaces == skip_spaces_) {
        const char c = spaces < text.size() ? text[spaces] : '\0';
        if (c != '}' && c != ']') throw Error(LAYOUT_ERROR);
        skipping_ = false;
        close();
      } else if (spaces < skip_spaces_) {
        throw Error(LAYOUT_ERROR);
      }
      return;
    }

    std::string_view content = text.substr(spaces);
    if (!content.empty() && content.back() == ',') content.remove_suffix(1);
    if (content.empty()) throw Error(LAYOUT_ERROR);
    if (content == "}" || content == "]") {
      if (!started_ || spaces + 2 != 2 * open) throw Error(LAYOUT_ERROR);
      close();
      return;
    }
    if (spaces != 2 * open) throw Error(LAYOUT_ERROR);

    std::string key_text;
    std::string_view key;
    std::string_view value = content;
    if (started_) {
      Segment& top = path_.back();
      if (top.object) {
        if (content.front() != '"') throw Error(LAYOUT_ERROR);
        const std::size_t end = string_end(content);
        const std::string_view token = content.substr(0, end);
        if (token.find('\\') == std::string_view::npos) {
          key = token.substr(1, token.size() - 2);
        } else {
          key_text = decoded_key(token);
          key = key_text;
        }
        if (content.compare(end, 2, ": ") != 0) throw Error(LAYOUT_ERROR);
        value = content.substr(end + 2);
      } else {
        key_text = std::to_string(top.next_index);
        key = key_text;
      }
      ++top.next_index;
    }
    if (value.empty()) throw Error(LAYOUT_ERROR);

    if (value == "{" || value == "[") {
      begin(key, value == "{");
    } else if (value == "{}" || value == "[]") {
      // An empty container adds nothing.
      if (!started_) done_ = true;
    } else {
      if (!started_) throw Error(LAYOUT_ERROR);
      scalar(key, value);
    }
  }

  void begin(std::string_view key, bool object) {
    if (!started_) {
      started_ = true;
      if (first_named_ == 1) {
        path_.push_back(Segment{std::string(), object, 0});
      } else {
        path_.back().object = object;
        // A member file that is itself a table (the exception list).
        for (const TablePath& table : TABLE_PATHS) {
          if (table.length != 1 || path_.back().key != table.path[0] || object) continue;
          if (std::find(wanted_.begin(), wanted_.end(), table.table) != wanted_.end()) {
            table_ = path_.size();
            table_kind_ = table.table;
          } else {
            skipping_ = true;
            skip_spaces_ = 0;
          }
        }
      }
      base_ = path_.size();
      return;
    }
    if (record_ == 0) {
      if (table_ != 0 && path_.size() == table_ && object) {
        // An element of a wanted table.
        record_ = path_.size() + 1;
        current_.clear();
      } else if (table_ == 0) {
        for (const TablePath& table : TABLE_PATHS) {
          if (!opening_at(table.path, table.length, key)) continue;
          if (std::find(wanted_.begin(), wanted_.end(), table.table) == wanted_.end()) {
            return begin_skip(key, object);
          }
          table_ = path_.size() + 1;
          table_kind_ = table.table;
          break;
        }
        if (table_ == 0) {
          for (const auto& copy : COPIES) {
            if (opening_at(copy, 2, key)) return begin_skip(key, object);
          }
        }
      }
    }
    path_.push_back(Segment{std::string(key), object, 0});
  }

  void begin_skip(std::string_view key, bool object) {
    skip_spaces_ = 2 * path_.size();
    path_.push_back(Segment{std::string(key), object, 0});
    skipping_ = true;
  }

  void close() {
    if (path_.size() == record_) {
      sink_(table_kind_, current_);
      record_ = 0;
    } else if (path_.size() == table_) {
      table_ = 0;
    }
    if (path_.size() == base_) {
      done_ = true;
      return;
    }
    path_.pop_back();
  }

  void scalar(std::string_view key, std::string_view token) {
    if (record_ != 0) {
      name_.clear();
      for (std::size_t k = record_; k < path_.size(); ++k) {
        name_.append(path_[k].key);
        name_.push_back('.');
      }
      name_.append(key);
      current_.add(name_, token);
      return;
    }
    if (table_ != 0) return;  // a scalar element of a table holds nothing wanted
    name_.clear();
    for (std::size_t k = 0; k < named_count(); ++k) {
      name_.append(named(k));
      name_.push_back('.');
    }
    name_.append(key);
    facts_.scalars[name_] = std::string(token);
  }

  const std::vector<Table>& wanted_;
  const RecordSink& sink_;
  PackageFacts& facts_;
  std::vector<Segment> path_;
  std::size_t first_named_ = 0;
  std::size_t base_ = 0;  // path size of the document's own container
  bool started_ = false;
  bool done_ = false;
  std::string carry_;
  std::string name_;
  std::size_t table_ = 0;  // path size while inside a wanted table's array
  Table table_kind_ = Table::contributions;
  std::size_t record_ = 0;  // path size while inside one of its elements
  Record current_;
  bool skipping_ = false;        // inside a passed-over container
  std::size_t skip_spaces_ = 0;  // the indentation of its closing line

  bool hashing_ = false;
  MemberHasher hasher_;
};

}  // namespace

std::string scalar_text(std::string_view token) {
  if (token == "null") return {};
  if (!token.empty() && token.front() == '"') {
    if (token.find('\\') == std::string_view::npos && token.size() >= 2) {
      return std::string(token.substr(1, token.size() - 2));
    }
    return load_json(token, false).get<std::string>();
  }
  return std::string(token);
}

void Record::add(std::string_view name, std::string_view token) {
  if (used_ == fields_.size()) fields_.emplace_back();
  Field& field = fields_[used_++];
  field.name.assign(name);
  field.token.assign(token);
}

const Record::Field* Record::find(std::string_view name) const {
  for (std::size_t k = 0; k < used_; ++k) {
    if (fields_[k].name == name) return &fields_[k];
  }
  return nullptr;
}

std::string Record::text(std::string_view name) const {
  const Field* field = find(name);
  return field == nullptr ? std::string() : scalar_text(field->token);
}

bool Record::has(std::string_view name) const {
  const Field* field = find(name);
  return field != nullptr && field->token != "null";
}

std::string PackageFacts::text(const std::string& path) const {
  const auto found = scalars.find(path);
  return found == scalars.end() ? std::string() : scalar_text(found->second);
}

bool PackageFacts::has(const std::string& path) const {
  const auto found = scalars.find(path);
  return found != scalars.end() && found->second != "null";
}

std::vector<std::pair<std::string, std::string>> PackageFacts::members(
    const std::string& path) const {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string prefix = path + ".";
  for (auto it = scalars.lower_bound(prefix); it != scalars.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    const std::string key = it->first.substr(prefix.size());
    if (key.find('.') != std::string::npos) continue;
    out.emplace_back(key, scalar_text(it->second));
  }
  return out;
}

PackageInput PackageInput::archived_run(const fs::path& db_path, const std::string& run_id,
                                        const Secret* archive_passphrase) {
  PackageInput input;
  input.whole_text = [db_path, run_id, archive_passphrase](const ByteSink& sink) {
    read_archived_package_text(db_path, run_id, sink, archive_passphrase);
  };
  return input;
}

PackageInput PackageInput::workspace_run(const WorkspaceBase& workspace,
                                         const std::string& run_id) {
  PackageInput input;
  input.whole_text = [&workspace, run_id](const ByteSink& sink) {
    workspace.read_package_text(run_id, sink);
  };
  return input;
}

PackageInput PackageInput::package_folder(const fs::path& folder) {
  PackageInput input;
  input.folder = folder;
  return input;
}

PackageFacts read_package(const PackageInput& input, const std::vector<Table>& wanted,
                          const RecordSink& sink) {
  PackageFacts facts;
  if (input.whole_text) {
    Walker walker({}, wanted, sink, facts);
    walker.hash_members();
    input.whole_text([&walker](std::string_view piece) { walker.feed(piece); });
    walker.finish();
    Json hashes = Json::object();
    for (auto& [name, hex] : walker.member_digests()) hashes[name] = hex;
    Json manifest = Json::object();
    manifest["run_id"] = facts.text("compliance_summary.run_id");
    manifest["sha256"] = std::move(hashes);
    facts.manifest_digest = digest(canonical(manifest));
    return facts;
  }

  // A folder: each report file is read once, walked as it is read and verified on the way; what
  // the walk gave counts only once the folder verifies (verify_package_reading throws otherwise).
  // Read in the package's key order, so that tables arrive as they do from a whole text.
  std::optional<Walker> walker;
  const auto walker_of = [&](std::string_view name) -> Walker& {
    if (!walker) {
      std::string member(name.substr(0, name.size() - std::string_view(".json").size()));
      walker.emplace(std::vector<std::string>{std::move(member)}, wanted, sink, facts);
    }
    return *walker;
  };
  PackageReading reading;
  reading.order = {"compliance_summary.json", "exceptions.json", "monthly_report.json"};
  reading.piece = [&](std::string_view name, std::string_view piece) {
    walker_of(name).feed(piece);
  };
  reading.end = [&](std::string_view name) {
    walker_of(name).finish();
    walker.reset();
  };
  facts.manifest_digest = verify_package_reading(input.folder, reading).manifest_digest;
  return facts;
}

}  // namespace corvalen::review
