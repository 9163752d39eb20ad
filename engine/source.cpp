// read_source: profile checks, the CSV and XLSX readers, and the row processing shared by both.
#include "engine/source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/text.h"
#include "engine/csv.h"
#include "engine/import_profile.h"
#include "engine/xlsx.h"
#include "io/zip.h"

namespace corvalen {
namespace {

// Indexed with month - 1. format_date writes a name whole for %B and cuts it to three letters for
// %b, so both come out in English whatever the locale.
constexpr const char* MONTHS[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};

// Zero-padded decimal text of v in at least `width` digits, as printf's "%0*d" writes it; the
// common case (0 to 9999) without printf, which costs more than the rest of a date.
void append_padded(std::string& out, int v, int width) {
  // The four digits are worked out first, then leading zeros are dropped until `width` digits are
  // left. With width 2, 7 gives "0007" and then "07", while 123 gives "0123" and then "123": a
  // longer number is never cut.
  if (v >= 0 && v <= 9999 && width <= 4) {
    char digits[4] = {static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                      static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    int first = 0;
    while (first < 4 - width && digits[first] == '0') ++first;
    out.append(digits + first, static_cast<std::size_t>(4 - first));
    return;
  }
  // Negative values and those above 9999 come here, because the four-digit buffer above cannot
  // hold them.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  out += buf;
}

std::string two(int v) {
  std::string out;
  append_padded(out, v, 2);
  return out;
}

std::string iso_date_text(const XlsxDateTime& dt) {
  std::string out;
  out.reserve(10);
  append_padded(out, dt.year, 4);
  out += '-';
  append_padded(out, dt.month, 2);
  out += '-';
  append_padded(out, dt.day, 2);
  return out;
}

std::string iso_date_time_text(const XlsxDateTime& dt) {
  std::string out = iso_date_text(dt);
  out += 'T';
  append_padded(out, dt.hour, 2);
  out += ':';
  append_padded(out, dt.minute, 2);
  out += ':';
  append_padded(out, dt.second, 2);
  // A fraction is written only when there is one, and then with all six digits: 5000 microseconds
  // gives ".005000".
  if (dt.microsecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06d", dt.microsecond);
    out += buf;
  }
  return out;
}

// Changes A to Z only and ignores the locale, so the bytes of non-ASCII characters in a file name
// stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Extension of the file name's last component, leading dots not counting ("a/.csv" has none).
std::string extension_of(std::string_view name) {
  // Both separators end a directory part, so a Windows path is cut correctly on any platform.
  std::size_t slash = name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t first = base.find_first_not_of('.');
  if (first == std::string_view::npos) return "";
  std::size_t dot = base.rfind('.');
  // The last dot must come after the leading ones. In "..csv" the first other character is at 2
  // and the last dot at 1, so there is no extension; "a.tar.CSV" gives ".csv".
  if (dot == std::string_view::npos || dot < first) return "";
  return lower_ascii(base.substr(dot));
}

// Takes its own copy, so sorting leaves the caller's list alone. The sorted order keeps error
// messages the same however the profile orders its mappings.
std::string join_sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Appends a member whose key is known to be new: the object's own emplace searches its members
// first, which costs a pass per member on wide sheets.
using Members = std::vector<std::pair<const std::string, Json>>;  // the base of Json::object_t
// Goes through the vector base on purpose, to reach its emplace_back. Nothing here looks for a
// duplicate, so a repeated key would leave two members of the same name in the object.
void append_member(Json& object, const std::string& key, Json value) {
  static_cast<Members&>(object.get_ref<Json::object_t&>()).emplace_back(key, std::move(value));
}

// One cell of a row as read: a value, or a text held in the rows' arena.
struct Cell {
  enum class Kind : std::uint8_t { Null, Text, Integer, Float, Boolean };
  Kind kind = Kind::Null;
  // Set by RowBuilder::add on a field's cell only; the raw cells keep false.
  bool formula = false;
  std::uint32_t length = 0;  // of a text
  // `kind` says which member may be read. Null uses none of them, and Text needs `offset` together
  // with `length`.
  union {
    std::size_t offset;  // of a text in the arena
    std::int64_t integer;
    double number;
    bool boolean;
  };
  Cell() : offset(0) {}
};

// Rows as the reader gives them: every text copied once into one arena, every cell a value or an
// offset into it. Offsets, not views, so that the arena may grow (and the reader reuse its
// buffers) while rows are read.
class ReadRows {
 public:
  // A text is at most as long as its source's uncompressed members.
  static_assert(MAX_UNCOMPRESSED_BYTES < UINT32_MAX && MAX_BYTES < UINT32_MAX);
  void reserve_text(std::size_t bytes) { arena_.reserve(bytes); }
  // Stores the characters but does not place the cell in a row; the caller passes the result to
  // add(). The offset has to be taken before the append, while the arena's size is still the start
  // of this text.
  Cell text(std::string_view value) {
    Cell cell;
    cell.kind = Cell::Kind::Text;
    cell.offset = arena_.size();
    cell.length = static_cast<std::uint32_t>(value.size());
    arena_.append(value);
    return cell;
  }
  void add(Cell cell) { cells_.push_back(cell); }
  // Must be called before the row's first add(), since the current cell count is recorded as where
  // the row begins.
  void start_row(std::size_t number) { rows_.push_back({number, cells_.size()}); }
  // The reference lasts only until the next add(), which may move the vector, so copy the cell
  // before adding another.
  Cell& cell_at(std::size_t index) { return cells_[index]; }
  std::size_t cell_count() const { return cells_.size(); }

  std::size_t size() const { return rows_.size(); }
  std::size_t number(std::size_t row) const { return rows_[row].number; }
  // Points into cells_ and carries no length: the caller has to know how many cells a row holds,
  // and must not keep the pointer across an add().
  const Cell* cells(std::size_t row) const { return cells_.data() + rows_[row].first; }
  // Text is copied out of the arena, so the Json stays valid after these rows are gone.
  Json value(const Cell& cell) const {
    switch (cell.kind) {
      case Cell::Kind::Null:
        return Json();
      case Cell::Kind::Text:
        return Json(std::string(arena_.data() + cell.offset, cell.length));
      case Cell::Kind::Integer:
        return Json(cell.integer);
      case Cell::Kind::Float:
        return Json(cell.number);
      case Cell::Kind::Boolean:
        return Json(cell.boolean);
    }
    return Json();
  }

 private:
  // No cell count is kept, because RowBuilder gives each row the same number: one per heading plus
  // one per field.
  struct Row {
    std::size_t number;
    std::size_t first;  // index of its first cell
  };
  std::string arena_;
  std::vector<Cell> cells_;
  std::vector<Row> rows_;
};

}  // namespace

// Per row: one raw cell per heading, then one value cell per field.
struct SourceRows::Data {
  ReadRows read;
  std::vector<std::string> fields;
  std::vector<std::string> headings;
  Json source_columns;  // field to column letters
  std::string file_id;
  std::string sheet;
};

// These members are defined here, after Data, because destroying a unique_ptr needs the complete
// type.
SourceRows::SourceRows() = default;
SourceRows::SourceRows(std::unique_ptr<Data> data) : data_(std::move(data)) {}
SourceRows::SourceRows(SourceRows&&) noexcept = default;
SourceRows& SourceRows::operator=(SourceRows&&) noexcept = default;
SourceRows::~SourceRows() = default;

// An object made by default or moved from has no data and counts as empty. row() makes no such
// test, so its index must be below size().
std::size_t SourceRows::size() const { return data_ ? data_->read.size() : 0; }

Json SourceRows::row(std::size_t r) const {
  const Data& d = *data_;
  const Cell* raw_cells = d.read.cells(r);
  // The value cells follow the raw ones. With 3 headings and 2 fields, cells 0 to 2 are raw and
  // cells 3 and 4 are the fields.
  const Cell* cells = raw_cells + d.headings.size();
  Json record = Json::object();
  Json values = Json::object();
  Json formula_fields = Json::array();
  record.get_ref<Json::object_t&>().reserve(4);
  values.get_ref<Json::object_t&>().reserve(d.fields.size());
  for (std::size_t f = 0; f < d.fields.size(); ++f) {
    // Skipping the duplicate search is sound here: field names are the keys of one JSON object,
    // and RowBuilder::headings refuses repeated headings, which covers the raw members below.
    append_member(values, d.fields[f], d.read.value(cells[f]));
    if (cells[f].formula) formula_fields.push_back(d.fields[f]);
  }
  Json raw = Json::object();
  raw.get_ref<Json::object_t&>().reserve(d.headings.size());
  for (std::size_t i = 0; i < d.headings.size(); ++i)
    append_member(raw, d.headings[i], d.read.value(raw_cells[i]));
  record.emplace("values", std::move(values));
  record.emplace("raw", std::move(raw));
  record.emplace("formula_fields", std::move(formula_fields));
  Json source = Json::object();
  source.get_ref<Json::object_t&>().reserve(4);
  source.emplace("file_id", d.file_id);
  source.emplace("sheet", d.sheet);
  source.emplace("row", d.read.number(r));
  source.emplace("columns", Json(d.source_columns));
  record.emplace("source", std::move(source));
  return record;
}

Json SourceRows::json() const {
  Json rows = Json::array();
  auto& items = rows.get_ref<Json::array_t&>();
  // The array gets its full size first, so each range assigns only its own elements, nothing is
  // reallocated during the work, and the rows stay in file order.
  items.resize(size());
  parallel_for(size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) items[r] = row(r);
  });
  return rows;
}

