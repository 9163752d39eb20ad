// The compliance trend and the plan basis. A stored package is canonical text whose first member
// is "compliance_summary" (keys are sorted) and a stored snapshot's first member is "config"; the
// figures wanted are lines of those objects, found by their indentation, so that the contribution
// lists (megabytes) are passed over in blocks and never parsed.
#include "storage/trend.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "core/errors.h"
#include "core/json_access.h"
#include "storage/store.h"

namespace corvalen {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t NOT_FOUND = std::string::npos;

// The position of `pattern` in `text` from `from`, or NOT_FOUND.
std::size_t find_bytes(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from >= text.size()) return NOT_FOUND;
  const void* at = memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
  return at == nullptr ? NOT_FOUND
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// A stored text read forward in blocks; what has been read and not yet dropped is `window`.
class BlockReader {
 public:
  explicit BlockReader(const CellReader& cell) : cell_(cell) {}

  std::string window;

  // Appends the next block; false at the end of the text.
  bool more() {
    const std::size_t got = cell_.read(next_, BLOCK, window);
    next_ += got;
    return got > 0;
  }
  // Reads until `window` holds at least `size` bytes or the text ends.
  void fill(std::size_t size) {
    while (window.size() < size && more()) {
    }
  }
  // The position of `pattern` from `from`, reading on as needed; NOT_FOUND at the end of the text.
  std::size_t find(std::string_view pattern, std::size_t from) {
    for (;;) {
      const std::size_t at = find_bytes(window, pattern, from);
      if (at != NOT_FOUND) return at;
      if (window.size() >= pattern.size()) {
        from = std::max(from, window.size() - pattern.size() + 1);
      }
      if (!more()) return NOT_FOUND;
    }
  }
  // The position of the closing bracket `closer` that starts a line indented by four spaces,
  // from `from`; NOT_FOUND at the end of the text. With `may_drop` what lies before is dropped
  // while reading on, and the position is in the window as it then stands.
  std::size_t find_closer(char closer, std::size_t from, bool may_drop) {
    constexpr std::string_view indent = "\n    ";
    for (;;) {
      while (from < window.size()) {
        const void* hit = std::memchr(window.data() + from, closer, window.size() - from);
        if (hit == nullptr) break;
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const char*>(hit) - window.data());
        if (at >= indent.size() && window.compare(at - indent.size(), indent.size(), indent) == 0) {
          return at;
        }
        from = at + 1;
      }
      from = std::max(from, window.size());
      if (may_drop) from = drop_before(from, indent.size());
      if (!more()) return NOT_FOUND;
    }
  }
  // Drops what lies before `position`, keeping the last `keep` bytes; returns the new position of
  // what was at `position`.
  std::size_t drop_before(std::size_t position, std::size_t keep) {
    const std::size_t cut = std::min(position, window.size() > keep ? window.size() - keep : 0);
    window.erase(0, cut);
    return position - cut;
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 20;
  const CellReader& cell_;
  std::size_t next_ = 0;
};

// The next line feed from `from` that starts a member line of the head object (four spaces and a
// quote: `closes` false) or its closing line ("  }": `closes` true); NOT_FOUND when none is in
// `text` with the bytes after it that decide.
std::size_t next_head_line(std::string_view text, std::size_t from, bool& closes) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '\n', text.size() - from);
    if (hit == nullptr) return NOT_FOUND;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (at + 5 >= text.size()) return NOT_FOUND;
    const char* line = text.data() + at + 1;
    if (line[0] == ' ' && line[1] == ' ') {
      if (line[2] == '}') {
        closes = true;
        return at;
      }
      if (line[2] == ' ' && line[3] == ' ' && line[4] == '"') {
        closes = false;
        return at;
      }
    }
    from = at + 1;
  }
  return NOT_FOUND;
}

// The named members of an object taken from a whole document (the fallback of head_members).
Json members_of(const Json& object, const std::vector<std::string_view>& keys) {
  Json found = Json::object();
  for (std::string_view key : keys) {
    if (const Json* value = find_member(object, key)) found[std::string(key)] = *value;
  }
  return found;
}

// The members `keys` of the object that a stored document opens with as `first_key`, read from
// its head when the text is laid out canonically and from the whole document otherwise.
Json stored_members(Connection& db, const char* column, std::int64_t rowid,
                    std::string_view first_key, const std::vector<std::string_view>& keys) {
  {
    const CellReader cell(db, "runs", column, rowid);
    if (std::optional<Json> found = head_members(cell, first_key, keys)) return std::move(*found);
  }
  const std::string text = db.read_value("runs", column, rowid);
  const Json document = load_json(text, true);
  return members_of(object_at(document, first_key), keys);
}

