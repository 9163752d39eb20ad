// An import profile as the importer, the preview and the row checks read it: its fields with the
// defaults of IMPORT_PROFILE_FIELDS, and each field's check with the refusal it gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/import_profile_fields.h"
#include "core/json.h"
#include "engine/csv.h"

namespace corvalen {

class ImportProfile {
 public:
  // How the document was written: as a contract holds it (`header_row` a number; a field that is
  // present has the kind it must have), or as typed on the import page (texts; a null text field
  // takes its default, `header_row` may be text or a number).
  enum class Form { Collected, Typed };

  // Reads nothing yet and never throws: each field is checked when it is first asked for, so that
  // a refusal comes at the point of reading it always came at. `document` must outlive the profile.
  explicit ImportProfile(const Json& document, Form form = Form::Collected);

  // The column mapping. Throws ImportFailure when the profile or its mapping is no object.
  const Json& columns() const;

  // Throws ImportFailure when it is absent, not text or empty.
  const std::string& source_system() const;

  // DEFAULT_HEADER_ROW when absent. Collected, a number above the row limit reads as
  // MAX_ROWS + 1 (a row never met). Throws ImportFailure when it is no whole number or (typed) out
  // of range.
  std::size_t header_row() const;

  // DEFAULT_DELIMITER when absent. Throws ImportFailure when it is not text or breaks the
  // delimiter rule.
  CsvDelimiter delimiter() const;

  // The worksheet name. Collected: nullptr when absent or not text. Typed: "" when absent or null;
  // throws ImportFailure when of another kind.
  const std::string* sheet() const;

  // The date pattern, DEFAULT_DATE_PATTERN when absent; a view into the document or of the
  // default. Throws ImportFailure when it is present but not text.
  std::string_view date_format() const;

  // Whether the date pattern is absent or text (the row checks flag a pattern of another kind).
  bool date_format_is_text() const;

 private:
  const Json* field(std::string_view key) const;

  const Json& document_;
  Form form_;
};

}  // namespace corvalen