// Compares each given row with the one read and puts the read one in its place when they are
// equal. When the result is false, some rows may already have been replaced, but only by rows that
// compared equal to them.
bool SourceRows::replace_if_equal(Json& rows) const {
  if (!rows.is_array() || rows.size() != size()) return false;
  auto& items = rows.get_ref<Json::array_t&>();
  const auto parts = slices(items.size());
  // One char per slice, not vector<bool>, whose packed bits would make neighbouring slices write
  // to the same byte.
  std::vector<char> equal(parts.size(), 1);
  for_slices(parts, [&](std::size_t k) {
    for (std::size_t r = parts[k].first; r < parts[k].second; ++r) {
      Json read = row(r);
      if (!json_equal(read, items[r])) {
        equal[k] = 0;
        // Ends this slice only; the others go on, and the flags are combined after all of them
        // have finished.
        return;
      }
      items[r] = std::move(read);
    }
  });
  return std::find(equal.begin(), equal.end(), 0) == equal.end();
}

namespace {

// The row processing common to both formats. A row view gives its width, emptiness tests, the
// cell of a column, whether that column holds a formula, a date field's own cell where the
// profile's pattern writes it, and a column's heading text. Rows are read in one pass in file
// order that makes every check and refusal.
class RowBuilder {
 public:
  // `columns` and `profile` are kept by reference and must outlive the builder. Fields are listed
  // in the order the mapping is iterated, and date_fields_ and later field_columns_ follow that
  // order, so one index f serves all three.
  RowBuilder(const Json& columns, std::size_t header_row, const ImportProfile& profile,
             std::string file_id, std::string sheet)
      : columns_(columns),
        header_row_(header_row),
        profile_(profile),
        rows_(std::make_unique<SourceRows::Data>()) {
    rows_->file_id = std::move(file_id);
    rows_->sheet = std::move(sheet);
    for (auto it = columns.begin(); it != columns.end(); ++it) {
      rows_->fields.push_back(it.key());
      date_fields_.push_back(it.key() == "date" || it.key() == "work_date");
    }
  }