const std::vector<std::string_view> PLAN_KEYS = {
    "counted_non_sse", "excluded_materials", "government_paid", "warning_margin_percentage_points"};

// A run of a contract's trend, as the runs table lists it.
struct TrendRun {
  std::string run_id;
  Json month;
  std::string created_at;
  std::int64_t rowid = 0;
};

std::vector<TrendRun> trend_runs(Connection& db, const std::string& contract_id) {
  Statement query(db,
                  "SELECT id, month, created_at, rowid FROM runs WHERE contract_id = ? "
                  "ORDER BY month, created_at, id");
  query.bind_text(1, contract_id);
  std::vector<TrendRun> runs;
  while (query.step()) {
    runs.push_back({query.column_text(0),
                    query.column_is_null(1) ? Json(nullptr) : Json(query.column_text(1)),
                    query.column_text(2), query.column_int64(3)});
  }
  return runs;
}

Json trend_rows(const std::vector<TrendRun>& runs, const std::vector<Json>& summaries) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Json& summary = summaries[i];
    Json row = Json::object();
    row["month"] = runs[i].month;
    row["run_id"] = runs[i].run_id;
    row["created_at"] = runs[i].created_at;
    row["observed_status"] = member(summary, "observed_status");
    row["percentage"] = member(summary, "percentage");
    row["counted_non_sse"] = member(summary, "counted_non_sse");
    row["government_paid"] = member(summary, "government_paid");
    row["limit_percent"] = member(summary, "limit_percent");
    row["warning_margin"] = member(summary, "warning_margin_percentage_points");
    row["compliance_period"] = member(summary, "compliance_period");
    // Ordered by month and then creation time: the newest run of a month is its last one.
    row["latest_of_month"] = i + 1 == runs.size() || runs[i + 1].month != runs[i].month;
    rows.push_back(std::move(row));
  }
  return rows;
}

Json optional_column(const Statement& query, int index) {
  return query.column_is_null(index) ? Json(nullptr) : Json(query.column_text(index));
}

void require_archive_file(const fs::path& db_path) {
  std::error_code error;
  if (!fs::exists(db_path, error)) {
    throw Error("Archive database does not exist: " + db_path.string());
  }
}

}  // namespace

std::optional<Json> head_members(const CellReader& cell, std::string_view first_key,
                                 const std::vector<std::string_view>& keys) {
  // Members of the object are the lines indented by exactly four spaces; it closes on the first
  // line that is exactly "  }". Deeper lines are indented further and strings hold no raw line
  // breaks, so a member whose value spans lines closes on the first line that starts with four
  // spaces and its closing bracket. Such values (the contribution lists) are passed over by
  // looking for their closing bracket only: a general substring search is slow on text whose
  // every line starts with the same run of spaces.
  constexpr std::size_t INDENT = 5;  // the line feed and four spaces
  const std::string head = "{\n  \"" + std::string(first_key) + "\": {";
  std::size_t longest = 0;
  for (std::string_view key : keys) longest = std::max(longest, key.size());

  BlockReader reader(cell);
  reader.fill(head.size() + 1);
  const std::string& window = reader.window;
  if (!std::string_view(window).starts_with(head)) return std::nullopt;
  Json found = Json::object();
  std::size_t pos = head.size();
  if (window.size() > pos && window[pos] == '}') return found;
  std::size_t wanted = keys.size();
  while (wanted > 0) {
    bool closes = false;
    const std::size_t at = next_head_line(window, pos, closes);
    if (at == NOT_FOUND) {
      pos = reader.drop_before(pos, INDENT + 1);
      if (!reader.more()) return std::nullopt;
      continue;
    }
    if (closes) return found;
    pos = reader.drop_before(at, 0);
    const std::size_t key_at = pos + INDENT + 1;
    const std::size_t line_end = reader.find("\n", key_at);
    if (line_end == NOT_FOUND) return std::nullopt;
    // A value that spans lines ends its first line with its opening bracket.
    const char last = window[line_end - 1];
    const bool spans = last == '[' || last == '{';
    std::string_view key;
    for (std::string_view candidate : keys) {
      if (found.contains(std::string(candidate))) continue;
      const std::string_view line(window.data() + key_at, line_end - key_at);
      if (line.size() > candidate.size() + 2 && line.starts_with(candidate) &&
          line.substr(candidate.size()).starts_with("\": ")) {
        key = candidate;
        break;
      }
    }
    if (key.empty()) {
      if (!spans) {
        pos = line_end;
        continue;
      }
      const std::size_t closer = reader.find_closer(last == '[' ? ']' : '}', line_end, true);
      if (closer == NOT_FOUND) return std::nullopt;
      pos = closer + 1;
      continue;
    }
    const std::size_t value_at = key_at + key.size() + 3;
    std::size_t end = line_end;
    if (spans) {
      const std::size_t closer = reader.find_closer(last == '[' ? ']' : '}', line_end, false);
      if (closer == NOT_FOUND) return std::nullopt;
      end = closer + 1;
    }
    std::string_view value(window.data() + value_at, end - value_at);
    if (value.ends_with(',')) value.remove_suffix(1);
    found[std::string(key)] = load_json(value, true);
    --wanted;
    pos = end;
  }
  return found;
}

