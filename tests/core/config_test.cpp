// Contract configuration validation: one valid configuration, broken one way per case, and the
// records each break must produce, in order.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/records.h"

namespace corvalen {
namespace {

// Parsed anew on each call, so a change made by one case cannot reach the next. The cases rely on
// its layout: entity 0 is the employee W-1 with an open end date, entity 1 the subcontractor V-1,
// the limit for services is 50, and the period covers the whole of August 2026. Changing one of
// these values can alter what the cases below must report.
Json valid_config() {
  return load_json(R"({
    "schema_version": "1", "clause_version": "OCT2022", "currency": "USD", "calculation_basis": "payments",
    "contract_id": "W912-26-C-0001", "reporting_month": "2026-08", "category": "services",
    "contract_naics": "541511", "prime_program_status": "small_business",
    "applicability_confirmed": true, "applicability_evidence": "CO letter 2026-01",
    "prime_small_business_verified": true, "prime_status_evidence": "SAM 2026-01-05",
    "joint_venture": false, "nonmanufacturer": false, "mixed_contract": false,
    "compliance_period": {"start": "2025-10-01", "end": "2026-09-30", "basis": "base"},
    "period_evidence": "Contract section F", "warning_margin_percentage_points": "5.00",
    "entities": [
      {"id": "W-1", "name": "Avery Example", "kind": "employee", "reporting_classification": "Engineer",
       "active_from": "2025-10-01", "active_to": null,
       "aliases": [{"source_system": "PAY", "external_key": "1001"}]},
      {"id": "V-1", "name": "Vendor One", "kind": "subcontractor", "reporting_classification": "Vendor",
       "active_from": "2025-10-01", "active_to": "2026-12-31",
       "aliases": [{"source_system": "AP", "external_key": "77"}]}
    ],
    "government_payments": [], "coverage": {},
    "import_profiles": {"payroll": {"columns": {}}, "subcontractors": {"columns": {}}}
  })");
}

using Expected =
    std::vector<std::tuple<std::string, std::string, std::string>>;  // field, message, state

// change edits a valid configuration in place. records is the complete expected list in order, and
// an empty one means the edited configuration is still valid.
struct Case {
  const char* name;
  std::function<void(Json&)> change;
  Expected records;
};

const char* const MISSING = "MISSING INPUT";
const char* const REVIEW = "REVIEW REQUIRED";
const char* const CONFLICT = "CONFLICT";

// Runs the validation and reduces each record to the field, message and state that vary between
// cases. The parts that are the same for all configuration records are checked here, so the tests
// need not repeat them.
Expected actual_records(const Json& config) {
  Expected out;
  const Json records = validate_config(config);
  for (const Json& r : records) {
    EXPECT_EQ(r["code"], "CONFIGURATION");
    EXPECT_TRUE(r["source"].is_null());
    EXPECT_EQ(r["blocking"], true);
    // The exact size catches a key added to or dropped from the record.
    EXPECT_EQ(r.size(), 7u);
    // A null field is shown as a marker, because get<std::string>() would throw on null, and an
    // empty text could be mistaken for a field with an empty name.
    out.emplace_back(r["field"].is_null() ? "<null>" : r["field"].get<std::string>(),
                     r["message"].get<std::string>(), r["state"].get<std::string>());
  }
  return out;
}

TEST(ValidateConfig, ValidConfigurationHasNoRecords) {
  EXPECT_TRUE(actual_records(valid_config()).empty());
  // These three settings may be left out altogether. Leaving them out differs from giving a wrong
  // value: entities set to null is reported in the table below.
  Json minimal = valid_config();
  minimal.erase("entities");
  minimal.erase("government_payments");
  minimal.erase("coverage");
  EXPECT_TRUE(actual_records(minimal).empty());
}

TEST(ValidateConfig, NonObjectsGiveOneRecordWithNullField) {
  // The expected list has a single entry, so validation must stop after this record instead of
  // also reporting every setting as missing.
  for (const Json& value : {Json::array(), Json(nullptr), Json("x"), Json(3)}) {
    EXPECT_EQ(actual_records(value),
              (Expected{{"<null>", "Contract must be a JSON object", MISSING}}));
  }
}

// The period rows fix both ends as inclusive for August 2026: a period ending on 2026-08-01 or
// starting on 2026-08-31 overlaps, one ending on 2026-07-31 or starting on 2026-09-01 does not. A
// reversed period, from the 20th to the 10th, counts as no overlap although both dates lie within
// the month.
TEST(ValidateConfig, EachBreakGivesItsRecords) {
  // The returned function runs after this helper has ended, so it captures by value; references to
  // key and value would dangle. key is a bare pointer and must point to text that lasts, such as a
  // literal.
  auto set = [](const char* key, Json value) { return [=](Json& c) { c[key] = value; }; };
  auto drop = [](const char* key) { return [=](Json& c) { c.erase(key); }; };
  // i must be the index of an existing entity, 0 or 1 in the valid configuration, and the inner
  // function again holds copies.
  auto entity = [](int i, const char* key, Json value) {
    return [=](Json& c) { c["entities"][i][key] = value; };
  };
  // Shared by two cases, "Yes" and 1: the setting must be the boolean true, and values that merely
  // look like agreement get the same record as a missing confirmation.
  const std::string applicability =
      "Confirm that FAR 52.219-14 applies to your contract. If unsure, consult your contracting "
      "officer or "
      "compliance adviser; a supported calculation and official-form export remain blocked.";
  // For the margin, 55.00 exceeds the services limit of 50 and is a conflict, while 50.00 equals
  // it and passes. The integer 5 is accepted as well as text, but 5.005 is refused for its third
  // decimal. Text settings must have no space at either end, so " W912" is treated like a missing
  // id.
  const std::vector<Case> cases{
      {"unknown keys in code point order",
       [](Json& c) {
         // The order of insertion does not matter: uppercase letters have lower code points than
         // lowercase ones, so Zeta is reported before alpha, and alpha before notes.
         c["notes"] = "x";
         c["Zeta"] = 1;
         c["alpha"] = 2;
       },
       {{"Zeta", "Unsupported contract setting: Zeta", REVIEW},
        {"alpha", "Unsupported contract setting: alpha", REVIEW},
        {"notes", "Unsupported contract setting: notes", REVIEW}}},
      {"contract id padded",
       set("contract_id", " W912"),
       {{"contract_id", "Invalid or missing contract_id", MISSING}}},
      {"contract id missing",
       drop("contract_id"),
       {{"contract_id", "Invalid or missing contract_id", MISSING}}},
      {"month unpadded",
       set("reporting_month", "2026-8"),
       {{"reporting_month", "Invalid or missing reporting_month", MISSING}}},
      {"month 13",
       set("reporting_month", "2026-13"),
       {{"reporting_month", "Invalid or missing reporting_month", MISSING}}},
      {"schema as number",
       set("schema_version", 1),
       {{"schema_version", "Expected contract schema_version 1", REVIEW}}},
      {"clause",
       set("clause_version", "OCT2019"),
       {{"clause_version", "Phase 1 requires explicit clause_version=OCT2022", REVIEW}}},
      {"currency and basis",
       [](Json& c) {
         // A missing setting and a wrong value give the same record, since the message asks for
         // the one accepted value in both cases.
         c.erase("currency");
         c["calculation_basis"] = "invoices";
       },
       {{"currency", "Phase 1 requires explicit currency=USD", REVIEW},
        {"calculation_basis", "Phase 1 requires explicit calculation_basis=payments", REVIEW}}},
      {"category",
       set("category", "construction"),
       {{"category", "Unsupported or missing contract category", REVIEW}}},
      {"category not text",
       set("category", Json::array()),
       {{"category", "Unsupported or missing contract category", REVIEW}}},
      {"applicability as text",
       set("applicability_confirmed", "Yes"),
       {{"applicability_confirmed", applicability, REVIEW}}},
      {"applicability as one",
       set("applicability_confirmed", 1),
       {{"applicability_confirmed", applicability, REVIEW}}},
      {"prime status unverified",
       set("prime_small_business_verified", nullptr),
       {{"prime_small_business_verified",
         "Confirm prime small-business status and provide supporting evidence.", REVIEW}}},
      {"joint venture null, mixed contract absent",
       [](Json& c) {
         // null and an absent key are both refused: these flags must say false outright, so that a
         // forgotten answer is not taken for a no.
         c["joint_venture"] = nullptr;
         c.erase("mixed_contract");
       },
       {{"joint_venture",
         "Phase 1 requires explicit joint_venture=false; this scenario needs a separate rule "
         "adapter",
         REVIEW},
        {"mixed_contract",
         "Phase 1 requires explicit mixed_contract=false; this scenario needs a separate rule "
         "adapter",
         REVIEW}}},
      {"nonmanufacturer as text",
       set("nonmanufacturer", "false"),
       {{"nonmanufacturer",
         "Phase 1 requires explicit nonmanufacturer=false; this scenario needs a separate rule "
         "adapter",
         REVIEW}}},
      {"evidence identifiers in order",
       [](Json& c) {
         // An empty text, a number and a missing key all get the same message. The records follow
         // the order in which validation checks the settings, not the order of these edits.
         c["period_evidence"] = "";
         c["applicability_evidence"] = 5;
         c.erase("contract_naics");
       },
       {{"applicability_evidence", "Invalid or missing applicability_evidence", MISSING},
        {"contract_naics", "Invalid or missing contract_naics", MISSING},
        {"period_evidence", "Invalid or missing period_evidence", MISSING}}},
      {"margin above limit",
       set("warning_margin_percentage_points", "55.00"),
       {{"warning_margin_percentage_points", "Warning margin exceeds legal limit", CONFLICT}}},
      {"margin at limit", set("warning_margin_percentage_points", "50.00"), {}},
      {"margin as integer", set("warning_margin_percentage_points", 5), {}},
      {"margin three places",
       set("warning_margin_percentage_points", "5.005"),
       {{"warning_margin_percentage_points", "Invalid or missing warning_margin_percentage_points",
         MISSING}}},
      {"margin above limit but category unknown",
       [](Json& c) {
         // 95.00 would be above the limit, but the limit depends on the category. With an unknown
         // category there is nothing to compare with, so the category alone is reported.
         c["warning_margin_percentage_points"] = "95.00";
         c["category"] = "x";
       },
       {{"category", "Unsupported or missing contract category", REVIEW}}},
      {"construction margin 80 within 85",
       [](Json& c) {
         // The limit follows the category: 80 would be refused for services with its limit of 50,
         // but is within the 85 of general construction.
         c["category"] = "general_construction";
         c["warning_margin_percentage_points"] = "80";
       },
       {}},
      {"period missing",
       drop("compliance_period"),
       {{"compliance_period", "Explicit compliance period required", MISSING}}},
      {"period as text",
       set("compliance_period", "2026"),
       {{"compliance_period", "Explicit compliance period required", MISSING}}},
      {"period dates and basis",
       set("compliance_period", Json::object({{"start", "2025-10-1"}, {"basis", "Base"}})),
       {{"compliance_period.start", "Invalid or missing compliance_period.start", MISSING},
        {"compliance_period.end", "Invalid or missing compliance_period.end", MISSING},
        {"compliance_period.basis", "Select base, option, or order from the contract", MISSING}}},
      {"period after the month",
       set("compliance_period",
           Json::object({{"start", "2026-09-01"}, {"end", "2026-12-31"}, {"basis", "option"}})),
       {{"compliance_period", "Reporting month and compliance period do not overlap", CONFLICT}}},
      {"period before the month",
       set("compliance_period",
           Json::object({{"start", "2026-01-01"}, {"end", "2026-07-31"}, {"basis", "order"}})),
       {{"compliance_period", "Reporting month and compliance period do not overlap", CONFLICT}}},
      {"period ending on the month's first day",
       set("compliance_period",
           Json::object({{"start", "2026-01-01"}, {"end", "2026-08-01"}, {"basis", "order"}})),
       {}},
      {"period starting on the month's last day",
       set("compliance_period",
           Json::object({{"start", "2026-08-31"}, {"end", "2027-08-01"}, {"basis", "order"}})),
       {}},
      {"period reversed",
       set("compliance_period",
           Json::object({{"start", "2026-08-20"}, {"end", "2026-08-10"}, {"basis", "base"}})),
       {{"compliance_period", "Reporting month and compliance period do not overlap", CONFLICT}}},
      {"no overlap test without a valid month",
       [](Json& c) {
         // The period lies years after the month meant here, yet no conflict is expected: without
         // a valid month there are no first and last day to compare it with.
         c["reporting_month"] = "2026-8";
         c["compliance_period"]["start"] = "2030-01-01";
         c["compliance_period"]["end"] = "2030-12-31";
       },
       {{"reporting_month", "Invalid or missing reporting_month", MISSING}}},
      {"profiles missing",
       drop("import_profiles"),
       {{"import_profiles", "Reusable import profiles are required", MISSING}}},
      {"profiles incomplete",
       set("import_profiles", Json::object({{"payroll", Json::array()}})),
       {{"import_profiles.payroll", "Import profile required", MISSING},
        {"import_profiles.subcontractors", "Import profile required", MISSING}}},
      {"entities as object",
       set("entities", Json::object({{"id", "W-1"}})),
       {{"entities", "Entities must be an array", MISSING}}},
      {"entities null",
       set("entities", nullptr),
       {{"entities", "Entities must be an array", MISSING}}},
      {"entity not an object",
       [](Json& c) { c["entities"].push_back("W-2"); },
       {{"entities/2", "Entity must be an object", MISSING}}},
      {"entity fields",
       [](Json& c) {
         // Four faults on one entity must all be reported, in the order of the checks and not of
         // the edits. "W-1 " fails for its trailing space, and "Employee" because the kind must
         // match in case.
         Json& e = c["entities"][0];
         e.erase("name");
         e["id"] = "W-1 ";
         e["reporting_classification"] = "";
         e["kind"] = "Employee";
       },
       {{"entities/0/id", "Invalid or missing entities/0/id", MISSING},
        {"entities/0/name", "Invalid or missing entities/0/name", MISSING},
        {"entities/0/reporting_classification",
         "Invalid or missing entities/0/reporting_classification", MISSING},
        {"entities/0/kind", "Entity kind must be employee or subcontractor", MISSING}}},
      {"duplicate entity id on the second only",
       entity(1, "id", "W-1"),
       {{"entities/1", "Duplicate entity ID", CONFLICT}}},
      {"entity without aliases and active_to",
       [](Json& c) {
         // Both keys are optional, and without active_to the activity is open-ended. A key that is
         // present must be valid: the next case sets active_to to an empty text and gets two
         // records, an invalid value and a reversed interval.
         c["entities"][0].erase("aliases");
         c["entities"][0].erase("active_to");
       },
       {}},
      {"active_to empty",
       entity(0, "active_to", ""),
       {{"entities/0/active_to", "Invalid or missing entities/0/active_to", MISSING},
        {"entities/0", "Entity activity interval is reversed", CONFLICT}}},
      {"active_from missing",
       [](Json& c) { c["entities"][1].erase("active_from"); },
       {{"entities/1/active_from", "Invalid or missing entities/1/active_from", MISSING}}},
      {"activity reversed",
       entity(1, "active_to", "2025-09-30"),
       {{"entities/1", "Entity activity interval is reversed", CONFLICT}}},
      {"aliases not an array",
       entity(0, "aliases", Json::object()),
       {{"entities/0/aliases", "Aliases must be an array", MISSING}}},
      {"alias not an object and alias fields",
       entity(0, "aliases", Json::array({"PAY", Json::object({{"source_system", " PAY"}})})),
       {{"entities/0/aliases", "Alias must be an object", MISSING},
        {"entities/0/aliases/source_system", "Invalid or missing entities/0/aliases/source_system",
         MISSING},
        {"entities/0/aliases/external_key", "Invalid or missing entities/0/aliases/external_key",
         MISSING}}},
      {"same alias on an employee and a subcontractor",
       entity(1, "aliases",
              Json::array({Json::object({{"source_system", "PAY"}, {"external_key", "1001"}})})),
       {}},
      {"same alias on two subcontractors",
       [](Json& c) {
         // The copy keeps the alias of V-1 under a new id, so the id is no duplicate but the alias
         // is, and the later entity, at index 2, gets the record. The case above shows that an
         // employee and a subcontractor may share an alias, so the clash depends on the kind.
         Json other = c["entities"][1];
         other["id"] = "V-2";
         c["entities"].push_back(other);
       },
       {{"entities/2/aliases", "Duplicate or ambiguous alias", CONFLICT}}},
      {"same alias twice on one entity",
       [](Json& c) { c["entities"][0]["aliases"].push_back(c["entities"][0]["aliases"][0]); },
       {{"entities/0/aliases", "Duplicate or ambiguous alias", CONFLICT}}},
      {"aliases differ in case",
       [](Json& c) {
         // Source systems are compared with their case, so "pay" and "PAY" with the same key 1001
         // are two different aliases.
         c["entities"][0]["aliases"].push_back(
             Json::object({{"source_system", "pay"}, {"external_key", "1001"}}));
       },
       {}},
  };
  // Each case starts from a fresh valid configuration, so the records found come from its own
  // change alone.
  for (const auto& c : cases) {
    Json config = valid_config();
    c.change(config);
    // Whole lists are compared, so an extra record, a lost one or a different order fails the
    // case.
    EXPECT_EQ(actual_records(config), c.records) << c.name;
  }
}

TEST(ValidateConfig, ReportsEveryProblemInOnePassInTestOrder) {
  // Nearly everything is missing here. notes is unsupported, schema_version has the wrong type,
  // and the two entities share an id and have nothing else, so no fault may stop the checks that
  // follow it.
  const Json config =
      load_json(R"({"notes": 1, "schema_version": 1, "entities": [{"id": "A"}, {"id": "A"}]})");
  const Expected records = actual_records(config);
  std::vector<std::string> fields;
  // Keeps the field names alone, since the table above already fixes messages and states; what
  // matters here is the order.
  for (const auto& r : records) fields.push_back(std::get<0>(r));
  // Unsupported settings come first, then the top-level ones, and the entities last, one entity
  // after the other. For the second entity the duplicate id appears as "entities/1" between its
  // text fields and its kind, so that is where the check for it sits. Missing aliases and a
  // missing active_to add no record.
  EXPECT_EQ(fields, (std::vector<std::string>{"notes",
                                              "contract_id",
                                              "reporting_month",
                                              "schema_version",
                                              "clause_version",
                                              "currency",
                                              "calculation_basis",
                                              "category",
                                              "applicability_confirmed",
                                              "prime_small_business_verified",
                                              "joint_venture",
                                              "nonmanufacturer",
                                              "mixed_contract",
                                              "applicability_evidence",
                                              "prime_status_evidence",
                                              "prime_program_status",
                                              "contract_naics",
                                              "period_evidence",
                                              "warning_margin_percentage_points",
                                              "compliance_period",
                                              "import_profiles",
                                              "entities/0/name",
                                              "entities/0/reporting_classification",
                                              "entities/0/kind",
                                              "entities/0/active_from",
                                              "entities/1/name",
                                              "entities/1/reporting_classification",
                                              "entities/1",
                                              "entities/1/kind",
                                              "entities/1/active_from"}));
}

TEST(MonthBounds, GivesFirstAndLastDay) {
  // Covers a February with and without a leap day, months of 30 and 31 days, and both ends of the
  // year range. For 9999-12 the last day cannot be found by stepping back from the first of the
  // next month, because that date would need a fifth digit in its year.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases{
      {"2026-02", "2026-02-01", "2026-02-28"}, {"2024-02", "2024-02-01", "2024-02-29"},
      {"2026-08", "2026-08-01", "2026-08-31"}, {"2026-04", "2026-04-01", "2026-04-30"},
      {"9999-12", "9999-12-01", "9999-12-31"}, {"0001-01", "0001-01-01", "0001-01-31"}};
  for (const auto& [month, first, last] : cases) {
    EXPECT_EQ(month_bounds(Json(month)), std::make_pair(std::string(first), std::string(last)))
        << month;
  }
  // Values of the wrong shape: a month with one digit, one with three, a number and null. For them
  // the exact message is fixed.
  for (const Json& bad : {Json("2026-8"), Json("2026-080"), Json(202608), Json(nullptr)}) {
    try {
      month_bounds(bad);
      // Reached when no error was thrown; dump() shows the value that was wrongly accepted.
      ADD_FAILURE() << bad.dump();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "reporting_month must be YYYY-MM");
    }
  }
  // From here on the type of the error alone is fixed, not its message. "2026-13" and "0000-01"
  // have the right shape but name no real month or year, and "2026/08" has the right length but
  // the wrong separator.
  EXPECT_THROW(month_bounds(Json("2026-13")), Error);
  EXPECT_THROW(month_bounds(Json("0000-01")), Error);
  EXPECT_THROW(month_bounds(Json("2026/08")), Error);
}

}  // namespace
}  // namespace corvalen
