// The source preview: the checks a user meets before any import, then the raw rows from the same
// CSV and XLSX readers the importer uses.
#include "engine/preview.h"

#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "core/json.h"
#include "core/values.h"
#include "engine/csv.h"
#include "engine/source.h"
#include "engine/xlsx.h"
#include "io/zip.h"

namespace corvalen {
namespace {

// Turns the heading row of a CSV or XLSX source and the rows just below it into optional texts.
// preview_source checks the size, the heading row number and the extension, then hands the bytes
// to workbook_rows or csv_rows, which stop reading once past the last row wanted. The rows come
// back to preview_source, which cuts them to the heading's width. Each refusal is thrown as an
// Error, so no partial preview is returned.
std::string text_of(const Json& profile, const char* key, const char* fallback) {
  auto it = profile.find(key);
  if (it == profile.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw Error(std::string(key) + " must be text");
  return it->get<std::string>();
}

// The header row as typed; numbers are taken too, for a profile that was already collected.
std::size_t header_row_of(const Json& profile) {
  auto it = profile.find("header_row");
  std::optional<long long> number;
  // Only an absent key defaults to row 1; null, a boolean or a fraction leaves number unset and is
  // refused below.
  if (it == profile.end()) {
    number = 1;
  } else if (it->is_number_integer()) {
    // An unsigned value above MAX_ROWS becomes MAX_ROWS + 1 before the signed conversion, so it
    // cannot wrap and the range check still refuses it.
    number = it->is_number_unsigned() && it->get<std::uint64_t>() > MAX_ROWS
                 ? static_cast<long long>(MAX_ROWS) + 1
                 : it->get<long long>();
  } else if (it->is_string()) {
    number = whole_number(it->get_ref<const std::string&>());
  }
  if (!number) throw Error("Header row number must be a whole number");
  if (*number < 1 || *number > static_cast<long long>(MAX_ROWS))
    throw Error("Header row must be between 1 and 100,000");
  return static_cast<std::size_t>(*number);
}

std::optional<std::string> cell_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
  }
  if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
  if (value.is_number_float()) return float_text(value.get<double>());
  // Integers end up here and are written as their digits. Strings are handled earlier because dump
  // would put quotes around them.
  return value.dump();
}

std::vector<PreviewRow> workbook_rows(std::string_view bytes, const Json& profile,
                                      std::size_t header) {
  zip::Reader archive(bytes);
  // The declared total is tested before the workbook is built on the archive, so an oversized one
  // is refused early.
  if (archive.declared_total() > MAX_UNCOMPRESSED_BYTES)
    throw Error("Uncompressed workbook exceeds the supported limit");
  XlsxWorkbook workbook(archive);
  const std::string sheet = text_of(profile, "sheet", "");
  const std::vector<std::string> names = workbook.sheet_names();
  if (std::find(names.begin(), names.end(), sheet) == names.end()) {
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
    throw Error("Select an exact worksheet name: " + listed);
  }
  std::unique_ptr<XlsxWorksheet> worksheet = workbook.open(sheet);
  std::vector<PreviewRow> rows;
  while (const XlsxRow* row = worksheet->next()) {
    if (row->number < header) continue;
    // Rows are chosen by their own number, not by a count of rows read. With the heading in row 3,
    // rows 3 to 18 are kept: the heading and up to 15 more.
    if (row->number > header + PREVIEW_ROWS) break;
    PreviewRow cells;
    cells.reserve(row->width());
    for (std::size_t column = 0; column < row->width(); ++column)
      cells.push_back(cell_text(xlsx_cell_value(*row, column)));
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::vector<PreviewRow> csv_rows(std::string_view bytes, const Json& profile, std::size_t header) {
  CsvReader reader(bytes, text_of(profile, "delimiter", ","));
  std::vector<std::string_view> fields;
  std::vector<PreviewRow> rows;
  while (reader.next(fields)) {
    if (reader.record_number() < header) continue;
    if (reader.record_number() > header + PREVIEW_ROWS) break;
    // Copies the field views into strings the row owns, since fields is filled again by the next
    // read.
    rows.emplace_back(fields.begin(), fields.end());
  }
  return rows;
}

}  // namespace

// Needs only the size, so it can run before the bytes are loaded; exactly MAX_BYTES passes.
void check_preview_size(std::uint64_t size) {
  if (size > MAX_BYTES) throw Error("Source exceeds the supported 30 MB limit");
}

std::vector<PreviewRow> preview_source(std::string_view file_name, std::string_view bytes,
                                       const Json& profile) {
  check_preview_size(bytes.size());
  const std::size_t header = header_row_of(profile);
  const std::string extension = source_extension(file_name);
  std::vector<PreviewRow> rows;
  if (extension == ".xlsx") {
    rows = workbook_rows(bytes, profile, header);
  } else if (extension == ".csv") {
    rows = csv_rows(bytes, profile, header);
  } else {
    throw Error("Select a CSV or XLSX source");
  }
  // A heading row past the end of the source leaves no rows and is refused here, which also keeps
  // front() below valid.
  if (rows.empty()) throw Error("No rows found");
  const std::size_t width = rows.front().size();
  // Rows are cut but never padded: under a heading of 4 cells, a row of 6 loses 2 and a row of 2
  // stays at 2.
  for (PreviewRow& row : rows)
    if (row.size() > width) row.resize(width);
  return rows;
}

}  // namespace corvalen
