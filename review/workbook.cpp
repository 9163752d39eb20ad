// The review workbook: libxlsxwriter in its constant-memory mode, every sheet written row by row
// as the package is read. Amounts are numbers with two decimals, dates are date cells and
// identifiers stay text.
//
// libxlsxwriter compresses each sheet on one thread when its workbook is closed, and that is most
// of a large workbook's time. So each data sheet is written on a thread of its own into a
// workbook of its own, closed as soon as the sheet's tables have been read; the review workbook
// (the Summary, and placeholders of the data sheets) then takes their members over as compressed.
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "io/files.h"
#include "io/zip.h"
#include "review/review.h"
#include "storage/workspace.h"

namespace corvalen::review {

namespace fs = std::filesystem;

namespace {

// A cell that cannot be written (a text longer than a cell holds, a row beyond the sheet's last)
// fails the workbook rather than leaving the cell out.
void check(lxw_error error) {
  if (error != LXW_NO_ERROR) {
    throw Error(std::string("Review workbook could not be written: ") + lxw_strerror(error));
  }
}

// Where a sheet's cells go, row by row: the sheet itself, or a relay to the thread writing it.
class Cells {
 public:
  virtual ~Cells() = default;
  // Starts the next row; cells are then added from the first column on.
  virtual void row() = 0;
  virtual void skip() = 0;
  virtual void text(std::string_view value) = 0;
  virtual void number(double value, lxw_format* format = nullptr) = 0;
  virtual void boolean(bool value) = 0;
  virtual void datetime(const lxw_datetime& value, lxw_format* format) = 0;
};

// One sheet written row by row.
class Sheet final : public Cells {
 public:
  Sheet(lxw_worksheet* sheet, const std::vector<std::pair<const char*, double>>& heads,
        lxw_format* bold)
      : sheet_(sheet) {
    for (std::size_t c = 0; c < heads.size(); ++c) {
      worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           heads[c].second, nullptr);
      worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), heads[c].first, bold);
    }
    worksheet_freeze_panes(sheet_, 1, 0);
  }

  void row() override {
    ++row_;
    column_ = 0;
  }
  void skip() override { ++column_; }

  void text(std::string_view value) override {
    if (!value.empty()) {
      text_.assign(value);
      check(worksheet_write_string(sheet_, row_, column_, text_.c_str(), nullptr));
    }
    ++column_;
  }
  void number(double value, lxw_format* format = nullptr) override {
    check(worksheet_write_number(sheet_, row_, column_, value, format));
    ++column_;
  }
  void boolean(bool value) override {
    check(worksheet_write_boolean(sheet_, row_, column_, value ? 1 : 0, nullptr));
    ++column_;
  }
  void datetime(const lxw_datetime& value, lxw_format* format) override {
    check(
        worksheet_write_datetime(sheet_, row_, column_, const_cast<lxw_datetime*>(&value), format));
    ++column_;
  }

 private:
  lxw_worksheet* sheet_;
  std::string text_;  // the text being written, ended by a NUL
  lxw_row_t row_ = 0;
  lxw_col_t column_ = 0;
};

// Loads of items handed from one thread to another, a few loads ahead at most; the loads and the
// items in them are reused, so that items holding strings keep their capacity.
template <typename Item>
class Conveyor {
 public:
  struct Load {
    std::vector<Item> items;
    std::size_t used = 0;
  };

  explicit Conveyor(std::size_t load_items) : load_items_(load_items) {}

  // Producer: the slot of the next item, to assign to before push().
  Item& slot() {
    if (load_.used == load_.items.size()) load_.items.emplace_back();
    return load_.items[load_.used];
  }
  // Throws what the consumer failed with.
  void push() {
    if (++load_.used == load_items_) send(false);
  }
  // Producer: no more items. Throws what the consumer failed with.
  void finish() { send(true); }
  // Producer: gives up; the consumer's take() returns false with stopped() true.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  // Consumer: the next load, with the previous one given back; false at the end or when stopped.
  bool take(Load& load) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!load.items.empty()) {
      load.used = 0;
      spare_.push_back(std::move(load));
      load = Load();
    }
    changed_.wait(lock, [&] { return stopped_ || !full_.empty() || ended_; });
    if (stopped_ || full_.empty()) return false;
    load = std::move(full_.front());
    full_.pop_front();
    changed_.notify_all();
    return true;
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  // Consumer: failed; the producer's next push() or finish() throws `failure`.
  void fail(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::move(failure);
    changed_.notify_all();
  }

 private:
  void send(bool last) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || full_.size() < LOADS_AHEAD; });
    if (failure_) std::rethrow_exception(failure_);
    if (load_.used > 0) full_.push_back(std::move(load_));
    ended_ = last;
    changed_.notify_all();
    load_ = Load();
    if (!spare_.empty()) {
      load_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }

  static constexpr std::size_t LOADS_AHEAD = 8;
  const std::size_t load_items_;
  Load load_;  // the producer's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Load> full_;
  std::vector<Load> spare_;
  bool ended_ = false;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// What a sheet is told, kept to be told again on the thread writing it.