  // The readers ask this after the last row: a file that ends before the header row never reaches
  // headings(), and would otherwise look like a source with no rows.
  bool header_seen() const { return header_seen_; }
  void reserve_text(std::size_t bytes) { rows_->read.reserve_text(bytes); }

  template <typename Row>
  void add(std::size_t row_no, const Row& row) {
    progress_row();
    // The limit is on the row's number in the file, not on the rows kept, so skipped and blank
    // rows use it up too.
    if (row_no > MAX_ROWS) throw ImportFailure("Source exceeds the 100,000-row Phase 1 limit");
    if (row_no < header_row_) return;
    if (row_no == header_row_) {
      headings(row);
      return;
    }
    const std::size_t n = row.size();
    // A blank row is dropped without a trace except in the numbering: if row 7 is blank, the rows
    // kept are 6 and then 8.
    if (row.all_empty()) return;
    // Cells beyond the last heading are accepted if they are empty; a value there has no heading
    // to belong to, so the import is refused.
    const std::size_t width = rows_->headings.size();
    if (row.nonempty_from(width))
      throw ImportFailure("Unexpected extra data columns at row " + std::to_string(row_no));

    ReadRows& read = rows_->read;
    read.start_row(row_no);
    const std::size_t first = read.cell_count();
    // A short row is filled up with Null cells. SourceRows::row finds the field cells by skipping
    // one cell per heading, so a missing cell would shift every later value.
    for (std::size_t i = 0; i < width; ++i) read.add(i < n ? row.cell(i, read) : Cell());
    // A field's value is its column's raw cell, but for a date the profile's pattern writes.
    for (std::size_t f = 0; f < field_columns_.size(); ++f) {
      const std::size_t col = field_columns_[f];
      Cell cell;
      // A field whose column lies beyond the end of a short row stays Null, and the row's cells
      // are not asked about it.
      if (col < n) {
        std::optional<Cell> own;
        if (date_fields_[f]) own = row.date_cell(col, *this, read);
        // The copied cell shares the raw cell's place in the arena, so its text is not stored
        // twice. Only a date written with the pattern adds a text of its own.
        cell = own ? *own : read.cell_at(first + col);
        cell.formula = row.formula(col);
      }
      read.add(cell);
    }
  }

