// The review workbook: libxlsxwriter in its constant-memory mode, every sheet written row by row
// as the package is read. Amounts are numbers with two decimals, dates are date cells and
// identifiers stay text.
#include <xlsxwriter.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "io/files.h"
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

// One sheet written row by row.
class Sheet {
 public:
  Sheet(lxw_workbook* book, const char* name,
        const std::vector<std::pair<const char*, double>>& heads, lxw_format* bold)
      : sheet_(workbook_add_worksheet(book, name)) {
    if (sheet_ == nullptr) throw Error("Review workbook could not be written");
    for (std::size_t c = 0; c < heads.size(); ++c) {
      worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           heads[c].second, nullptr);
      worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), heads[c].first, bold);
    }
    worksheet_freeze_panes(sheet_, 1, 0);
  }

  // Starts the next row; cells are then added from the first column on.
  void row() {
    ++row_;
    column_ = 0;
  }
  void skip() { ++column_; }

  void text(const std::string& value) {
    if (!value.empty()) {
      check(worksheet_write_string(sheet_, row_, column_, value.c_str(), nullptr));
    }
    ++column_;
  }
  void number(double value, lxw_format* format = nullptr) {
    check(worksheet_write_number(sheet_, row_, column_, value, format));
    ++column_;
  }
  void boolean(bool value) {
    check(worksheet_write_boolean(sheet_, row_, column_, value ? 1 : 0, nullptr));
    ++column_;
  }
  void datetime(const lxw_datetime& value, lxw_format* format) {
    check(
        worksheet_write_datetime(sheet_, row_, column_, const_cast<lxw_datetime*>(&value), format));
    ++column_;
  }

  lxw_worksheet* handle() const { return sheet_; }

 private:
  lxw_worksheet* sheet_;
  lxw_row_t row_ = 0;
  lxw_col_t column_ = 0;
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

std::optional<double> exact_cell_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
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

