// The source preview: the checks a user meets before any import, then the raw rows from the same
// CSV and XLSX readers the importer uses.
#include "engine/preview.h"

#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "core/json.h"
#include "core/values.h"
#include "engine/csv.h"
#include "engine/import_profile.h"
#include "engine/source.h"
#include "engine/xlsx.h"
#include "io/zip.h"

namespace corvalen {
namespace {

// Turns the heading row and the rows below it into optional texts for display. The entry point
// checks the size, reads the heading row number and picks the workbook or the CSV path by file
// extension; both paths skip rows before the heading and stop after the preview window. Workbook
// cells pass through a conversion to text, while CSV fields are taken as they are. Rows longer
// than the first one returned are then cut to its width.
std::optional<std::string> cell_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
  }
  if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
  if (value.is_number_float()) return float_text(value.get<double>());
  // Integers end up here: 42 gives "42".
  return value.dump();
}

std::vector<PreviewRow> workbook_rows(std::string_view bytes, const ImportProfile& profile,
                                      std::size_t header) {
  zip::Reader archive(bytes);
  // Checked on the archive's declared sizes, before the workbook is opened.
  if (archive.declared_total() > MAX_UNCOMPRESSED_BYTES)
    throw Error("Uncompressed workbook exceeds the supported limit");
  XlsxWorkbook workbook(archive);
  // The dereference relies on the typed form, in which sheet() never returns nullptr.
  const std::string& sheet = *profile.sheet();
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
    // With heading row 3 and PREVIEW_ROWS 15, rows 3 to 18 are kept and row 19 ends the loop. The
    // test uses the row's own number, not a count of rows kept.
    if (row->number > header + PREVIEW_ROWS) break;
    PreviewRow cells;
    cells.reserve(row->width());
    for (std::size_t column = 0; column < row->width(); ++column)
      cells.push_back(cell_text(xlsx_cell_value(*row, column)));
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::vector<PreviewRow> csv_rows(std::string_view bytes, const ImportProfile& profile,
                                 std::size_t header) {
  CsvReader reader(bytes, profile.delimiter());
  std::vector<std::string_view> fields;
  std::vector<PreviewRow> rows;
  while (reader.next(fields)) {
    if (reader.record_number() < header) continue;
    if (reader.record_number() > header + PREVIEW_ROWS) break;
    // Copies each field into its own string, because the views in fields are replaced on the next
    // read. An empty field stays a present, empty text.
    rows.emplace_back(fields.begin(), fields.end());
  }
  return rows;
}

}  // namespace

void check_preview_size(std::uint64_t size) {
  if (size > MAX_BYTES) throw Error("Source exceeds the supported 30 MB limit");
}

std::vector<PreviewRow> preview_source(std::string_view file_name, std::string_view bytes,
                                       const Json& profile_texts) {
  check_preview_size(bytes.size());
  const ImportProfile profile(profile_texts, ImportProfile::Form::Typed);
  // Read before the extension is looked at, so a bad heading row is refused first.
  const std::size_t header = profile.header_row();
  const std::string extension = source_extension(file_name);
  std::vector<PreviewRow> rows;
  if (extension == ".xlsx") {
    rows = workbook_rows(bytes, profile, header);
  } else if (extension == ".csv") {
    rows = csv_rows(bytes, profile, header);
  } else {
    throw Error("Select a CSV or XLSX source");
  }
  // Also the outcome when the heading row lies past the last row.
  if (rows.empty()) throw Error("No rows found");
  const std::size_t width = rows.front().size();
  for (PreviewRow& row : rows)
    if (row.size() > width) row.resize(width);
  return rows;
}

}  // namespace corvalen