struct CellCall {
  enum class Kind : unsigned char { row, skip, text, number, boolean, datetime };
  Kind kind = Kind::row;
  lxw_format* format = nullptr;
  double number = 0;
  lxw_datetime date{};
  std::string text;
};

// Cells relayed to a thread that writes them into the sheet, so that making the cells (finding
// the ledger row, checking amounts and dates) and libxlsxwriter's writing of them run side by
// side.
class RelayedCells final : public Cells {
 public:
  explicit RelayedCells(Sheet& sheet) : sheet_(sheet), thread_([this] { run(); }) {}
  RelayedCells(const RelayedCells&) = delete;
  RelayedCells& operator=(const RelayedCells&) = delete;
  ~RelayedCells() override {
    if (thread_.joinable()) {
      calls_.stop();
      thread_.join();
    }
  }

  void row() override {
    slot(CellCall::Kind::row);
    calls_.push();
  }
  void skip() override {
    slot(CellCall::Kind::skip);
    calls_.push();
  }
  void text(std::string_view value) override {
    CellCall& call = slot(CellCall::Kind::text);
    call.text.assign(value);
    calls_.push();
  }
  void number(double value, lxw_format* format = nullptr) override {
    CellCall& call = slot(CellCall::Kind::number);
    call.number = value;
    call.format = format;
    calls_.push();
  }
  void boolean(bool value) override {
    CellCall& call = slot(CellCall::Kind::boolean);
    call.number = value ? 1 : 0;
    calls_.push();
  }
  void datetime(const lxw_datetime& value, lxw_format* format) override {
    CellCall& call = slot(CellCall::Kind::datetime);
    call.date = value;
    call.format = format;
    calls_.push();
  }