  // The rows read.
  SourceRows take() { return SourceRows(std::move(rows_)); }

  // A date written with the profile's pattern (for the date fields).
  std::string profile_date(int year, int month, int day) const {
    return format_date(year, month, day, profile_.date_format());
  }

 private:
  template <typename Row>
  void headings(const Row& row) {
    header_seen_ = true;
    const std::size_t n = row.size();
    std::vector<std::string>& headings = rows_->headings;
    // Serves two purposes: a failed emplace reveals a repeated heading, and the finished map gives
    // the column of each mapped heading.
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<std::string> heading = row.heading(i);
      if (!heading || heading->empty() || !index.emplace(*heading, i).second)
        throw ImportFailure("Headers must be unique nonblank text");
      headings.push_back(std::move(*heading));
    }
    // All missing headings are collected before the refusal, so that one message names them all.
    std::vector<std::string> missing;
    for (auto it = columns_.begin(); it != columns_.end(); ++it)
      if (index.find(it->get_ref<const std::string&>()) == index.end())
        missing.push_back(it->get<std::string>());
    if (!missing.empty()) throw ImportFailure("Missing source columns: " + join_sorted(missing));
    rows_->source_columns = Json::object();
    for (auto it = columns_.begin(); it != columns_.end(); ++it) {
      // operator[] cannot insert a new entry here, because the loop above has refused any mapping
      // whose heading is absent.
      std::size_t col = index[it->get_ref<const std::string&>()];
      field_columns_.push_back(col);
      rows_->source_columns.emplace(it.key(), column_letters(col));
    }
  }

  const Json& columns_;
  std::size_t header_row_;
  const ImportProfile& profile_;
  std::vector<bool> date_fields_;  // "date" and "work_date" are written with the profile's pattern
  std::vector<std::size_t> field_columns_;
  bool header_seen_ = false;
  std::unique_ptr<SourceRows::Data> rows_;
};

