// The shown part of a package. The canonical text is read line by line: every member and element
// stands on lines of its own, indented two spaces a level, so that the members on the way to what
// is shown are followed by their key lines, what is not shown is passed over by searching for its
// closing line, and each element of a shown list is parsed on its own (a batch of them on a few
// threads) and kept only as its row of cells.
#include "storage/shown_run.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "core/errors.h"
#include "core/json_access.h"
#include "core/parallel.h"
#include "storage/workspace.h"

namespace corvalen {

// Cell ends are counted from the row's start, so they fit 32 bits however large text_ grows. The
// cells "ab", "" and "c" store the ends 2, 2 and 3; an empty cell repeats the end before it.
void TextRows::add(const std::vector<std::string>& cells) {
  const std::size_t begin = text_.size();
  row_begins_.push_back(begin);
  row_cells_.push_back(cell_ends_.size());
  for (const std::string& cell : cells) {
    text_ += cell;
    const std::size_t end = text_.size() - begin;
    if (end > std::numeric_limits<std::uint32_t>::max()) throw Error("A shown row is too long");
    cell_ends_.push_back(static_cast<std::uint32_t>(end));
  }
}

// The last row has no following entry in row_cells_, so its cells run to the end of cell_ends_. A
// row out of range throws from at().
std::size_t TextRows::cells(std::size_t row) const {
  const std::size_t end = row + 1 < row_cells_.size() ? row_cells_[row + 1] : cell_ends_.size();
  return end - row_cells_.at(row);
}

// A column past the row's last cell gives an empty view, the same as an empty cell. The view
// points into text_, so a later add() may leave it dangling.
std::string_view TextRows::cell(std::size_t row, std::size_t column) const {
  const std::size_t first = row_cells_.at(row);
  if (column >= cells(row)) return {};
  const std::size_t begin = column == 0 ? 0 : cell_ends_[first + column - 1];
  const std::size_t end = cell_ends_[first + column];
  return std::string_view(text_).substr(row_begins_[row] + begin, end - begin);
}

// Capacities are counted rather than sizes, so space reserved but not yet filled is included.
std::size_t TextRows::bytes() const {
  return text_.capacity() + row_begins_.capacity() * sizeof(std::size_t) +
         row_cells_.capacity() * sizeof(std::size_t) +
         cell_ends_.capacity() * sizeof(std::uint32_t);
}

namespace {

using Path = std::vector<std::string>;

// A path counts as its own prefix; callers that need a strictly longer path compare the sizes
// themselves.
bool starts_with(const Path& path, const Path& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

const Json* at_path(const Json& root, const Path& path, std::size_t from = 0) {
  const Json* value = &root;
  for (std::size_t i = from; i < path.size() && value != nullptr; ++i)
    value = find_member(*value, path[i]);
  return value;
}

// Makes the objects on the way, replacing a value there that is not an object. The path needs at
// least one key, because its last key names the member that is set.
void set_at(Json& root, const Path& path, Json value) {
  Json* place = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Json& next = (*place)[path[i]];
    if (!next.is_object()) next = Json::object();
    place = &next;
  }
  (*place)[path.back()] = std::move(value);
}

// Rows of the elements of one list, made on a few threads and added in order.
void add_rows(std::size_t count, const std::function<std::vector<std::string>(std::size_t)>& row,
              TextRows& rows) {
  // The threads write to separate slots of a vector sized beforehand, so they need no lock.
  // TextRows has none either, so it is filled afterwards by the calling thread, which also keeps
  // the rows in element order.
  std::vector<std::vector<std::string>> cells(count);
  const auto parts = slices(count, 256);
  for_slices(parts, [&](std::size_t k) {
    for (std::size_t i = parts[k].first; i < parts[k].second; ++i) cells[i] = row(i);
  });
  for (const std::vector<std::string>& row : cells) rows.add(row);
}

[[noreturn]] void not_laid_out() {
  throw Error("The stored package is not laid out as canonical text");
}

// A line of nothing but spaces gives its full length, so the content after it is empty; the
// callers test for that.
std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Drops the comma that separates a value from the next one (no value itself ends with one).
std::string_view without_comma(std::string_view text, bool* had = nullptr) {
  const bool comma = !text.empty() && text.back() == ',';
  if (had != nullptr) *had = comma;
  return comma ? text.substr(0, text.size() - 1) : text;
}

// An empty container stands whole on its line as "{}" or "[]", does not count as opening, and is
// handled like a plain value.
bool opens(std::string_view value) { return value == "{" || value == "["; }

// A member line's key and value, the indentation already taken off.
struct MemberLine {
  std::string key;
  // This view points into the text that was parsed, so it must be used before the reader's buffer
  // changes.
  std::string_view value;  // without the separating comma
  bool comma = false;
};

// Finds the key's closing quote by stepping over whatever follows a backslash. In "a\"b": 1, the
// quote after the backslash is passed over, the key is decoded by the JSON parser because it holds
// an escape, and the value is 1 with comma set.
MemberLine member_line(std::string_view content) {
  if (content.empty() || content.front() != '"') not_laid_out();
  std::size_t end = 1;
  bool escaped = false;
  for (; end < content.size() && content[end] != '"'; ++end) {
    if (content[end] == '\\') {
      escaped = true;
      ++end;
    }
  }
  // The size test must come first: a backslash at the very end moves end beyond the text, where
  // substr would throw an error of its own.
  if (end >= content.size() || content.substr(end + 1, 2) != ": ") not_laid_out();
  MemberLine line;
  line.key = escaped ? load_json(content.substr(0, end + 1)).get<std::string>()
                     : std::string(content.substr(1, end - 1));
  line.value = without_comma(content.substr(end + 3), &line.comma);
  return line;
}

// Reads the text as a state machine over buffer_, of which the part before pos_ is used up. Each
// step takes a line, a list element or a skipped stretch, or reports that more text is needed and
// leaves the unfinished part in place for the next feed(). Kept members are rebuilt in
// collect_text_ and parsed into out.head; list elements gather in a batch that flush() turns into
// rows. Feed the pieces in order, then call finish() once.
class TextReader {
 public:
  TextReader(const ShownParts& parts, ShownRun& out) : parts_(parts), out_(out) {
    out_.rows.resize(parts_.lists.size());
  }