  // Waits until every cell is in the sheet; throws what the writing failed with.
  void finish() {
    calls_.finish();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  CellCall& slot(CellCall::Kind kind) {
    CellCall& call = calls_.slot();
    call.kind = kind;
    return call;
  }

  void run() {
    try {
      Conveyor<CellCall>::Load load;
      while (calls_.take(load)) {
        for (std::size_t k = 0; k < load.used; ++k) {
          const CellCall& call = load.items[k];
          switch (call.kind) {
            case CellCall::Kind::row:
              sheet_.row();
              break;
            case CellCall::Kind::skip:
              sheet_.skip();
              break;
            case CellCall::Kind::text:
              sheet_.text(call.text);
              break;
            case CellCall::Kind::number:
              sheet_.number(call.number, call.format);
              break;
            case CellCall::Kind::boolean:
              sheet_.boolean(call.number != 0);
              break;
            case CellCall::Kind::datetime:
              sheet_.datetime(call.date, call.format);
              break;
          }
        }
      }
    } catch (...) {
      failure_ = std::current_exception();
      calls_.fail(failure_);
    }
  }

  Sheet& sheet_;
  Conveyor<CellCall> calls_{16384};
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once everything above is made
};

// A positional decimal text without the trailing zeros of its fraction, nor a point left bare:
// "6200.00" and "6200.0" are "6200", "0.10" is "0.1".
std::string_view trimmed(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return text;
  while (text.back() == '0') text.remove_suffix(1);
  if (text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<double> exact_cell_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A whole number of up to 15 digits without a leading zero is a double exactly, written back as
  // the same digits: what the checks below find for it.
  if (text.size() <= 15 && (text.size() == 1 || text[0] != '0') &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t whole = 0;
    std::from_chars(text.data(), text.data() + text.size(), whole);
    return static_cast<double>(whole);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  char written[40];
  const auto made =
      std::to_chars(written, written + sizeof written, value, std::chars_format::general, 16);
  double back = 0;
  if (made.ec != std::errc() || std::from_chars(written, made.ptr, back).ec != std::errc() ||
      back != value) {
    return std::nullopt;
  }
  // The shortest text of the double and the decimal text, both without trailing zeros of their
  // fraction, must be the same digits.
  if (trimmed(float_text(value)) != trimmed(text)) return std::nullopt;
  return value;
}

namespace {

std::optional<lxw_datetime> date_of(std::string_view text) {
  // "YYYY-MM-DD", as the package writes every date.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {};
  const int offsets[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int k = 0; k < 3; ++k) {
    const char* from = text.data() + offsets[k][0];
    const auto [end, error] = std::from_chars(from, from + offsets[k][1], parts[k]);
    if (error != std::errc() || end != from + offsets[k][1]) return std::nullopt;
  }
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
  return lxw_datetime{parts[0], parts[1], parts[2], 0, 0, 0.0};
}

// The formats of one workbook. Every workbook of a review registers them in the same order, so
// that each has the same index in all of them: a sheet written in a workbook of its own keeps its
// meaning in the review workbook.
struct Formats {
  lxw_format* bold;
  lxw_format* money;
  lxw_format* date;

  explicit Formats(lxw_workbook* book)
      : bold(workbook_add_format(book)),
        money(workbook_add_format(book)),
        date(workbook_add_format(book)) {
    format_set_bold(bold);
    format_set_num_format(money, "#,##0.00");
    format_set_num_format(date, "yyyy-mm-dd");
    for (lxw_format* format : {bold, money, date}) lxw_format_get_xf_index(format);
  }
};

void amount_cell(Cells& sheet, std::string_view text, const Formats& formats) {
  if (text.empty()) return sheet.skip();
  if (const std::optional<double> value = exact_cell_number(text))
    return sheet.number(*value, formats.money);
  sheet.text(text);
}

// Hours and counts: a number when exact, in the general format.
void plain_number_cell(Cells& sheet, std::string_view text) {
  if (text.empty()) return sheet.skip();
  if (const std::optional<double> value = exact_cell_number(text)) return sheet.number(*value);
  sheet.text(text);
}

void date_cell(Cells& sheet, std::string_view text, const Formats& formats) {
  if (text.empty()) return sheet.skip();
  if (const std::optional<lxw_datetime> value = date_of(text)) {
    return sheet.datetime(*value, formats.date);
  }
  sheet.text(text);
}

// The sheets of the review workbook, in order, with their headings and column widths.
struct SheetLayout {
  const char* name;
  std::vector<std::pair<const char*, double>> heads;
};

const std::array<SheetLayout, 5>& sheet_layouts() {
  static const std::array<SheetLayout, 5> layouts{{
      {SUMMARY_SHEET, {{"Item", 40}, {"Value", 70}}},
      {CONTRIBUTIONS_SHEET,
       {{"Record", 22},
        {"Source system", 16},
        {"Rule", 34},
        {"Amount", 16},
        {"File ID", 24},
        {"Sheet", 14},
        {"Row", 8},
        {"Copies", 8}}},
      {PAYMENTS_SHEET,
       {{"Payment", 22},
        {"Status", 12},
        {"Reason", 18},
        {"Government paid", 18},
        {"Materials", 16},
        {"File ID", 24},
        {"JSON pointer", 26}}},
      {EXCEPTIONS_SHEET,
       {{"Exception", 14},
        {"State", 16},
        {"Code", 26},
        {"Message", 60},
        {"Blocking", 10},
        {"Field", 18},
        {"File ID", 24},
        {"Sheet", 14},
        {"Row", 8},
        {"JSON pointer", 26}}},
      {LEDGER_SHEET,
       {{"Source system", 16},
        {"Record", 22},
        {"Entity", 18},
        {"Date", 12},
        {"Work date", 12},
        {"Amount", 16},
        {"Hours", 10},
        {"Counted non-SSE", 16},
        {"Disposition", 12},
        {"Reason", 24},
        {"Source file", 28},
        {"Sheet", 14},
        {"Row", 8}}},
  }};
  return layouts;
}

constexpr std::size_t CONTRIBUTIONS_AT = 1, PAYMENTS_AT = 2, EXCEPTIONS_AT = 3, LEDGER_AT = 4;

// The member of the workbook's archive holding the sheet at `position` (from 0).
std::string sheet_member(std::size_t position) {
  return "xl/worksheets/sheet" + std::to_string(position + 1) + ".xml";
}

// A libxlsxwriter workbook in its constant-memory mode (sheets written row by row into temporary
// files in `tmpdir`), closed once. A workbook given up is closed all the same, libxlsxwriter having
// no other way to release its sheets' temporary files; it is written into the scratch folder, which
// goes with the failure.
//
// libxlsxwriter 1.1.4 keeps process-wide state where it makes temporary files (the seed of their
// random names) and where it closes a workbook (the document's creation time, through gmtime's
// shared result): workbooks on several threads are made, given sheets and closed one at a time.
// Their cells are written side by side.
class Book {
 public:
  Book(const fs::path& file, const std::string& tmpdir) : tmpdir_(tmpdir) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir_.c_str());
    options.use_zip64 = LXW_TRUE;
    std::lock_guard<std::mutex> lock(library_mutex());
    book_ = workbook_new_opt(file.c_str(), &options);
    if (book_ == nullptr) throw Error("Review workbook could not be written: " + file.string());
    formats_.emplace(book_);
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (book_ == nullptr) return;
    std::lock_guard<std::mutex> lock(library_mutex());
    workbook_close(book_);
  }

  const Formats& formats() const { return *formats_; }
  // The review workbook's sheet at `position`, after the others, set up for printing on US Letter:
  // one page wide, the data sheets across the page, the heading row repeated on every page.
  lxw_worksheet* add_sheet(std::size_t position) {
    std::lock_guard<std::mutex> lock(library_mutex());
    lxw_worksheet* sheet = workbook_add_worksheet(book_, sheet_layouts()[position].name);
    if (sheet == nullptr) throw Error("Review workbook could not be written");
    worksheet_set_paper(sheet, 1);
    if (position != 0) worksheet_set_landscape(sheet);
    worksheet_fit_to_pages(sheet, 1, 0);
    check(worksheet_repeat_rows(sheet, 0, 0));
    return sheet;
  }
  void close() {
    lxw_workbook* book = book_;
    book_ = nullptr;
    std::lock_guard<std::mutex> lock(library_mutex());
    check(workbook_close(book));
  }

 private:
  static std::mutex& library_mutex() {
    static std::mutex mutex;
    return mutex;
  }

  std::string tmpdir_;
  lxw_workbook* book_ = nullptr;
  std::optional<Formats> formats_;
};

// The sheet at `position` of the review workbook, with its headings.
Sheet add_sheet(Book& book, std::size_t position) {
  const SheetLayout& layout = sheet_layouts()[position];
  return Sheet(book.add_sheet(position), layout.heads, book.formats().bold);
}

// The tables in the order in which the package hands them over.
int table_rank(Table table) {
  switch (table) {
    case Table::contributions:
      return 0;
    case Table::payment_contributions:
      return 1;
    case Table::exceptions:
      return 2;
    case Table::sources:
      return 3;
    case Table::compliance_ledger:
      return 4;
    case Table::monthly_ledger:
      return 5;
    case Table::dispositions:
      return 6;
    case Table::excluded_payments:
      return 7;
  }
  return 8;
}

// Fills a sheet from the records of its tables; runs on the sheet's own thread.
class SheetFiller {
 public:
  virtual ~SheetFiller() = default;
  virtual void add(Table table, const Record& record, Cells& sheet, const Formats& formats) = 0;
};

// A large sheet written on a thread of its own into a workbook of its own, holding placeholders
// before it so that the sheet is the same member of both archives. Its rows, and the compressing
// of its XML when that workbook is closed, run beside the reading of the package and beside the
// other sheets; the review workbook then takes the member over as compressed. A sheet whose cells
// cost as much to make as to write has them written by one more thread (`relayed`).
class SheetJob {
 public:
  SheetJob(std::size_t position, Table last_table, const fs::path& scratch,
           std::unique_ptr<SheetFiller> filler, bool relayed = false)
      : position_(position),
        last_rank_(table_rank(last_table)),
        relayed_(relayed),
        file_(scratch / ("sheet" + std::to_string(position + 1) + ".xlsx")),
        tmpdir_(scratch.string()),
        filler_(std::move(filler)),
        thread_([this] { run(); }) {}
  SheetJob(const SheetJob&) = delete;
  SheetJob& operator=(const SheetJob&) = delete;
  ~SheetJob() {
    if (thread_.joinable()) {
      records_.stop();
      thread_.join();
    }
  }

  // Called by the reading thread: takes the record's contents, giving it those of an earlier one.
  // Throws what the sheet's thread failed with.
  void add(Table table, Record& record) {
    if (ending_) throw Error("Review workbook could not be written: package tables out of order");
    Item& item = records_.slot();
    item.table = table;
    std::swap(item.record, record);
    records_.push();
  }
  // Whether every table of the sheet has been handed over once a record of `table` comes.
  bool done_before(Table table) const { return table_rank(table) > last_rank_; }
  // No more records: the sheet's thread writes what is left and closes its workbook.
  void finish() {
    if (ending_) return;
    ending_ = true;
    records_.finish();
  }
  // Waits for the workbook to be closed; throws what the sheet's thread failed with.
  void wait() {
    finish();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

  std::size_t position() const { return position_; }
  const fs::path& file() const { return file_; }

 private:
  struct Item {
    Table table = Table::contributions;
    Record record;
  };

  // Fills `cells` from every record; false when the reading gave up.
  bool fill(Cells& cells, const Formats& formats) {
    Conveyor<Item>::Load load;
    while (records_.take(load)) {
      for (std::size_t k = 0; k < load.used; ++k)
        filler_->add(load.items[k].table, load.items[k].record, cells, formats);
    }
    return !records_.stopped();
  }

  void run() {
    try {
      Book book(file_, tmpdir_);
      for (std::size_t k = 0; k < position_; ++k) book.add_sheet(k);
      Sheet sheet = add_sheet(book, position_);
      if (relayed_) {
        RelayedCells cells(sheet);
        if (!fill(cells, book.formats())) return;
        filler_.reset();  // its tables go while the last cells are written
        cells.finish();
      } else if (!fill(sheet, book.formats())) {
        return;
      }
      book.close();
    } catch (...) {
      failure_ = std::current_exception();
      records_.fail(failure_);
    }
  }

  std::size_t position_;
  int last_rank_;
  bool relayed_;
  fs::path file_;
  std::string tmpdir_;
  std::unique_ptr<SheetFiller> filler_;
  bool ending_ = false;  // reading thread only
  Conveyor<Item> records_{2048};
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once everything above is made
};

class ContributionsFiller : public SheetFiller {
 public:
  void add(Table, const Record& record, Cells& sheet, const Formats& formats) override {
    sheet.row();
    sheet.text(record.text("record_id"));
    sheet.text(record.text("source_system"));
    sheet.text(record.text("rule"));
    amount_cell(sheet, record.text("amount"), formats);
    sheet.text(record.text("sources.0.file_id"));
    sheet.text(record.text("sources.0.sheet"));
    plain_number_cell(sheet, record.text("sources.0.row"));
    std::size_t copies = 0;
    while (record.has("sources." + std::to_string(copies) + ".file_id")) ++copies;
    sheet.number(static_cast<double>(copies));
  }
};

// Accepted contributions, then excluded receipts with their reason.
class PaymentsFiller : public SheetFiller {
 public:
  void add(Table table, const Record& record, Cells& sheet, const Formats& formats) override {
    sheet.row();
    if (table == Table::payment_contributions) {
      sheet.text(record.text("payment_id"));
      sheet.text("INCLUDED");
      sheet.skip();
      amount_cell(sheet, record.text("government_paid"), formats);
      amount_cell(sheet, record.text("materials"), formats);
    } else {
      sheet.skip();
      sheet.text("EXCLUDED");
      sheet.text(record.text("reason"));
      sheet.skip();
      sheet.skip();
    }
    sheet.text(record.text("source.file_id"));
    sheet.text(record.text("source.json_pointer"));
  }
};

class ExceptionsFiller : public SheetFiller {
 public:
  void add(Table, const Record& record, Cells& sheet, const Formats&) override {
    sheet.row();
    sheet.text(record.text("exception_id"));
    sheet.text(record.text("state"));
    sheet.text(record.text("code"));
    sheet.text(record.text("message"));
    sheet.boolean(record.text("blocking") == "true");
    sheet.text(record.text("field"));
    sheet.text(record.text("source.file_id"));
    sheet.text(record.text("source.sheet"));
    plain_number_cell(sheet, record.text("source.row"));
    sheet.text(record.text("source.json_pointer"));
  }
};

// One row per disposition (every physical row), joined by its source (file, sheet, row) to the
// ledger row it became.
class LedgerFiller : public SheetFiller {
 public:
  void add(Table table, const Record& record, Cells& sheet, const Formats& formats) override {
    switch (table) {
      case Table::sources: {
        File& file =
            files_.try_emplace(record.text("file_id"), File{files_.size(), {}}).first->second;
        file.name = record.text("name");
        last_file_ = nullptr;
        break;
      }
      case Table::compliance_ledger:
      case Table::monthly_ledger: {
        std::string packed;
        for (std::size_t k = 0; k < LEDGER_FIELDS; ++k) {
          std::string_view name = LEDGER_NAMES[k];
          if (name == "amount") name = record.has("labor_cost") ? "labor_cost" : "amount_paid";
          if (k > 0) packed.push_back(SEPARATOR);
          packed += record.text(name);
        }
        const auto next = static_cast<std::uint32_t>(rows_.size());
        bool claimed = false;
        for (std::size_t k = 0;; ++k) {
          const std::string prefix = "sources." + std::to_string(k) + ".";
          if (!record.has(prefix + "file_id")) break;
          // A source already claimed by an earlier ledger row keeps that row.
          std::uint32_t& slot =
              source_slot(record.text(prefix + "file_id"), record.text(prefix + "sheet"),
                          record.text(prefix + "row"));
          if (slot != 0) continue;
          slot = next + 1;
          claimed = true;
        }
        if (claimed) rows_.push_back(std::move(packed));
        break;
      }
      case Table::dispositions: {
        const std::string file_id = record.text("source.file_id");
        const std::string source_sheet = record.text("source.sheet");
        const std::string row = record.text("source.row");
        const std::uint32_t slot = source_slot(file_id, source_sheet, row);
        std::array<std::string_view, LEDGER_FIELDS> fields{};
        if (slot != 0) {
          std::string_view rest = rows_[slot - 1];
          for (std::size_t k = 0; k < LEDGER_FIELDS; ++k) {
            const std::size_t end = rest.find(SEPARATOR);
            fields[k] = rest.substr(0, end);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
          }
        }
        sheet.row();
        sheet.text(fields[0]);
        sheet.text(fields[1]);
        sheet.text(fields[2]);
        date_cell(sheet, fields[3], formats);
        date_cell(sheet, fields[4], formats);
        amount_cell(sheet, fields[5], formats);
        plain_number_cell(sheet, fields[6]);
        amount_cell(sheet, fields[7], formats);
        sheet.text(record.text("status"));
        sheet.text(record.text("reason"));
        const File* file = file_of(file_id);
        // The file by its name; the Summary sheet lists every source's name beside its
        // identifier.
        sheet.text(file == nullptr ? file_id : file->name);
        sheet.text(source_sheet);
        plain_number_cell(sheet, row);
        break;
      }
      default:
        break;
    }
  }

 private:
  static constexpr std::size_t LEDGER_FIELDS = 8;
  static constexpr std::array<std::string_view, LEDGER_FIELDS> LEDGER_NAMES{
      "source_system", "record_id", "entity_id", "date",
      "work_date",     "amount",    "hours",     "counted_non_sse"};
  static constexpr char SEPARATOR = '\x1f';

  struct File {
    std::size_t number;  // in the order of the package's sources
    std::string name;
  };

  // The ledger row (from 1; 0 for none yet) that a source (file, sheet, row) became. The rows of a
  // sheet of a source file are small whole numbers, so each sheet has a table by row number; a
  // row written otherwise is found by its text. Dispositions come sheet by sheet, so the last
  // sheet found is asked first.
  std::uint32_t& source_slot(const std::string& file_id, const std::string& sheet,
                             const std::string& row) {
    const File* file = file_of(file_id);
    sheet_key_ = file == nullptr ? "=" + file_id : "#" + std::to_string(file->number);
    sheet_key_.push_back(SEPARATOR);
    sheet_key_ += sheet;
    if (last_rows_ == nullptr || *last_sheet_key_ != sheet_key_) {
      const auto at = sheets_.try_emplace(sheet_key_).first;
      last_sheet_key_ = &at->first;
      last_rows_ = &at->second;
    }
    std::size_t number = 0;
    const bool plain =
        !row.empty() && row.size() <= 6 && (row.size() == 1 || row[0] != '0') &&
        std::all_of(row.begin(), row.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::from_chars(row.data(), row.data() + row.size(), number).ec == std::errc();
    if (!plain) return last_rows_->by_text[row];
    if (number >= last_rows_->by_number.size()) last_rows_->by_number.resize(number + 1, 0);
    return last_rows_->by_number[number];
  }

  // The file of the package's sources with this identifier; rows come file by file, so the last
  // one found is asked first.
  const File* file_of(const std::string& file_id) {
    if (last_file_ == nullptr || *last_file_id_ != file_id) {
      const auto found = files_.find(file_id);
      if (found == files_.end()) return nullptr;
      last_file_id_ = &found->first;
      last_file_ = &found->second;
    }
    return last_file_;
  }

  std::unordered_map<std::string, File> files_;
  const std::string* last_file_id_ = nullptr;
  const File* last_file_ = nullptr;
  // The fields of each ledger row, separated by SEPARATOR.
  std::vector<std::string> rows_;
  // By file and sheet, the ledger row each source row became.
  struct SheetRows {
    std::vector<std::uint32_t> by_number;
    std::unordered_map<std::string, std::uint32_t> by_text;
  };
  std::unordered_map<std::string, SheetRows> sheets_;
  std::string sheet_key_;
  const std::string* last_sheet_key_ = nullptr;
  SheetRows* last_rows_ = nullptr;
};

void build_workbook(const PackageInput& input, const fs::path& file, const fs::path& scratch) {
  std::vector<std::unique_ptr<SheetJob>> jobs;
  jobs.push_back(std::make_unique<SheetJob>(CONTRIBUTIONS_AT, Table::contributions, scratch,
                                            std::make_unique<ContributionsFiller>()));
  jobs.push_back(std::make_unique<SheetJob>(PAYMENTS_AT, Table::excluded_payments, scratch,
                                            std::make_unique<PaymentsFiller>()));
  jobs.push_back(std::make_unique<SheetJob>(EXCEPTIONS_AT, Table::exceptions, scratch,
                                            std::make_unique<ExceptionsFiller>()));
  jobs.push_back(std::make_unique<SheetJob>(LEDGER_AT, Table::dispositions, scratch,
                                            std::make_unique<LedgerFiller>(), true));
  SheetJob& contributions = *jobs[0];
  SheetJob& payments = *jobs[1];
  SheetJob& exceptions = *jobs[2];
  SheetJob& ledger = *jobs[3];

  std::vector<std::array<std::string, 3>> sources;  // name, kind, file id
  std::unordered_map<std::string, std::size_t> rows_per_file;
  const std::vector<Table> wanted{Table::contributions,     Table::payment_contributions,
                                  Table::exceptions,        Table::sources,
                                  Table::compliance_ledger, Table::monthly_ledger,
                                  Table::dispositions,      Table::excluded_payments};
  const PackageFacts facts = read_package(input, wanted, [&](Table table, Record& record) {
    for (const auto& job : jobs) {
      if (job->done_before(table)) job->finish();
    }
    switch (table) {
      case Table::contributions:
        contributions.add(table, record);
        break;
      case Table::payment_contributions:
      case Table::excluded_payments:
        payments.add(table, record);
        break;
      case Table::exceptions:
        exceptions.add(table, record);
        break;
      case Table::sources:
        sources.push_back({record.text("name"), record.text("kind"), record.text("file_id")});
        ledger.add(table, record);
        break;
      case Table::dispositions:
        ++rows_per_file[record.text("source.file_id")];
        ledger.add(table, record);
        break;
      case Table::compliance_ledger:
      case Table::monthly_ledger:
        ledger.add(table, record);
        break;
    }
  });
  for (const auto& job : jobs) job->finish();

  // The workbook itself: the Summary sheet, from the package's own texts, and placeholders for
  // the sheets written on their own.
  Book book(file, scratch.string());
  const Formats& formats = book.formats();
  Sheet summary = add_sheet(book, 0);
  for (const auto& job : jobs) book.add_sheet(job->position());
  const auto item = [&summary](const char* label) {
    summary.row();
    summary.text(label);
  };
  const auto text_item = [&](const char* label, const std::string& path) {
    item(label);
    summary.text(facts.text(path));
  };
  const auto amount_item = [&](const char* label, const std::string& path) {
    item(label);
    amount_cell(summary, facts.text(path), formats);
  };
  const auto date_item = [&](const char* label, const std::string& path) {
    item(label);
    date_cell(summary, facts.text(path), formats);
  };
  const auto number_item = [&](const char* label, const std::string& path) {
    item(label);
    plain_number_cell(summary, facts.text(path));
  };
  const std::string s = "compliance_summary.";
  const std::string r = "monthly_report.";
  text_item("Contract", r + "contract_id");
  text_item("Reporting month", r + "reporting_period.month");
  date_item("Report start", r + "reporting_period.start");
  date_item("Report end", r + "reporting_period.end");
  date_item("Compliance period start", s + "compliance_period.start");
  date_item("Compliance period end", s + "compliance_period.end");
  date_item("Compliance window through", s + "evaluated_through");
  text_item("Basis", s + "evaluation_scope");
  text_item("Reported status", s + "status");
  text_item("Observed status", s + "observed_status");
  text_item("Percentage", s + "percentage");
  amount_item("Counted amount", s + "counted_non_sse");
  amount_item("Government payments received", s + "government_paid");
  amount_item("Excluded materials", s + "excluded_materials");
  amount_item("Eligible government payments", s + "denominator");
  amount_item("Limit (percent)", s + "limit_percent");
  amount_item("Warning margin (percentage points)", s + "warning_margin_percentage_points");
  amount_item("Remaining capacity", s + "remaining_capacity");
  text_item("Input status", s + "input_status");
  number_item("Blocking exceptions", s + "blocking_exception_count");
  number_item("Prime employees", r + "workforce_totals.prime_employee_count");
  number_item("Prime hours", r + "workforce_totals.prime_hours");
  amount_item("Prime labor cost", r + "workforce_totals.prime_labor_cost");
  number_item("Subcontractor hours", r + "workforce_totals.subcontractor_hours");
  amount_item("Subcontractor payments", r + "workforce_totals.subcontractor_payments");
  text_item("Data status", r + "workforce_totals.data_status");
  number_item("Physical rows", r + "reconciliation.physical_rows");
  for (const auto& [status, count] : facts.members(r + "reconciliation.row_counts")) {
    summary.row();
    summary.text("Rows " + status);
    plain_number_cell(summary, count);
  }
  for (const auto& [name, kind, file_id] : sources) {
    summary.row();
    summary.text("Source " + name + " (" + kind + ")");
    summary.text(file_id);
    if (kind != "contract" && facts.has(r + "reconciliation.physical_rows")) {
      summary.row();
      summary.text("Rows of " + name);
      summary.number(static_cast<double>(rows_per_file[file_id]));
    }
  }
  amount_item("Validated counted non-SSE", r + "reconciliation.validated_counted_non_sse");
  amount_item("Validated government paid", r + "reconciliation.validated_government_paid");
  amount_item("Validated excluded materials", r + "reconciliation.validated_excluded_materials");
  text_item("Run identifier", s + "run_id");
  item("Manifest digest (SHA-256)");
  summary.text(facts.manifest_digest);
  text_item("Rule version", s + "rule_version");
  text_item("Software version", r + "audit.software_version");
  item("Certification");
  summary.text(PREPARED_ONLY_NOTE);

  book.close();

  for (const auto& job : jobs) job->wait();
  std::vector<zip::MemberFrom> taken;
  for (const auto& job : jobs) taken.push_back({sheet_member(job->position()), job->file()});
  zip::replace_members(file, taken);
}

}  // namespace

void write_review_workbook(const PackageInput& input, const fs::path& destination) {
  // Made in a temporary folder beside the destination, synced, then renamed over it.
  StagingFolder staging(destination, "workbook");
  const fs::path made = staging.scratch() / "review.xlsx";
  build_workbook(input, made, staging.scratch());
  sync_file(made);
  std::error_code error;
  fs::rename(made, destination, error);
  if (error) throw Error(error.message() + ": " + destination.string());
  sync_folder(destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
}

void write_review_workbook(const WorkspaceBase& workspace, const std::string& run_id,
                           const fs::path& destination) {
  workspace.check_export_destination(destination);
  write_review_workbook(PackageInput::workspace_run(workspace, run_id), destination);
}

}  // namespace corvalen::review