// Holds views of the current record only. ReadRows::text copies what is kept, so the view need not
// outlast the call to add().
struct CsvRow {
  const std::vector<std::string_view>& fields;
  std::size_t size() const { return fields.size(); }
  bool all_empty() const { return nonempty_from(0) == false; }
  bool nonempty_from(std::size_t first) const {
    for (std::size_t i = first; i < fields.size(); ++i)
      if (!fields[i].empty()) return true;
    return false;
  }
  // CSV carries plain text only, so a field such as "=A1" is kept as its characters and is not
  // marked as a formula.
  bool formula(std::size_t) const { return false; }
  // An empty field becomes an empty text, not Null; in CSV, Null comes only from a row shorter
  // than the header.
  Cell cell(std::size_t i, ReadRows& read) const { return read.text(fields[i]); }
  // CSV dates are text already and are passed on as written, so the field uses the raw cell.
  std::optional<Cell> date_cell(std::size_t, const RowBuilder&, ReadRows&) const { return {}; }
  std::optional<std::string> heading(std::size_t i) const { return std::string(fields[i]); }
};

// The text of a date-time cell: the date alone at midnight, else date and time.
std::string date_time_text(const XlsxDateTime& dt) {
  // 5 March 2024 gives "2024-03-05" at midnight and "2024-03-05T14:30:00" at half past two.
  return dt.midnight() ? iso_date_text(dt) : iso_date_time_text(dt);
}

struct XlsxRowView {
  const XlsxRow& row;
  // The formula flag plays no part: a formula cell with no value is blank, while a text of spaces
  // is not.
  static bool blank(const XlsxCell& c) {
    return c.type == XlsxCell::Type::Empty || (c.type == XlsxCell::Type::Text && c.text.empty());
  }
  std::size_t size() const { return row.width(); }
  bool all_empty() const { return nonempty_from(0) == false; }
  bool nonempty_from(std::size_t first) const {
    // Cells carry their own column number, which is compared instead of their position in the
    // list, since a row need not hold a cell for every column.
    for (const XlsxCell& c : row.cells)
      if (c.column >= first && !blank(c)) return true;
    return false;
  }
  bool formula(std::size_t i) const {
    const XlsxCell* c = row.at(i);
    return c != nullptr && c->formula;
  }
  Cell cell(std::size_t i, ReadRows& read) const {
    const XlsxCell* c = row.at(i);
    Cell cell;
    if (c == nullptr) return cell;
    switch (c->type) {
      case XlsxCell::Type::Empty:
        break;
      case XlsxCell::Type::Integer:
        cell.kind = Cell::Kind::Integer;
        cell.integer = c->integer;
        break;
      case XlsxCell::Type::Float:
        cell.kind = Cell::Kind::Float;
        cell.number = c->number;
        break;
      case XlsxCell::Type::Boolean:
        cell.kind = Cell::Kind::Boolean;
        cell.boolean = c->boolean;
        break;
      case XlsxCell::Type::Text:
      // Both types already have their characters in `text`, so a clock time is stored as text, not
      // as a number.
      case XlsxCell::Type::Clock:
        return read.text(c->text);
      case XlsxCell::Type::DateTime:
        return read.text(date_time_text(c->date_time));
    }
    return cell;
  }
  std::optional<Cell> date_cell(std::size_t i, const RowBuilder& builder, ReadRows& read) const {
    const XlsxCell* c = row.at(i);
    // Only a pure date takes the profile's pattern. With "%d/%m/%Y", 5 March 2024 becomes
    // "05/03/2024" in the field while the raw cell keeps "2024-03-05". A date with a time of day
    // uses the raw cell's text, so the time is not lost.
    if (c != nullptr && c->type == XlsxCell::Type::DateTime && c->date_time.midnight())
      return read.text(
          builder.profile_date(c->date_time.year, c->date_time.month, c->date_time.day));
    return {};
  }
  std::optional<std::string> heading(std::size_t i) const {
    const XlsxCell* c = row.at(i);
    // A number or date used as a heading is not turned into text; RowBuilder::headings refuses the
    // row instead.
    if (c == nullptr || c->type != XlsxCell::Type::Text) return std::nullopt;
    return std::string(c->text);
  }
};