  void feed(std::string_view piece) {
    buffer_.append(piece);
    run(false);
    // Used text is dropped after more than 16 MiB of it, not after every piece, so the unread tail
    // is seldom moved. skip_from_ is a position in the same buffer and must move with it.
    if (pos_ > (16u << 20)) {
      buffer_.erase(0, pos_);
      if (mode_ == Mode::skip) skip_from_ -= pos_;
      pos_ = 0;
    }
  }

  void finish() {
    // The last line may lack a line feed, so it is accepted only now. Text that stops before the
    // outer closing brace leaves another mode and is refused.
    run(true);
    if (mode_ != Mode::done) not_laid_out();
  }

 private:
  // The text goes from start to walk, which follows the objects on the way to what is shown. From
  // walk it enters collect for a kept container, list for a shown list, or skip, which returns
  // through drop_line. A list met inside a kept member goes back to collect. The outer closing
  // brace leads to done.
  enum class Mode { start, walk, collect, list, skip, drop_line, done };

  struct Walk {
    std::size_t indent;  // of its member lines
    Path path;
  };
  // An open container inside a kept member.
  struct Open {
    std::size_t indent;
    bool object;
    std::string key;  // its key in its parent, empty in an array
  };

  void run(bool final) {
    while (mode_ != Mode::done && step(final)) {
    }
  }

  // The next whole line, without its line feed; false when more text is needed.
  bool next_line(bool final, std::string_view& line) {
    const char* begin = buffer_.data() + pos_;
    const void* feed = std::memchr(begin, '\n', buffer_.size() - pos_);
    if (feed == nullptr) {
      if (!final || pos_ >= buffer_.size()) return false;
      line = std::string_view(begin, buffer_.size() - pos_);
      pos_ = buffer_.size();
      return true;
    }
    const std::size_t length = static_cast<const char*>(feed) - begin;
    line = std::string_view(begin, length);
    pos_ += length + 1;
    return true;
  }

