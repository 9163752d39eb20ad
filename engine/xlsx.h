// Streaming XLSX reader over libzip and expat: workbook sheet names, the declared dimension and the
// stored rows of one worksheet with cell values and formula flags. Formulas are never evaluated,
// cached results and external links are never read, and no worksheet DOM is built.
//
// A number is a date when its style's format is a built-in date or time format (ids 14-22, 27-36,
// 45, 47, 50-58) or a custom format with y, m, d, h or s outside quotes, escapes and brackets.
// A time of day without a date (a serial below 1 under a date or time format, in either date
// system) and an elapsed duration (built-in 46 and formats such as [h]:mm) are Clock cells: their
// text, never a number or a date. Refused with an Error naming the cell, since they have no
// faithful JSON form: array and data-table formulas and the 1900 system's nonexistent 1900-02-29.
// Shared-formula cells get the master's formula with their relative references moved
// (shift_formula). Document type declarations are refused in every part, so no entity is ever
// expanded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "io/zip.h"

namespace corvalen {

// Date-time of a date-formatted cell, resolved to the microsecond.
struct XlsxDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
  bool midnight() const { return hour == 0 && minute == 0 && second == 0 && microsecond == 0; }
};

struct XlsxCell {
  // Clock: a time of day ("08:30:00") or a duration ("31:00:00", "-1:15:00") as text, with
  // ".ffffff" when it has microseconds.
  enum class Type : std::uint8_t { Empty, Integer, Float, Boolean, Text, DateTime, Clock };
  Type type = Type::Empty;
  bool formula = false;
  std::uint32_t column = 0;  // 0-based  // Text then holds the formula with its leading "="
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  XlsxDateTime date_time;
  // Text of Text cells (shared, inline, error text or formula) and of Clock cells: a view valid
  // until the next row.
  std::string_view text;
};

// The stored cells of one row in column order (empty stored cells included, such as a formatted
// blank); columns between them are empty. Kept sparse so that one far cell costs one cell.
struct XlsxRow {
  std::size_t number = 0;  // physical row number, 1-based
  std::vector<XlsxCell> cells;
  // Columns from A up to the last stored cell.
  std::size_t width() const { return cells.empty() ? 0 : cells.back().column + std::size_t{1}; }
  // The cell in a column, or nullptr when none is stored there.
  const XlsxCell* at(std::size_t column) const;
};

class XlsxWorksheet;

// The cells of a worksheet expand to more text than it was opened to allow.
class XlsxTextLimitExceeded : public Error {
 public:
  XlsxTextLimitExceeded() : Error("Worksheet cells expand to more text than allowed") {}
};

// How worksheet XML is read. Scanner: the worksheet scanner, with expat reading the whole part
// again whenever the scanner declines it, so that results and refusals are expat's (the reader's
// way). Expat: expat alone. ScannerOnly: the scanner alone, a decline being the Error "Worksheet
// scanner declined PART" (for comparing the two).
enum class SheetReader { Scanner, Expat, ScannerOnly };

// An opened workbook. The ZIP reader must outlive it. Throws Error on a damaged workbook.
class XlsxWorkbook {
 public:
  explicit XlsxWorkbook(const zip::Reader& archive);
  ~XlsxWorkbook();
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  // Sheet names in workbook order.
  std::vector<std::string> sheet_names() const;
  bool date1904() const { return date1904_; }
  // Opens the named sheet for streaming (exact name); throws Error when it is not a worksheet.
  // The text its cells expand to (shared strings once per referencing cell, shifted shared
  // formulas, inline and formula text) may add up to at most `text_limit` bytes; beyond that a
  // row fails with XlsxTextLimitExceeded.
  std::unique_ptr<XlsxWorksheet> open(std::string_view sheet_name,
                                      std::uint64_t text_limit = UINT64_MAX,
                                      SheetReader reader = SheetReader::Scanner) const;

 private:
  friend class XlsxWorksheet;
  struct Sheet {
    std::string name;
    std::string part;
  };
  const zip::Reader& archive_;
  std::string workbook_part_;
  std::vector<Sheet> sheets_;
  std::string shared_strings_part_;
  std::string styles_part_;
  bool date1904_ = false;
  bool no_phantom_ = false;
};

// Rows of one worksheet in physical order. Rows missing between stored rows come as empty rows.
class XlsxWorksheet {
 public:
  ~XlsxWorksheet();
  XlsxWorksheet(const XlsxWorksheet&) = delete;
  XlsxWorksheet& operator=(const XlsxWorksheet&) = delete;

  // Last row of the declared dimension, read before any row; empty when none is declared.
  std::optional<std::size_t> declared_last_row() const { return declared_last_row_; }
  // The next row, or nullptr after the last stored row. The row stays valid until the next call.
  const XlsxRow* next();

  struct Impl;

 private:
  friend class XlsxWorkbook;
  explicit XlsxWorksheet(std::unique_ptr<Impl> impl);
  const XlsxRow* next_row();
  std::unique_ptr<Impl> impl_;
  std::optional<std::size_t> declared_last_row_;
  XlsxRow gap_;
  std::size_t emitted_ = 0;
};

// Formula text of a shared-formula cell: the master's formula with its relative references moved
// by the given offsets (references that fall off the sheet become #REF!).
std::string shift_formula(std::string_view formula, long row_offset, long column_offset);

// How a number format shows a number: plainly, as a date or time, or as an elapsed duration.
enum class NumberFormatKind { Number, Date, Duration };
NumberFormatKind builtin_format_kind(int id);
NumberFormatKind format_code_kind(std::string_view code);

}  // namespace corvalen