SourceRows read_csv(std::string_view bytes, const ImportProfile& profile, RowBuilder& builder) {
  CsvReader reader(bytes, profile.delimiter());
  std::vector<std::string_view> fields;
  while (reader.next(fields)) builder.add(reader.record_number(), CsvRow{fields});
  if (!builder.header_seen()) throw ImportFailure("Source header row missing");
  return builder.take();
}

SourceRows read_xlsx(std::string_view bytes, const ImportProfile& profile, const Json& columns,
                     std::size_t header_row, const std::string& file_id) {
  zip::Reader archive(bytes);
  // The sizes declared in the archive are tested before the workbook is opened, so an oversized
  // one is refused early.
  if (archive.declared_total() > MAX_UNCOMPRESSED_BYTES)
    throw ImportFailure("Uncompressed workbook exceeds Phase 1 limit");
  XlsxWorkbook workbook(archive);
  // A null pointer means the profile names no sheet. That is refused like an unknown name; the
  // first sheet is not taken as a default.
  const std::string* sheet = profile.sheet();
  std::vector<std::string> names = workbook.sheet_names();
  if (sheet == nullptr || std::find(names.begin(), names.end(), *sheet) == names.end())
    throw ImportFailure("The explicitly configured worksheet is missing");
  const std::string& name = *sheet;
  // Shared strings and shared formulas are stored once and may be referenced by any number of
  // cells: the text the cells expand to counts against the same limit as the members' sizes.
  std::unique_ptr<XlsxWorksheet> ws = workbook.open(name, MAX_UNCOMPRESSED_BYTES);
  // A declared last row allows refusal before any row is read. It may be absent, so
  // RowBuilder::add still tests each row's number.
  if (ws->declared_last_row() && *ws->declared_last_row() > MAX_ROWS)
    throw ImportFailure("Worksheet exceeds the 100,000-row Phase 1 limit");
  RowBuilder builder(columns, header_row, profile, file_id, name);
  while (const XlsxRow* row = ws->next()) builder.add(row->number, XlsxRowView{*row});
  if (!builder.header_seen()) throw ImportFailure("Source header row missing");
  return builder.take();
}

}  // namespace

// Expands strftime-style directives for a date without a time. The month must be 1 to 12, since it
// is used as an index without a test.
std::string format_date(int year, int month, int day, std::string_view pattern) {
  static constexpr int CUMULATIVE[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  static constexpr const char* WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  auto number = [](int value, const char* form) {
    char buf[16];
    std::snprintf(buf, sizeof buf, form, value);
    return std::string(buf);
  };
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // c_encoding counts from Sunday as 0, which matches the order of WEEKDAYS.
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding();
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A percent sign at the very end has no directive after it and is written as it is.
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    switch (pattern[++i]) {
      case 'Y':
        append_padded(out, year, 4);
        break;
      case 'y':
        out += two(year % 100);
        break;
      case 'm':
        out += two(month);
        break;
      case 'd':
        out += two(day);
        break;
      case 'e':
        // Padded with a space where %d uses a zero: the 5th gives " 5".
        out += number(day, "%2d");
        break;
      case 'b':
        out += std::string(MONTHS[month - 1]).substr(0, 3);
        break;
      case 'B':
        out += MONTHS[month - 1];
        break;
      case 'a':
        out += std::string(WEEKDAYS[weekday]).substr(0, 3);
        break;
      case 'A':
        out += WEEKDAYS[weekday];
        break;
      case 'w':
        out += std::to_string(weekday);
        break;
      case 'u':
        // %u counts Monday as 1 to Sunday as 7, so only Sunday differs from %w.
        out += std::to_string(weekday == 0 ? 7 : weekday);
        break;
      case 'j': {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // Days before the month, plus the day, plus the leap day once February is past: 1 March
        // 2024 is 59 + 1 + 1 = 61, written "061".
        out += number(CUMULATIVE[month - 1] + day + (leap && month > 2 ? 1 : 0), "%03d");
        break;
      }
      // A date cell has no time of day here: midnight.
      case 'H':
      case 'M':
      case 'S':
        out += "00";
        break;
      case 'I':
        // On a 12-hour clock midnight is 12 AM, not 00.
        out += "12";
        break;
      case 'p':
        out += "AM";
        break;
      case '%':
        out += '%';
        break;
      default:  // other directives are written as they stand; the date parser then refuses them
        out += '%';
        out += pattern[i];
    }
  }
  return out;
}