  bool step(bool final) {
    // These two modes move pos_ by themselves, as they may have to wait for more than one line.
    if (mode_ == Mode::skip) return skip();
    if (mode_ == Mode::list) return list_step(final);
    std::string_view line;
    if (!next_line(final, line)) {
      if (final) not_laid_out();
      return false;
    }
    switch (mode_) {
      case Mode::start:
        if (line == "{}") {
          mode_ = Mode::done;
        } else if (line == "{") {
          // Members of the outermost object stand two spaces in, and the path to that object is
          // empty.
          walks_.push_back({2, {}});
          mode_ = Mode::walk;
        } else {
          not_laid_out();
        }
        break;
      case Mode::walk:
        walk_line(line);
        break;
      case Mode::collect:
        collect_line(line);
        break;
      case Mode::drop_line:
        mode_ = Mode::walk;
        break;
      default:
        not_laid_out();
    }
    return true;
  }

  bool is_kept(const Path& path) const {
    return std::find(parts_.kept.begin(), parts_.kept.end(), path) != parts_.kept.end();
  }
  std::optional<std::size_t> list_of(const Path& path) const {
    for (std::size_t k = 0; k < parts_.lists.size(); ++k)
      if (parts_.lists[k].path == path) return k;
    return std::nullopt;
  }
  // Only strictly longer paths count: the object must lead to something shown, not be it.
  bool on_the_way(const Path& path) const {
    for (const Path& kept : parts_.kept)
      if (kept.size() > path.size() && starts_with(kept, path)) return true;
    for (const ShownList& list : parts_.lists)
      if (list.path.size() > path.size() && starts_with(list.path, path)) return true;
    return false;
  }

  void walk_line(std::string_view line) {
    const Walk& walk = walks_.back();
    const std::size_t indent = indent_of(line);
    const std::string_view content = line.substr(indent);
    if (!content.empty() && content.front() == '}') {
      // A closing brace stands one level left of its members: members at indent 4 close at indent
      // 2. Closing the outermost object, with members at 2 and the brace at 0, ends the reading.
      if (indent + 2 != walk.indent) not_laid_out();
      walks_.pop_back();
      if (walks_.empty()) mode_ = Mode::done;
      return;
    }
    if (indent != walk.indent) not_laid_out();
    const MemberLine member = member_line(content);
    Path child = walk.path;
    child.push_back(member.key);
    // Kept members are tested before lists and ways, because a shown list inside a kept member is
    // taken out by collect_line() instead.
    if (is_kept(child)) {
      if (opens(member.value)) {
        collect_path_ = std::move(child);
        collect_text_.assign(member.value);
        collect_text_ += '\n';
        // The first open container has no key here, since collect_path_ already ends with it.
        collect_open_ = {{indent, member.value == "{", {}}};
        mode_ = Mode::collect;
      } else {
        set_at(out_.head, child, load_json(member.value, true));
      }
      return;
    }
    if (const std::optional<std::size_t> k = list_of(child)) {
      if (member.value == "[") start_list(*k, indent, false, {});
      return;
    }
    if (member.value == "{" && on_the_way(child)) {
      walks_.push_back({indent + 2, std::move(child)});
      return;
    }
    // A plain value went by with its own line; a container that is not shown still has its inner
    // lines ahead.
    if (opens(member.value)) start_skip(indent, member.value == "{" ? '}' : ']');
  }

  // The path of the kept member's container now open, when only objects lead to it.
  std::optional<Path> collect_place() const {
    Path path = collect_path_;
    for (std::size_t i = 0; i < collect_open_.size(); ++i) {
      if (!collect_open_[i].object) return std::nullopt;
      if (i > 0) path.push_back(collect_open_[i].key);
    }
    return path;
  }

  void collect_line(std::string_view line) {
    const std::size_t indent = indent_of(line);
    const std::string_view content = line.substr(indent);
    if (content.empty()) not_laid_out();
    if (content.front() == '}' || content.front() == ']') {
      // The closing line must stand at the indent of the innermost open container, so a misplaced
      // bracket is refused here.
      if (collect_open_.empty() || collect_open_.back().indent != indent) not_laid_out();
      collect_open_.pop_back();
      if (collect_open_.empty()) {
        // The comma after the whole member belongs to the object around it and would make the
        // collected text invalid JSON.
        collect_text_ += without_comma(content);
        set_at(out_.head, collect_path_, load_json(collect_text_, true));
        collect_text_.clear();
        collect_text_.shrink_to_fit();
        mode_ = Mode::walk;
        return;
      }
      collect_text_.append(line);
      collect_text_ += '\n';
      return;
    }
    if (collect_open_.back().object) {
      const MemberLine member = member_line(content);
      if (member.value == "[") {
        if (std::optional<Path> place = collect_place()) {
          place->push_back(member.key);
          if (const std::optional<std::size_t> k = list_of(*place)) {
            // The part handed over is the line up to its value, `"rows": ` for the line `"rows":
            // [`. It is a view into the buffer, and start_list() copies it.
            start_list(
                *k, indent, true,
                content.substr(0, content.size() - member.value.size() - (member.comma ? 1 : 0)));
            return;
          }
        }
      }
      if (opens(member.value)) collect_open_.push_back({indent, member.value == "{", member.key});
    } else if (opens(without_comma(content))) {
      collect_open_.push_back({indent, content.front() == '{', {}});
    }
    collect_text_.append(line);
    collect_text_ += '\n';
  }