namespace {

// The trend's summaries, in the order of `runs`, from the summary index (which reads a stored
// package only for a run it does not hold yet).
std::vector<Json> indexed_summaries(const std::vector<TrendRun>& runs, const Json& listed) {
  std::map<std::string, const Json*> by_run;
  for (const Json& row : listed) by_run[string_or(row, "run_id")] = &member(row, "summary");
  std::vector<Json> summaries;
  summaries.reserve(runs.size());
  for (const TrendRun& run : runs) {
    const auto found = by_run.find(run.run_id);
    summaries.push_back(found == by_run.end() ? Json::object() : *found->second);
  }
  return summaries;
}

}  // namespace

Json run_trend(Connection& db, const std::string& contract_id) {
  const std::vector<TrendRun> runs = trend_runs(db, contract_id);
  if (runs.empty()) return Json::array();
  return trend_rows(runs, indexed_summaries(runs, run_summaries(db, contract_id)));
}

Json run_trend(const fs::path& path, const std::string& contract_id) {
  std::vector<TrendRun> runs;
  {
    Connection db(path, OpenMode::read_only);
    runs = trend_runs(db, contract_id);
  }
  if (runs.empty()) return Json::array();
  return trend_rows(runs, indexed_summaries(runs, run_summaries(path, contract_id)));
}

Json run_plan_basis(Connection& db, const std::string& run_id) {
  Statement query(db, "SELECT contract_id, month, rowid FROM runs WHERE id = ?");
  query.bind_text(1, run_id);
  if (!query.step()) throw Error("Unknown archived run");
  const std::int64_t rowid = query.column_int64(2);
  const Json summary = stored_members(db, "package", rowid, "compliance_summary", PLAN_KEYS);
  const Json config = stored_members(db, "snapshot", rowid, "config", {"category"});
  Json basis = Json::object();
  basis["run_id"] = run_id;
  basis["contract_id"] = optional_column(query, 0);
  basis["month"] = optional_column(query, 1);
  basis["category"] = member(config, "category");
  for (std::string_view key : PLAN_KEYS) basis[std::string(key)] = member(summary, key);
  // Only a calculated run carries the calculator's figures.
  for (const char* key : {"category", "counted_non_sse", "excluded_materials", "government_paid",
                          "warning_margin_percentage_points"}) {
    if (!basis[key].is_string()) throw Error(PLAN_NOT_CALCULATED);
  }
  return basis;
}

Json run_plan_basis(const fs::path& path, const std::string& run_id) {
  Connection db(path, OpenMode::read_only);
  return run_plan_basis(db, run_id);
}

Json archived_trend(const fs::path& db_path, const std::string& contract_id,
                    const Secret* archive_passphrase) {
  require_archive_file(db_path);
  if (archive_passphrase == nullptr) return run_trend(db_path, contract_id);
  Store store(db_path, {}, archive_passphrase);
  Json rows = store.trend(contract_id);
  store.close();
  return rows;
}

Json archived_plan_basis(const fs::path& db_path, const std::string& run_id,
                         const Secret* archive_passphrase) {
  require_archive_file(db_path);
  if (archive_passphrase == nullptr) return run_plan_basis(db_path, run_id);
  Store store(db_path, {}, archive_passphrase);
  Json basis = store.plan_basis(run_id);
  store.close();
  return basis;
}

}  // namespace corvalen
