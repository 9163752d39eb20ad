// The import profile's fields: defaults and checks, one place for the importer, the preview and the
// row checks.
#include "engine/import_profile.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/errors.h"
#include "core/json_access.h"
#include "core/values.h"
#include "engine/source.h"

namespace corvalen {

// Reads import settings out of a JSON document on demand, supplying defaults and throwing
// ImportFailure for values it refuses. The object holds just a reference to the document and the
// form it was written in, so the getters cache nothing and may be called in any order. The single
// settings share one lookup, which makes a null in a typed document look absent; the column
// mapping is looked up directly.
ImportProfile::ImportProfile(const Json& document, Form form) : document_(document), form_(form) {}

// A typed null in header_row is passed on, so header_row() refuses it as no whole number instead
// of taking the default.
const Json* ImportProfile::field(std::string_view key) const {
  const Json* value = find_member(document_, key);
  // On the import page a text left out reads as null.
  if (form_ == Form::Typed && value != nullptr && value->is_null() && key != "header_row")
    return nullptr;
  return value;
}

const Json& ImportProfile::columns() const {
  const Json* columns = find_member(document_, "columns");
  // An empty object passes; which columns it must name is not checked here.
  if (columns == nullptr || !columns->is_object())
    throw ImportFailure("Explicit import profile and column mapping required");
  return *columns;
}

const std::string& ImportProfile::source_system() const {
  const Json* system = field("source_system");
  if (system == nullptr || !system->is_string() || system->get_ref<const std::string&>().empty())
    throw ImportFailure("A stable source_system is required");
  return system->get_ref<const std::string&>();
}

std::size_t ImportProfile::header_row() const {
  const Json* value = field("header_row");
  if (value == nullptr) return DEFAULT_HEADER_ROW;
  // Collected, the number must be a JSON integer: the text "3" and the float 3.0 are both refused.
  if (form_ == Form::Collected) {
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() ? false : value->get<std::int64_t>() < 1))
      throw ImportFailure("header_row must be a positive integer");
    // Above the row limit it can never be met; keep it representable.
    return value->is_number_unsigned() ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                             value->get<std::uint64_t>(), MAX_ROWS + 1))
                                       : static_cast<std::size_t>(std::min<std::int64_t>(
                                             value->get<std::int64_t>(), MAX_ROWS + 1));
  }
  // As typed; numbers are taken too, for a profile that was already collected.
  std::optional<long long> number;
  if (value->is_number_integer()) {
    // Capped before the conversion, since an unsigned value above the signed range would turn
    // negative. The capped value still fails the range check below.
    number = value->is_number_unsigned() && value->get<std::uint64_t>() > MAX_ROWS
                 ? static_cast<long long>(MAX_ROWS) + 1
                 : value->get<long long>();
  } else if (value->is_string()) {
    number = whole_number(value->get_ref<const std::string&>());
  }
  // Also reached with no number for a null, a boolean or a float, even 2.0.
  if (!number) throw ImportFailure("Header row number must be a whole number");
  if (*number < 1 || *number > static_cast<long long>(MAX_ROWS))
    throw ImportFailure("Header row must be between 1 and 100,000");
  return static_cast<std::size_t>(*number);
}

CsvDelimiter ImportProfile::delimiter() const {
  const Json* value = field("delimiter");
  if (value == nullptr) return CsvDelimiter(DEFAULT_DELIMITER);
  // A collected null ends here as a refusal, while a typed null has already taken the default.
  if (!value->is_string())
    throw ImportFailure(form_ == Form::Typed ? "delimiter must be text"
                                             : "CSV delimiter must be one character");
  return CsvDelimiter(value->get_ref<const std::string&>());
}

// Typed, the result is never nullptr: a missing name points at the static empty string, which
// outlives the call.
const std::string* ImportProfile::sheet() const {
  static const std::string none;
  const Json* value = field("sheet");
  if (form_ == Form::Typed) {
    if (value == nullptr) return &none;
    if (!value->is_string()) throw ImportFailure("sheet must be text");
  }
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string_view ImportProfile::date_format() const {
  const Json* value = field("date_format");
  if (value == nullptr) return DEFAULT_DATE_PATTERN;
  if (!value->is_string()) throw ImportFailure("date_format must be a date pattern text");
  // No copy is made, so the view holds only while the document's string is unchanged.
  return value->get_ref<const std::string&>();
}

// False in exactly the cases where date_format() would throw, so a caller can test first.
bool ImportProfile::date_format_is_text() const {
  const Json* value = field("date_format");
  return value == nullptr || value->is_string();
}

}  // namespace corvalen