  void start_list(std::size_t k, std::size_t indent, bool in_collect, std::string_view key_part) {
    list_ = k;
    element_indent_ = indent + 2;
    list_in_collect_ = in_collect;
    list_key_.assign(key_part);
    mode_ = Mode::list;
  }

  // The line feed before the first line from `from` on that is `indent` spaces and `closer`;
  // npos when the buffer holds none. Such a line is found by its closer, which is rarer than
  // line feeds followed by spaces.
  std::size_t closing_line(std::size_t from, std::size_t indent, char closer) const {
    const char* data = buffer_.data();
    // The closer can stand no earlier than this when the line feed is at `from` itself; this also
    // keeps the subtraction below from going under `from`.
    std::size_t at = from + indent + 1;
    while (at < buffer_.size()) {
      const void* hit = std::memchr(data + at, closer, buffer_.size() - at);
      if (hit == nullptr) return std::string::npos;
      const std::size_t found = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      const std::size_t line = found - indent - 1;
      if (data[line] == '\n' &&
          std::all_of(data + line + 1, data + found, [](char c) { return c == ' '; }))
        return line;
      at = found + 1;
    }
    return std::string::npos;
  }

  void start_skip(std::size_t indent, char closer) {
    skip_indent_ = indent;
    skip_closer_ = closer;
    // The search starts on the line feed that ends the opening line, because closing_line() needs
    // the line feed before the closer.
    skip_from_ = pos_ - 1;
    mode_ = Mode::skip;
  }

  bool skip() {
    const std::size_t found = closing_line(skip_from_, skip_indent_, skip_closer_);
    if (found == std::string::npos) {
      // A match is a line feed, the indent and the closer. The last indent + 1 characters may be
      // its beginning, so they are kept: with indent 2, the final three. Everything before them
      // can be dropped.
      if (buffer_.size() >= skip_from_ + skip_indent_ + 1)
        skip_from_ = buffer_.size() - skip_indent_ - 1;
      pos_ = skip_from_;
      return false;
    }
    // The closing line itself is left to drop_line, since its comma and line feed may come with a
    // later piece.
    pos_ = found + 1;
    mode_ = Mode::drop_line;
    return true;
  }

  bool list_step(bool final) {
    const std::size_t start = pos_;
    std::string_view line;
    if (!next_line(final, line)) {
      if (final) not_laid_out();
      return false;
    }
    const std::size_t indent = indent_of(line);
    const std::string_view content = line.substr(indent);
    if (indent + 2 == element_indent_ && !content.empty() && content.front() == ']') {
      // The batch must be turned into rows before the mode changes, because flush() files them
      // under list_, which the next list overwrites.
      flush();
      if (list_in_collect_) {
        // The list's key goes back with an empty array, and with the comma if the closing line had
        // one, so the collected text stays valid JSON.
        collect_text_ += list_key_;
        collect_text_ += "[]";
        if (content.size() > 1 && content[1] == ',') collect_text_ += ',';
        collect_text_ += '\n';
        mode_ = Mode::collect;
      } else {
        mode_ = Mode::walk;
      }
      return true;
    }
    if (indent != element_indent_) not_laid_out();
    const std::string_view value = without_comma(content);
    if (opens(value)) {
      const std::size_t found = closing_line(pos_ - 1, indent, value == "{" ? '}' : ']');
      if (found == std::string::npos) {
        if (final) not_laid_out();
        pos_ = start;  // the element is read again once the rest of it is here
        return false;
      }
      // `found` is the line feed, so with indent 4 and found 100 the closer is at 105 and the
      // element ends before 106, without its comma.
      const std::size_t end = found + indent + 2;
      // The closing line, with its comma, is whole before the element is taken.
      const void* feed = std::memchr(buffer_.data() + end, '\n', buffer_.size() - end);
      if (feed == nullptr && !final) {
        pos_ = start;
        return false;
      }
      batch_text_.append(buffer_, start, end - start);
      batch_ends_.push_back(batch_text_.size());
      pos_ = feed == nullptr
                 ? buffer_.size()
                 : static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data()) + 1;
    } else {
      batch_text_.append(value);
      batch_ends_.push_back(batch_text_.size());
    }
    // Either limit ends the batch: many small elements reach the count, a few large ones the size.
    if (batch_ends_.size() >= 4096 || batch_text_.size() >= (16u << 20)) flush();
    return true;
  }

