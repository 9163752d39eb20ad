// The texts the Results, Exceptions and History pages show for a report package, made from the
// package alone and without Qt, so that every figure can be checked without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "core/json.h"

namespace corvalen::desktop {

inline constexpr const char* UNAVAILABLE = "Unavailable";
inline constexpr const char* EM_DASH = "\u2014";

// Two decimals with the thousands grouped by "," ("-1,234,567.80"); more places are rounded
// half-even, as the package's own two-place text would be.
std::string grouped_amount(const Decimal& value);
// A package amount: "Unavailable" when absent or null, grouped when it is decimal text, and any
// other value in its plain text form.
std::string amount_text(const Json* value);

// The package's `evaluation_scope` as a word: "Final period", "Interim monitoring" or
// "Not evaluated".
std::string scope_word(const Json& summary);

// The figures and texts of the Results page.
struct ResultTexts {
  std::string status;
  std::string scope;  // three lines
  std::string percentage;
  std::string counted_non_sse;
  std::string denominator;
  std::string workforce;  // two lines
  // "Source rows: 12 included · 1 rejected · 316 excluded", followed by "Blocking exceptions: N
  // (see Exceptions)" when the summary counts any; empty when the package has neither.
  std::string row_counts;
  // Set when the sources were read but no row of them was included.
  std::optional<std::string> empty_month_warning;
};
ResultTexts result_texts(const Json& package);

// The gauge under the figure cards: the counted percentage against the limit and its warning
// band, all in percent. Absent when the package has no percentage.
struct Gauge {
  double percentage = 0;
  double limit = 0;
  double warning_from = 0;  // limit minus the warning margin
  std::string capacity;     // the remaining-capacity line, empty when the package has none
};
std::optional<Gauge> result_gauge(const Json& summary);

// A counted contribution's treatment text.
std::string treatment_text(const std::string& rule);

// The four cells of an exception row: state, problem, field, source row.
std::vector<std::string> exception_cells(const Json& exception);
// The four cells of a contribution row: record, source system, counted amount, treatment.
std::vector<std::string> contribution_cells(const Json& contribution);

// The information box of an exception that has no source row: the title and the text.
struct ExceptionNote {
  std::string title;
  std::string text;
};
// The note to show for an exception without a source row; absent when it has one.
std::optional<ExceptionNote> exception_note(const Json& exception);

}  // namespace corvalen::desktop
