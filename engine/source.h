// Reading one payroll or subcontractor-payment export (CSV or XLSX) through its import profile into
// imported rows with raw values and provenance. Pure: the same inputs always give the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvalen {

struct XlsxRow;

// Largest accepted source file; a file of exactly this size is accepted.
inline constexpr std::size_t MAX_BYTES = 31457280;
// Highest physical row (XLSX) or record (CSV) number, header, blank and preamble rows included.
inline constexpr std::size_t MAX_ROWS = 100000;
// Largest sum of the declared uncompressed member sizes of a workbook.
inline constexpr std::uint64_t MAX_UNCOMPRESSED_BYTES = 157286400;

// The normalized fields both kinds map.
inline const std::vector<std::string> COMMON = {"contract_id", "date", "entity_key", "hours",
                                                "record_id"};
// Per kind: COMMON plus the kind's own fields, in code point order.
inline const std::map<std::string, std::vector<std::string>> REQUIRED = {
    {"payroll", {"contract_id", "date", "entity_key", "hours", "labor_cost", "record_id"}},
    {"subcontractors",
     {"amount_paid", "contract_id", "date", "entity_key", "further_subcontracted", "hours",
      "materials", "record_id", "work_date"}},
};

// The imported rows of one source in the form they are read into: every text once in one arena,
// every cell a value or a place in that arena, and what all rows share (the fields, the headings,
// the file and sheet) once. Dropping them frees a few blocks, whatever the number of rows.
class SourceRows {
 public:
  struct Data;  // defined by the reader
  SourceRows();
  explicit SourceRows(std::unique_ptr<Data> data);
  SourceRows(SourceRows&&) noexcept;
  SourceRows& operator=(SourceRows&&) noexcept;
  ~SourceRows();

  std::size_t size() const;
  // One imported row: an object with `values`, `raw`, `formula_fields` and `source`.
  Json row(std::size_t index) const;
  // Every row in file order (built on a few threads): what read_source gives.
  Json json() const;
  // Whether `rows` equals json() (as json_equal tells). When it does, `rows` becomes json(). It
  // is compared and replaced row by row, so that the two are never both whole; when it differs,
  // what `rows` then holds is unspecified.
  bool replace_if_equal(Json& rows) const;

 private:
  std::unique_ptr<Data> data_;
};

// The imported rows of one source, read through its profile. `file_name` serves only for its
// extension. Throws ImportFailure with one message; a failure discards every row. `file_id` is
// the digest of `bytes` when the caller has taken it already (a run hashes each source once);
// empty, it is taken here.
SourceRows read_source_rows(std::string_view file_name, std::string_view bytes, const Json& profile,
                            std::string_view kind, std::string_view file_id = {});

// The same rows as JSON: an array of objects with `values`, `raw`, `formula_fields` and `source`.
Json read_source(std::string_view file_name, std::string_view bytes, const Json& profile,
                 std::string_view kind, std::string_view file_id = {});

// The lower-case extension of a file name's last component (".csv"), "" when it has none.
std::string source_extension(std::string_view file_name);

// What a stored workbook cell gives a row's `raw` object; null for an empty or missing cell.
Json xlsx_cell_value(const XlsxRow& row, std::size_t column);

// Writes a date (at midnight) with a strftime-style pattern, in English and independent of the
// process locale. Directives it does not know are copied as they stand.
std::string format_date(int year, int month, int day, std::string_view pattern);

}  // namespace corvalen