  // Elements lie end to end in batch_text_; with ends 5 and 9 the second is the 4 characters from
  // 5. The threads read views of that text, so it is cleared only after add_rows() returns.
  void flush() {
    if (batch_ends_.empty()) return;
    const std::string_view text(batch_text_);
    const RowCells& cells = parts_.lists[list_].cells;
    add_rows(
        batch_ends_.size(),
        [&](std::size_t i) {
          const std::size_t begin = i == 0 ? 0 : batch_ends_[i - 1];
          return cells(load_json(text.substr(begin, batch_ends_[i] - begin), true));
        },
        out_.rows[list_]);
    batch_text_.clear();
    batch_ends_.clear();
  }

  const ShownParts& parts_;
  ShownRun& out_;
  std::string buffer_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::start;
  // The open objects from the package down to the current one; the last gives the expected indent
  // and path.
  std::vector<Walk> walks_;
  // A kept member being read.
  Path collect_path_;
  std::string collect_text_;
  std::vector<Open> collect_open_;
  // A shown list being read.
  std::size_t list_ = 0;
  std::size_t element_indent_ = 0;
  bool list_in_collect_ = false;
  std::string list_key_;
  std::string batch_text_;
  std::vector<std::size_t> batch_ends_;
  // What is passed over ends at the first line of `skip_indent_` spaces and `skip_closer_`.
  std::size_t skip_indent_ = 0;
  char skip_closer_ = '}';
  std::size_t skip_from_ = 0;
};

}  // namespace

ShownRun shown_run(const Json& package, const ShownParts& parts) {
  ShownRun out;
  // One entry for each list, even if it turns out absent, so that rows[k] belongs to
  // parts.lists[k].
  out.rows.resize(parts.lists.size());
  for (const Path& kept : parts.kept) {
    const Json* value = at_path(package, kept);
    if (value == nullptr) continue;
    Json copy = *value;
    for (const ShownList& list : parts.lists) {
      // Only lists strictly inside the kept member are emptied in its copy.
      if (list.path.size() <= kept.size() || !starts_with(list.path, kept)) continue;
      Json* inner = &copy;
      // Membership is tested before indexing, because operator[] on a missing key would add a null
      // member to the copy.
      for (std::size_t i = kept.size(); i < list.path.size() && inner != nullptr; ++i)
        inner =
            inner->is_object() && inner->contains(list.path[i]) ? &(*inner)[list.path[i]] : nullptr;
      if (inner != nullptr && inner->is_array()) *inner = Json::array();
    }
    set_at(out.head, kept, std::move(copy));
  }
  for (std::size_t k = 0; k < parts.lists.size(); ++k) {
    const Json* list = at_path(package, parts.lists[k].path);
    if (list == nullptr || !list->is_array()) continue;
    const RowCells& cells = parts.lists[k].cells;
    add_rows(
        list->size(), [&](std::size_t i) { return cells((*list)[i]); }, out.rows[k]);
  }
  return out;
}

ShownRun shown_run_of_text(const std::function<void(const ByteSink&)>& produce,
                           const ShownParts& parts) {
  ShownRun out;
  TextReader reader(parts, out);
  produce([&reader](std::string_view piece) { reader.feed(piece); });
  // Without this call a text cut short would pass as a result with parts missing.
  reader.finish();
  return out;
}

ShownRun shown_run(const WorkspaceBase& workspace, const std::string& run_id,
                   const ShownParts& parts) {
  return shown_run_of_text([&](const ByteSink& sink) { workspace.read_package_text(run_id, sink); },
                           parts);
}

}  // namespace corvalen
