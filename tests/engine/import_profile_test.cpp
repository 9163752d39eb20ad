// ImportProfile over profile documents as a contract holds them and as the import page types them:
// each field's default, its refusal, and the blank contract's profiles read back as the defaults.
#include "engine/import_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/errors.h"
#include "engine/source.h"
#include "import_support.h"

namespace corvalen {
namespace {

using Form = ImportProfile::Form;

// What reading `field` gives: its value as text, "refused: <message>" or the wrong error type.
std::string read(const Json& document, Form form, const std::string& field) {
  // Built outside the try block, so an exception from the constructor would escape and fail the
  // test instead of passing for a field's refusal. Refusals are expected when a field is read: a
  // document that is no object still gives the default delimiter and refuses just its columns.
  const ImportProfile profile(document, form);
  try {
    if (field == "columns") return profile.columns().dump();
    if (field == "source_system") return profile.source_system();
    if (field == "header_row") return std::to_string(profile.header_row());
    if (field == "delimiter") return profile.delimiter().text();
    if (field == "date_format") return std::string(profile.date_format());
    if (field == "date_format_is_text") return profile.date_format_is_text() ? "yes" : "no";
    if (field == "sheet") {
      const std::string* sheet = profile.sheet();
      return sheet == nullptr ? "<none>" : "[" + *sheet + "]";
    }
  } catch (const ImportFailure& e) {
    return std::string("refused: ") + e.what();
  } catch (const std::exception& e) {
    // The prefix makes a case fail when the message is right but the exception is not an
    // ImportFailure, so the table checks the error's type as well.
    return std::string("wrong error type: ") + e.what();
  }
  // A mistyped field name in the table ends here and matches no expected value, so the case fails
  // rather than being skipped.
  return "unknown field " + field;
}

TEST(ImportProfile, FieldsDefaultsAndRefusals) {
  const Json none = Json::object();
  struct Case {
    const char* name;
    Json document;
    Form form;
    const char* field;
    std::string want;
  };
  // The two forms differ in how strict they are, so many documents appear under both. Sheet 3
  // reads as no sheet in a contract but is refused on the page; a null delimiter is refused in a
  // contract but gives the default "," on the page. A delimiter is one character, not one byte:
  // the two bytes C3 A9 pass. Header row 5000000000 comes back as 100001, one more than the
  // 100,000 the page allows, so it stays recognizably beyond the limit without needing a wide
  // integer.
  const Case cases[] = {
      // Defaults of a profile that leaves every field out, and of a document that is no object.
      {"header row", none, Form::Collected, "header_row", "1"},
      {"typed header row", none, Form::Typed, "header_row", "1"},
      {"delimiter", none, Form::Collected, "delimiter", ","},
      {"typed delimiter", none, Form::Typed, "delimiter", ","},
      {"date pattern", none, Form::Collected, "date_format", "%Y-%m-%d"},
      {"date pattern is text", none, Form::Collected, "date_format_is_text", "yes"},
      {"no sheet", none, Form::Collected, "sheet", "<none>"},
      {"typed blank sheet", none, Form::Typed, "sheet", "[]"},
      {"no object", Json::array(), Form::Collected, "delimiter", ","},
      {"no object, no mapping", Json::array(), Form::Collected, "columns",
       "refused: Explicit import profile and column mapping required"},
      {"no source system", none, Form::Collected, "source_system",
       "refused: A stable source_system is required"},
      {"empty source system", Json{{"source_system", ""}}, Form::Collected, "source_system",
       "refused: A stable source_system is required"},
      {"mapping", Json{{"columns", {{"hours", "H"}}}}, Form::Collected, "columns",
       "{\"hours\":\"H\"}"},
      {"mapping not an object", Json{{"columns", "H"}}, Form::Collected, "columns",
       "refused: Explicit import profile and column mapping required"},
      // The delimiter rule, the same in both forms.
      {"two characters", Json{{"delimiter", ";;"}}, Form::Collected, "delimiter",
       "refused: CSV delimiter must be one character"},
      {"typed two characters", Json{{"delimiter", ";;"}}, Form::Typed, "delimiter",
       "refused: CSV delimiter must be one character"},
      {"empty delimiter", Json{{"delimiter", ""}}, Form::Typed, "delimiter",
       "refused: CSV delimiter must be one character"},
      {"quote", Json{{"delimiter", "\""}}, Form::Collected, "delimiter",
       "refused: CSV delimiter cannot be the quote character or a line break"},
      {"typed line break", Json{{"delimiter", "\n"}}, Form::Typed, "delimiter",
       "refused: CSV delimiter cannot be the quote character or a line break"},
      {"carriage return", Json{{"delimiter", "\r"}}, Form::Collected, "delimiter",
       "refused: CSV delimiter cannot be the quote character or a line break"},
      {"one character of two bytes", Json{{"delimiter", "\xC3\xA9"}}, Form::Collected, "delimiter",
       "\xC3\xA9"},
      {"not UTF-8", Json{{"delimiter", "\xFF"}}, Form::Collected, "delimiter",
       "refused: Invalid UTF-8: byte 0xff at position 0"},
      // Kinds: a contract's field must have its kind; on the page a null text is left out.
      {"delimiter number", Json{{"delimiter", 44}}, Form::Collected, "delimiter",
       "refused: CSV delimiter must be one character"},
      {"delimiter null", Json{{"delimiter", nullptr}}, Form::Collected, "delimiter",
       "refused: CSV delimiter must be one character"},
      {"typed delimiter number", Json{{"delimiter", 44}}, Form::Typed, "delimiter",
       "refused: delimiter must be text"},
      {"typed delimiter null", Json{{"delimiter", nullptr}}, Form::Typed, "delimiter", ","},
      {"sheet number", Json{{"sheet", 3}}, Form::Collected, "sheet", "<none>"},
      {"typed sheet number", Json{{"sheet", 3}}, Form::Typed, "sheet",
       "refused: sheet must be text"},
      {"typed sheet null", Json{{"sheet", nullptr}}, Form::Typed, "sheet", "[]"},
      {"date pattern number", Json{{"date_format", 5}}, Form::Collected, "date_format",
       "refused: date_format must be a date pattern text"},
      {"date pattern number flagged", Json{{"date_format", 5}}, Form::Collected,
       "date_format_is_text", "no"},
      {"date pattern null flagged", Json{{"date_format", nullptr}}, Form::Collected,
       "date_format_is_text", "no"},
      // The header row: a number in a contract, text or a number on the page.
      {"header row text", Json{{"header_row", "2"}}, Form::Collected, "header_row",
       "refused: header_row must be a positive integer"},
      {"header row below one", Json{{"header_row", -1}}, Form::Collected, "header_row",
       "refused: header_row must be a positive integer"},
      {"header row beyond the limit", Json{{"header_row", 5000000000LL}}, Form::Collected,
       "header_row", "100001"},
      {"typed header row", Json{{"header_row", " +2 "}}, Form::Typed, "header_row", "2"},
      {"typed header row number", Json{{"header_row", 3}}, Form::Typed, "header_row", "3"},
      {"typed header row null", Json{{"header_row", nullptr}}, Form::Typed, "header_row",
       "refused: Header row number must be a whole number"},
      {"typed header row zero", Json{{"header_row", "0"}}, Form::Typed, "header_row",
       "refused: Header row must be between 1 and 100,000"},
      {"typed header row beyond the limit", Json{{"header_row", "100001"}}, Form::Typed,
       "header_row", "refused: Header row must be between 1 and 100,000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values and refusals are both plain text by now, so one comparison covers every field and
    // error.
    EXPECT_EQ(read(c.document, c.form, c.field), c.want);
  }
}

TEST(ImportProfile, BlankContractProfilesAreTheDefaults) {
  const Json contract = blank_contract();
  for (const char* kind : {"payroll", "subcontractors"}) {
    SCOPED_TRACE(kind);
    const Json& profile = contract["import_profiles"][kind];
    // The extra one is `columns`, which is checked by itself below because it is not in
    // IMPORT_PROFILE_FIELDS. A field added to either the blank contract or that list, but not to
    // both, stops the test here.
    ASSERT_EQ(profile.size(), IMPORT_PROFILE_FIELDS.size() + 1);
    EXPECT_EQ(profile["columns"], Json::object());
    for (const ImportProfileField& field : IMPORT_PROFILE_FIELDS) {
      // As the import page would type it, and read back as the profile reads it.
      const Json& value = profile[std::string(field.key)];
      // dump() would put quotes around a string, so strings are taken as they are; a number such
      // as 1 becomes "1" and can be compared with the default text.
      EXPECT_EQ(value.is_string() ? value.get<std::string>() : value.dump(), field.default_text)
          << field.key;
      // The text comparison can't tell 1 from "1", so the kind is checked too. It matters for
      // header_row: the Collected form refuses the text "2" because it wants a number.
      EXPECT_EQ(value.is_number_integer(), field.whole_number) << field.key;
    }
    // Reads the stored values through ImportProfile as well, so the blank contract gives the same
    // results as the empty document in the table above.
    EXPECT_EQ(read(profile, Form::Collected, "header_row"), "1");
    EXPECT_EQ(read(profile, Form::Collected, "delimiter"), ",");
    EXPECT_EQ(read(profile, Form::Collected, "date_format"), "%Y-%m-%d");
  }
}

TEST(ImportProfile, ImporterChecksADatePatternOnlyWhereItWritesOne) {
  // A CSV has no date cells of its own: a pattern of another kind is left for the row checks.
  const std::string csv =
      "record_id,contract_id,date,entity_key,hours,labor_cost\nR1,C-1,2026-08-03,E7,8,100\n";
  // Reading date_format from this profile would be refused, as the table shows for the number 5.
  // The CSV is still imported, and its one data row after the header is returned, which shows that
  // the importer did not insist on the pattern here.
  EXPECT_EQ(
      read_source("p.csv", csv, testing::payroll_profile({{"date_format", 5}}), "payroll").size(),
      1u);
}

}  // namespace
}  // namespace corvalen
