// The fields of an import profile, besides its column mapping: what each is called in a contract
// and on the import page, and what a profile that leaves it out means.
#pragma once

#include <array>
#include <string_view>

namespace corvalen {

struct ImportProfileField {
  std::string_view key;           // the member of the profile object
  std::string_view label;         // the import page's label for it
  std::string_view default_text;  // its default, as typed on the import page
  bool whole_number;              // stored as a number rather than as text
};

// In the import page's order.
inline constexpr std::array<ImportProfileField, 5> IMPORT_PROFILE_FIELDS = {{
    {"source_system", "Stable source system name", "", false},
    {"sheet", "Exact worksheet name (XLSX)", "", false},
    {"header_row", "Header row number", "1", true},
    {"date_format", "Date pattern (for example %Y-%m-%d)", "%Y-%m-%d", false},
    {"delimiter", "CSV delimiter", ",", false},
}};

// The field named `key`, found while compiling: a key not in the table does not compile.
consteval const ImportProfileField& import_profile_field(std::string_view key) {
  for (const ImportProfileField& field : IMPORT_PROFILE_FIELDS)
    if (field.key == key) return field;
  throw "not an import profile field";
}

inline constexpr std::size_t DEFAULT_HEADER_ROW = 1;
inline constexpr std::string_view DEFAULT_DATE_PATTERN =
    import_profile_field("date_format").default_text;
inline constexpr std::string_view DEFAULT_DELIMITER =
    import_profile_field("delimiter").default_text;
static_assert(import_profile_field("header_row").default_text == "1");

}  // namespace corvalen