std::optional<lxw_datetime> date_of(const std::string& text) {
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

struct Formats {
  lxw_format* bold;
  lxw_format* money;
  lxw_format* date;
};

void amount_cell(Sheet& sheet, const std::string& text, const Formats& formats) {
  if (text.empty()) return sheet.skip();
  if (const std::optional<double> value = exact_cell_number(text))
    return sheet.number(*value, formats.money);
  sheet.text(text);
}

// Hours and counts: a number when exact, in the general format.
void plain_number_cell(Sheet& sheet, const std::string& text) {
  if (text.empty()) return sheet.skip();
  if (const std::optional<double> value = exact_cell_number(text)) return sheet.number(*value);
  sheet.text(text);
}

void date_cell(Sheet& sheet, const std::string& text, const Formats& formats) {
  if (text.empty()) return sheet.skip();
  if (const std::optional<lxw_datetime> value = date_of(text)) {
    return sheet.datetime(*value, formats.date);
  }
  sheet.text(text);
}

// What the Ledger sheet shows of a ledger row, by the physical rows it came from.
struct LedgerIndex {
  // file_id \x1f sheet \x1f row -> the row's fields, separated by \x1f
  std::unordered_map<std::string, std::string> by_source;

  static std::string key(const std::string& file_id, const std::string& sheet,
                         const std::string& row) {
    return file_id + '\x1f' + sheet + '\x1f' + row;
  }
};

constexpr std::size_t LEDGER_FIELDS = 8;
const char* const LEDGER_NAMES[LEDGER_FIELDS] = {"source_system", "record_id",      "entity_id",
                                                 "date",          "work_date",      "amount",
                                                 "hours",         "counted_non_sse"};

std::vector<std::string> split_fields(const std::string& packed) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = packed.find('\x1f', pos);
    fields.push_back(packed.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  fields.resize(LEDGER_FIELDS);
  return fields;
}

void build_workbook(const PackageInput& input, const fs::path& file, const fs::path& scratch) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  const std::string tmpdir = scratch.string();
  options.tmpdir = const_cast<char*>(tmpdir.c_str());
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
  if (book == nullptr) throw Error("Review workbook could not be written: " + file.string());
  struct Closer {
    lxw_workbook* book;
    bool closed = false;
    ~Closer() {
      if (!closed) workbook_close(book);
    }
  } closer{book};

  Formats formats{workbook_add_format(book), workbook_add_format(book), workbook_add_format(book)};
  format_set_bold(formats.bold);
  format_set_num_format(formats.money, "#,##0.00");
  format_set_num_format(formats.date, "yyyy-mm-dd");

  Sheet summary(book, SUMMARY_SHEET, {{"Item", 40}, {"Value", 70}}, formats.bold);
  Sheet contributions(book, CONTRIBUTIONS_SHEET,
                      {{"Record", 22},
                       {"Source system", 16},
                       {"Rule", 34},
                       {"Amount", 16},
                       {"File ID", 24},
                       {"Sheet", 14},
                       {"Row", 8},
                       {"Copies", 8}},
                      formats.bold);
  Sheet payments(book, PAYMENTS_SHEET,
                 {{"Payment", 22},
                  {"Status", 12},
                  {"Reason", 18},
                  {"Government paid", 18},
                  {"Materials", 16},
                  {"File ID", 24},
                  {"JSON pointer", 26}},
                 formats.bold);
  Sheet exceptions(book, EXCEPTIONS_SHEET,
                   {{"Exception", 14},
                    {"State", 16},
                    {"Code", 26},
                    {"Message", 60},
                    {"Blocking", 10},
                    {"Field", 18},
                    {"File ID", 24},
                    {"Sheet", 14},
                    {"Row", 8},
                    {"JSON pointer", 26}},
                   formats.bold);
  Sheet ledger(book, LEDGER_SHEET,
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
                {"Row", 8}},
               formats.bold);

  LedgerIndex index;
  std::unordered_map<std::string, std::string> file_names;
  std::vector<std::array<std::string, 3>> sources;  // name, kind, file id
  std::unordered_map<std::string, std::size_t> rows_per_file;
  const auto integer_cell = [](Sheet& sheet, const std::string& text) {
    plain_number_cell(sheet, text);
  };

  const std::vector<Table> wanted{Table::contributions,     Table::payment_contributions,
                                  Table::exceptions,        Table::sources,
                                  Table::compliance_ledger, Table::monthly_ledger,
                                  Table::dispositions,      Table::excluded_payments};
  const PackageFacts facts =
      read_package_ahead(input, wanted, [&](Table table, const Record& record) {
        switch (table) {
          case Table::contributions: {
            contributions.row();
            contributions.text(record.text("record_id"));
            contributions.text(record.text("source_system"));
            contributions.text(record.text("rule"));
            amount_cell(contributions, record.text("amount"), formats);
            contributions.text(record.text("sources.0.file_id"));
            contributions.text(record.text("sources.0.sheet"));
            integer_cell(contributions, record.text("sources.0.row"));
            std::size_t copies = 0;
            while (record.has("sources." + std::to_string(copies) + ".file_id")) ++copies;
            contributions.number(static_cast<double>(copies));
            break;
          }
          case Table::payment_contributions:
            payments.row();
            payments.text(record.text("payment_id"));
            payments.text("INCLUDED");
            payments.skip();
            amount_cell(payments, record.text("government_paid"), formats);
            amount_cell(payments, record.text("materials"), formats);
            payments.text(record.text("source.file_id"));
            payments.text(record.text("source.json_pointer"));
            break;
          case Table::excluded_payments:
            payments.row();
            payments.skip();
            payments.text("EXCLUDED");
            payments.text(record.text("reason"));
            payments.skip();
            payments.skip();
            payments.text(record.text("source.file_id"));
            payments.text(record.text("source.json_pointer"));
            break;
          case Table::exceptions:
            exceptions.row();
            exceptions.text(record.text("exception_id"));
            exceptions.text(record.text("state"));
            exceptions.text(record.text("code"));
            exceptions.text(record.text("message"));
            exceptions.boolean(record.text("blocking") == "true");
            exceptions.text(record.text("field"));
            exceptions.text(record.text("source.file_id"));
            exceptions.text(record.text("source.sheet"));
            integer_cell(exceptions, record.text("source.row"));
            exceptions.text(record.text("source.json_pointer"));
            break;
          case Table::sources:
            file_names[record.text("file_id")] = record.text("name");
            sources.push_back({record.text("name"), record.text("kind"), record.text("file_id")});
            break;
          case Table::compliance_ledger:
          case Table::monthly_ledger: {
            std::string packed;
            for (std::size_t k = 0; k < LEDGER_FIELDS; ++k) {
              if (k > 0) packed.push_back('\x1f');
              std::string name = LEDGER_NAMES[k];
              if (name == "amount") name = record.has("labor_cost") ? "labor_cost" : "amount_paid";
              packed += record.text(name);
            }
            for (std::size_t k = 0;; ++k) {
              const std::string prefix = "sources." + std::to_string(k) + ".";
              if (!record.has(prefix + "file_id")) break;
              index.by_source.try_emplace(
                  LedgerIndex::key(record.text(prefix + "file_id"), record.text(prefix + "sheet"),
                                   record.text(prefix + "row")),
                  packed);
            }
            break;
          }
          case Table::dispositions: {
            const std::string file_id = record.text("source.file_id");
            const std::string sheet = record.text("source.sheet");
            const std::string row = record.text("source.row");
            ++rows_per_file[file_id];
            const auto found = index.by_source.find(LedgerIndex::key(file_id, sheet, row));
            const std::vector<std::string> fields = found == index.by_source.end()
                                                        ? std::vector<std::string>(LEDGER_FIELDS)
                                                        : split_fields(found->second);
            ledger.row();
            ledger.text(fields[0]);
            ledger.text(fields[1]);
            ledger.text(fields[2]);
            date_cell(ledger, fields[3], formats);
            date_cell(ledger, fields[4], formats);
            amount_cell(ledger, fields[5], formats);
            plain_number_cell(ledger, fields[6]);
            amount_cell(ledger, fields[7], formats);
            ledger.text(record.text("status"));
            ledger.text(record.text("reason"));
            const auto name = file_names.find(file_id);
            // The file by its name; the Summary sheet lists every source's name beside its
            // identifier.
            ledger.text(name == file_names.end() ? file_id : name->second);
            ledger.text(sheet);
            integer_cell(ledger, row);
            break;
          }
        }
      });
  index.by_source.clear();

  // The Summary sheet, from the package's own texts.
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

  closer.closed = true;
  check(workbook_close(book));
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