SourceRows read_source_rows(std::string_view file_name, std::string_view bytes,
                            const Json& profile_document, std::string_view kind,
                            std::string_view given_file_id) {
  // The size is tested first, before the profile is parsed or the bytes are hashed.
  if (bytes.size() > MAX_BYTES) throw ImportFailure("Source exceeds the 30 MB Phase 1 limit");
  const ImportProfile profile(profile_document);
  const Json& columns = profile.columns();
  auto required = REQUIRED.find(std::string(kind));
  if (required == REQUIRED.end()) throw ImportFailure("Unknown source kind: " + std::string(kind));
  std::vector<std::string> missing;
  for (const std::string& field : required->second)
    if (columns.find(field) == columns.end()) missing.push_back(field);
  if (!missing.empty()) throw ImportFailure("Missing normalized mappings: " + join_sorted(missing));
  {
    std::vector<std::string> seen;
    for (auto it = columns.begin(); it != columns.end(); ++it) {
      // The type test must come first, as get_ref throws on a value that is not a string.
      // RowBuilder::headings later reads the mappings as strings without testing again.
      if (!it->is_string() || it->get_ref<const std::string&>().empty() ||
          std::find(seen.begin(), seen.end(), it->get_ref<const std::string&>()) != seen.end())
        throw ImportFailure("Column mappings must have unique nonempty source headings");
      seen.push_back(it->get<std::string>());
    }
  }
  (void)profile.source_system();  // checked before anything is read; the rows do not carry it
  const std::size_t header_row = profile.header_row();
  // The extension alone chooses the reader; the content is not examined to guess the format.
  std::string ext = extension_of(file_name);
  if (ext != ".xlsx" && ext != ".csv")
    throw ImportFailure("Only UTF-8 CSV and XLSX sources are supported");

  // Without a given id, the digest of the content is used, so the same bytes get the same id under
  // any file name.
  const std::string file_id = given_file_id.empty() ? digest(bytes) : std::string(given_file_id);
  // Handlers are tried in order: an ImportFailure keeps its own message, the text limit gets the
  // same message as the archive size test, and any other Error is turned into an ImportFailure
  // with its text.
  try {
    if (ext == ".csv") {
      RowBuilder builder(columns, header_row, profile, file_id, "CSV");
      // A record's texts are never longer than its bytes.
      builder.reserve_text(bytes.size());
      return read_csv(bytes, profile, builder);
    }
    return read_xlsx(bytes, profile, columns, header_row, file_id);
  } catch (const ImportFailure&) {
    throw;
  } catch (const XlsxTextLimitExceeded&) {
    throw ImportFailure("Uncompressed workbook exceeds Phase 1 limit");
  } catch (const Error& e) {
    throw ImportFailure(e.what());
  }
}

Json read_source(std::string_view file_name, std::string_view bytes, const Json& profile,
                 std::string_view kind, std::string_view file_id) {
  return read_source_rows(file_name, bytes, profile, kind, file_id).json();
}

std::string source_extension(std::string_view file_name) { return extension_of(file_name); }

Json xlsx_cell_value(const XlsxRow& row, std::size_t column) {
  // A temporary arena is enough, because value() copies the text out before it is destroyed. No
  // profile is involved, so a date comes back in ISO form.
  ReadRows read;
  return read.value(XlsxRowView{row}.cell(column, read));
}

}  // namespace corvalen
