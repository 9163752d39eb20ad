// Staffing preparation: the clean path, each staffing fault as its exact findings, and the report
// refusals.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/version.h"
#include "occ/occ_prepare.h"
#include "occ/occ_template_digest.h"
#include "occ_fixtures.h"
#include "storage/fingerprint.h"

namespace corvalen {
namespace {

using occ::prepare;
using namespace occ_testing;

// Runs prepare on the shared August fixtures, as they are or with deliberate edits, and checks the
// two ways it can answer. Faults in the staffing facts come back as exceptions inside a complete
// preparation, while a report that cannot be used makes it throw an Error. The helper here
// flattens the exceptions to sorted "CODE field" strings, with "-" for a null field, so that a
// case table can state its findings in full and an extra or missing one fails. Edits and expected
// pointers both rely on the fixtures' array order.
std::vector<std::string> findings(const Json& preparation) {
  std::vector<std::string> out;
  for (const Json& e : preparation["exceptions"])
    out.push_back(e["code"].get<std::string>() + " " +
                  (e["field"].is_null() ? "-" : e["field"].get<std::string>()));
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first exception with the code, or null when there is none. The pointer leads into
// the preparation passed in, so that object must outlive it and must not be a temporary.
const Json* exception_with(const Json& preparation, const std::string& code) {
  for (const Json& e : preparation["exceptions"])
    if (e["code"] == code) return &e;
  return nullptr;
}

TEST(OccPrepare, CleanStaffingBalancesEveryRecord) {
  const Json report = monthly_report();
  const Json staffing = occ_testing::staffing();
  const Json p = prepare(report, staffing);

  EXPECT_EQ(p["exceptions"], Json::array());
  EXPECT_EQ(p["input_status"], "VERIFIED");
  EXPECT_EQ(p["status"], "REVIEW REQUIRED");
  EXPECT_EQ(p["ready_to_file"], false);
  EXPECT_EQ(p["template_id"], occ::TEMPLATE_ID);
  EXPECT_EQ(p["template_sha256"], occ::TEMPLATE_SHA256);
  EXPECT_EQ(p["contract_id"], "W91-26-C-0042");
  EXPECT_EQ(p["contractor"]["uei"], "ABCDEF123456");

  // Only the three in-period records are reconciled, in record-key order.
  ASSERT_EQ(p["reconciliation"].size(), 3u);
  std::vector<std::string> keys;
  for (const Json& entry : p["reconciliation"]) {
    EXPECT_TRUE(entry["balanced"].get<bool>());
    keys.push_back(entry["record"]["kind"].get<std::string>() + "/" +
                   entry["record"]["record_id"].get<std::string>());
  }
  // S-0 is absent because its work date is 2026-07-28, although it stands in the same ledger.
  EXPECT_EQ(keys, (std::vector<std::string>{"payroll/P-1", "payroll/P-2", "subcontractors/S-1"}));
  EXPECT_EQ(p["reconciliation"][2]["imported_hours"], "16");
  EXPECT_EQ(p["reconciliation"][2]["allocated_hours"], "16");
  // The provenance is carried over unchanged from the ledger row. Index 2 means S-1 on both sides,
  // because the fixture already lists its in-period rows in key order.
  EXPECT_EQ(p["reconciliation"][2]["sources"], report["monthly_ledger"][2]["sources"]);

  ASSERT_EQ(p["lines"].size(), 3u);
  const Json& alice = p["lines"][0];
  EXPECT_EQ(alice["line_number"], 1);
  // 8 from P-1 plus 7.5 from P-2.
  EXPECT_EQ(alice["hours_worked"], "15.5");
  EXPECT_EQ(alice["billing_period"], (Json{{"start", "2026-08-01"}, {"end", "2026-08-31"}}));
  EXPECT_EQ(alice["last_name"], "Able");
  ASSERT_EQ(alice["allocations"].size(), 2u);
  EXPECT_EQ(alice["allocations"][1]["staffing_pointer"], "/workers/0/allocations/1");
  EXPECT_EQ(alice["allocations"][1]["hours"], "7.5");
  EXPECT_EQ(alice["allocations"][1]["record"],
            (Json{{"kind", "payroll"}, {"source_system", "adp"}, {"record_id", "P-2"}}));
  // The digest covers the whole staffing object and the pointer picks the worker in it, so a line
  // can be traced back to the exact input that supplied its facts.
  EXPECT_EQ(alice["facts_source"],
            (Json{{"staffing_sha256", digest(staffing)}, {"pointer", "/workers/0"}}));
  EXPECT_EQ(p["lines"][2]["hours_worked"], "6");

  // Both digests are taken over the inputs as passed in, which ties the preparation to this one
  // pair of documents.
  EXPECT_EQ(p["audit"]["monthly_report_sha256"], digest(report));
  EXPECT_EQ(p["audit"]["staffing_sha256"], digest(staffing));
  EXPECT_EQ(p["audit"]["preparation_build"],
            (Json{{"version", VERSION}, {"fingerprint", engine_fingerprint()}}));
  // Even with nothing to report, the result stays unsigned, not ready to file and in review;
  // verified input does not change that.
  EXPECT_EQ(p["certification"]["signed"], false);
  EXPECT_TRUE(p["certification"]["signature"].is_null());
  EXPECT_EQ(p["rendering"]["status"], "UNSIGNED DRAFT");
}

TEST(OccPrepare, SplitKeepsWrittenPlacesAndComparesByValue) {
  Json staffing = occ_testing::staffing();
  Json second = staffing["workers"][0];
  // The copy keeps Alice's worker identifier, which may stand on several lines, but needs its own
  // line identifier, since a repeated one gives DUPLICATE_LINE.
  second["line_id"] = "line-a2";
  second["labor_category"] = "Data Analyst";
  // P-1 is now split between two lines, "4.00" here and "4" on the second, so the total mixes two
  // ways of writing hours.
  staffing["workers"][0]["allocations"] = Json::array(
      {allocation("payroll", "adp", "P-1", "4.00"), allocation("payroll", "adp", "P-2", "7.5")});
  second["allocations"] = Json::array({allocation("payroll", "adp", "P-1", "4")});
  staffing["workers"].push_back(second);
  const Json p = prepare(monthly_report(), staffing);
  EXPECT_EQ(p["exceptions"], Json::array());
  EXPECT_EQ(p["reconciliation"][0]["imported_hours"], "8");
  // 4.00 + 4 keeps the two decimal places of the longer operand and gives "8.00". It still
  // balances against the imported "8", because the comparison is by value and not by text.
  EXPECT_EQ(p["reconciliation"][0]["allocated_hours"], "8.00");
  // 4.00 + 7.5 keeps two places in the same way.
  EXPECT_EQ(p["lines"][0]["hours_worked"], "11.50");
}

TEST(OccPrepare, KeyOrderAndWhiteSpaceDoNotChangeThePreparation) {
  const Json staffing = occ_testing::staffing();
  // An indent of seven adds plenty of white space, which parsing then drops.
  std::string text = staffing.dump(7);
  Json reordered = load_json(text);
  Json reversed = Json::object();
  // Reinserts the outermost keys from last to first; nested objects stay as they were parsed.
  for (auto it = reordered.rbegin(); it != reordered.rend(); ++it) reversed[it.key()] = it.value();
  EXPECT_EQ(canonical(prepare(monthly_report(), reversed)),
            canonical(prepare(monthly_report(), staffing)));
}

// One edit to the valid inputs and the complete list of findings it must cause. An empty list
// means that the edit is acceptable. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct FaultCase {
  const char* name;
  std::function<void(Json& report, Json& staffing)> change;
  std::vector<std::string> expected;  // "CODE field", sorted
};

// Returns a reference into the staffing object, so edits take effect in place. Adding to or
// erasing from the workers array can invalidate it.
Json& w(Json& staffing, int n) { return staffing["workers"][n]; }

// Hours must match exactly, with no tolerance. In the first case 11 + 6 = 17 is compared with the
// imported 16, and in the second 10 + 5.9999 = 15.9999 fails as well. A rejected allocation mostly
// brings a second finding, because its hours no longer count toward the record.
const FaultCase kFaults[] = {
    {"over_allocation",
     [](Json&, Json& s) { w(s, 1)["allocations"][0]["hours"] = "11"; },
     {"HOURS_UNRECONCILED subcontractors/ap/S-1"}},
    {"under_allocation",
     [](Json&, Json& s) { w(s, 2)["allocations"][0]["hours"] = "5.9999"; },
     {"HOURS_UNRECONCILED subcontractors/ap/S-1"}},
    {"zero_hour_record_without_allocation",
     [](Json& r, Json&) {
       // The imported and allocated sums are both 0 here, yet the record is still reported: an
       // in-period record needs an allocation even when it has no hours.
       r["monthly_ledger"].push_back(
           ledger_row("payroll", "adp", "P-3", "E-ALICE", "2026-08-05", "0", 4));
     },
     {"HOURS_UNRECONCILED payroll/adp/P-3"}},
    {"zero_hour_record_with_zero_allocation",
     [](Json& r, Json& s) {
       r["monthly_ledger"].push_back(
           ledger_row("payroll", "adp", "P-3", "E-ALICE", "2026-08-05", "0", 4));
       // An explicit allocation of zero hours is what settles such a record.
       w(s, 0)["allocations"].push_back(allocation("payroll", "adp", "P-3", "0"));
     },
     {}},
    {"identity_conflict_on_later_line",
     [](Json&, Json& s) {
       // Makes a second line for the same worker and moves the P-2 allocation to it, so the hours
       // still balance and the changed last name is the one fault. The conflict is reported on the
       // later line, /workers/3.
       Json again = w(s, 0);
       again["line_id"] = "line-a2";
       again["last_name"] = "Abel";
       again["allocations"] = Json::array({w(s, 0)["allocations"][1]});
       // The erase has to come after the copy of allocation 1 above, which would otherwise be
       // gone.
       w(s, 0)["allocations"].erase(1);
       s["workers"].push_back(again);
     },
     {"WORKER_IDENTITY_CONFLICT /workers/3"}},
    {"same_identity_same_facts_is_fine",
     [](Json&, Json& s) {
       // The same split without the changed name: one worker may have several lines as long as the
       // personal facts agree.
       Json again = w(s, 0);
       again["line_id"] = "line-a2";
       again["allocations"] = Json::array({w(s, 0)["allocations"][1]});
       w(s, 0)["allocations"].erase(1);
       s["workers"].push_back(again);
     },
     {}},
    {"piv_on_two_identities",
     [](Json&, Json& s) { w(s, 2)["piv_number"] = "PIV-B"; },
     {"PIV_CONFLICT /workers/2"}},
    {"worker_dates_outside_period_still_count",
     [](Json&, Json& s) {
       // The contract starts after August ends, so the dates are reported once for the worker.
       // Bob's 10 hours still count, and S-1 stays balanced. Compare a start of 2026-08-15, which
       // lies within the period: there the allocation of 2026-08-10 is itself rejected and 10
       // hours go missing.
       w(s, 1)["contract_start"] = "2026-09-01";
       w(s, 1)["contract_end"] = "2026-12-31";
     },
     {"WORKER_DATES /workers/1"}},
    {"worker_dates_reversed",
     [](Json&, Json& s) {
       // Both dates lie in August, so the order alone is at fault.
       w(s, 1)["contract_start"] = "2026-08-31";
       w(s, 1)["contract_end"] = "2026-08-01";
     },
     {"WORKER_DATES /workers/1"}},
    {"worker_date_not_strict",
     [](Json&, Json& s) { w(s, 1)["contract_end"] = "2026-8-31"; },
     {"WORKER_DATES /workers/1"}},
    {"allocated_work_before_contract_start",
     [](Json&, Json& s) { w(s, 1)["contract_start"] = "2026-08-15"; },
     {"ALLOCATION_DATES /workers/1/allocations/0", "HOURS_UNRECONCILED subcontractors/ap/S-1"}},
    {"email_without_dot",
     [](Json&, Json& s) { w(s, 1)["work_email"] = "bob@example"; },
     {"WORK_EMAIL /workers/1/work_email"}},
    {"email_with_two_at",
     [](Json&, Json& s) { w(s, 1)["work_email"] = "bob@x@example.com"; },
     {"WORK_EMAIL /workers/1/work_email"}},
    {"email_with_inner_blank",
     [](Json&, Json& s) { w(s, 1)["work_email"] = "bob smith@example.com"; },
     {"WORK_EMAIL /workers/1/work_email"}},
    {"zip_plus_four_and_bracketed_zip_pass",
     [](Json&, Json& s) {
       // A ZIP code is accepted with a four-digit extension or between brackets. The two cases
       // after this one show the limits: a sixth digit or a letter directly before the digits
       // disqualifies them.
       w(s, 1)["work_address"] = "1 Elm St, Richmond, VA 23219-0001";
       w(s, 2)["work_address"] = "PO Box 7 (23219)";
     },
     {}},
    {"six_digits_are_no_zip",
     [](Json&, Json& s) { w(s, 1)["work_address"] = "1 Elm St, Richmond 232190"; },
     {"WORK_ADDRESS /workers/1/work_address"}},
    {"digits_glued_to_letter_are_no_zip",
     [](Json&, Json& s) { w(s, 1)["work_address"] = "Unit A23219 Elm St"; },
     {"WORK_ADDRESS /workers/1/work_address"}},
    {"allocation_to_record_outside_period",
     [](Json&, Json& s) {
       // S-0 does exist in the ledger, but it was worked in July, so for this period it counts as
       // unknown. S-1 is unaffected.
       w(s, 1)["allocations"].push_back(allocation("subcontractors", "ap", "S-0", "4"));
     },
     {"UNKNOWN_WORK_RECORD /workers/1/allocations/1"}},
    {"repeated_record_in_one_line_counts_once",
     [](Json&, Json& s) {
       // If the repeated entry were added, S-1 would come to 10 + 10 + 6 = 26 and also be
       // unreconciled; the single finding shows that it is left out.
       w(s, 1)["allocations"].push_back(allocation("subcontractors", "ap", "S-1", "10"));
     },
     {"DUPLICATE_ALLOCATION /workers/1/allocations/1"}},
    {"numeric_hours",
     [](Json&, Json& s) { w(s, 0)["allocations"][0]["hours"] = 8; },
     {"ALLOCATION_HOURS /workers/0/allocations/0", "HOURS_UNRECONCILED payroll/adp/P-1"}},
    {"five_decimal_places",
     [](Json&, Json& s) { w(s, 0)["allocations"][0]["hours"] = "8.12345"; },
     {"ALLOCATION_HOURS /workers/0/allocations/0", "HOURS_UNRECONCILED payroll/adp/P-1"}},
    {"allocation_with_extra_key",
     [](Json&, Json& s) { w(s, 0)["allocations"][0]["note"] = "x"; },
     {"ALLOCATION_FORMAT /workers/0/allocations/0", "HOURS_UNRECONCILED payroll/adp/P-1"}},
    {"payroll_record_on_subcontractor_line",
     [](Json&, Json& s) {
       // Zero hours keep the total for P-1 at 8 whether or not the entry counts, so the identity
       // fault stands alone.
       w(s, 1)["allocations"].push_back(allocation("payroll", "adp", "P-1", "0"));
     },
     {"ALLOCATION_IDENTITY /workers/1/allocations/1"}},
    {"prime_line_with_other_employer",
     [](Json&, Json& s) { w(s, 0)["employer_id"] = "V-ACME"; },
     {"ALLOCATION_IDENTITY /workers/0/allocations/0",
      "ALLOCATION_IDENTITY /workers/0/allocations/1", "HOURS_UNRECONCILED payroll/adp/P-1",
      "HOURS_UNRECONCILED payroll/adp/P-2"}},
    {"subcontract_record_on_other_employer",
     [](Json&, Json& s) { w(s, 2)["employer_id"] = "V-OTHER"; },
     {"ALLOCATION_IDENTITY /workers/2/allocations/0", "HOURS_UNRECONCILED subcontractors/ap/S-1"}},
    {"empty_allocations",
     [](Json&, Json& s) { w(s, 2)["allocations"] = Json::array(); },
     {"ALLOCATIONS_REQUIRED /workers/2/allocations", "HOURS_UNRECONCILED subcontractors/ap/S-1"}},
    {"non_object_worker_leaves_a_gap",
     [](Json&, Json& s) { s["workers"].insert(s["workers"].begin() + 1, 42); },
     {"WORKER_REQUIRED /workers/1"}},
    {"workers_not_an_array",
     [](Json&, Json& s) { s["workers"] = Json::object(); },
     {"HOURS_UNRECONCILED payroll/adp/P-1", "HOURS_UNRECONCILED payroll/adp/P-2",
      "HOURS_UNRECONCILED subcontractors/ap/S-1", "WORKERS_REQUIRED /workers"}},
    {"unknown_keys_at_each_level",
     [](Json&, Json& s) {
       // One unknown key at the top, one in the contractor and one in a worker; each finding
       // points at the key itself.
       s["notes"] = "x";
       s["contractor"]["cage"] = "1ABC5";
       w(s, 0)["middle_name"] = "Q";
     },
     {"UNSUPPORTED_STAFFING_FIELD /contractor/cage", "UNSUPPORTED_STAFFING_FIELD /notes",
      "UNSUPPORTED_STAFFING_FIELD /workers/0/middle_name"}},
    {"schema_version_as_number",
     [](Json&, Json& s) { s["schema_version"] = 1; },
     {"TEMPLATE_SCOPE /template_id"}},
    {"other_instrument",
     [](Json&, Json& s) { s["template_id"] = "occ-2031JW26Q00082-2025-01-01"; },
     {"TEMPLATE_SCOPE /template_id"}},
    {"other_contract",
     [](Json&, Json& s) { s["contract_id"] = "W91-26-C-0043"; },
     {"CONTRACT_MISMATCH /contract_id"}},
    {"report_without_contract",
     [](Json& r, Json& s) {
       // The two sides are equal here, both null, but a missing contract does not count as a
       // match.
       r["contract_id"] = nullptr;
       s["contract_id"] = nullptr;
     },
     {"CONTRACT_MISMATCH /contract_id"}},
    {"period_with_extra_key",
     [](Json&, Json& s) { s["period"]["month"] = "2026-08"; },
     {"PERIOD_MISMATCH /period"}},
    {"period_written_differently",
     [](Json&, Json& s) { s["period"]["end"] = "2026-8-31"; },
     {"PERIOD_MISMATCH /period"}},
    {"applicability_as_text_and_coverage_as_number",
     [](Json&, Json& s) {
       // Confirmation takes the JSON value true; neither the text "Yes" nor the number 1 stands in
       // for it.
       s["applicability_confirmed"] = "Yes";
       s["coverage_confirmed"] = 1;
     },
     {"APPLICABILITY_REQUIRED /applicability_confirmed", "COVERAGE_REQUIRED /coverage_confirmed"}},
    {"blank_evidence",
     [](Json&, Json& s) { s["coverage_evidence"] = " "; },
     {"STAFFING_FIELD /coverage_evidence"}},
    {"lower_case_uei",
     [](Json&, Json& s) { s["contractor"]["uei"] = "abcdef123456"; },
     {"UEI_FORMAT /contractor/uei"}},
    {"thirteen_character_uei",
     [](Json&, Json& s) { s["contractor"]["uei"] = "ABCDEF1234567"; },
     {"UEI_FORMAT /contractor/uei"}},
    {"missing_uei_is_only_a_text_fault",
     [](Json&, Json& s) { s["contractor"].erase("uei"); },
     {"STAFFING_FIELD /contractor/uei"}},
    {"contractor_not_an_object",
     [](Json&, Json& s) { s["contractor"] = "Prime Co"; },
     {"STAFFING_FIELD /contractor/company_name", "STAFFING_FIELD /contractor/evidence",
      "STAFFING_FIELD /contractor/piid", "STAFFING_FIELD /contractor/uei"}},
    {"text_of_501_characters",
     [](Json&, Json& s) { w(s, 0)["labor_category"] = std::string(501, 'x'); },
     {"STAFFING_FIELD /workers/0/labor_category"}},
    {"two_lines_without_identifier",
     [](Json&, Json& s) {
       // A missing identifier and an empty one each fail the text check, and they also count as
       // the same identifier, so the second line is reported as a duplicate too.
       w(s, 1).erase("line_id");
       w(s, 2)["line_id"] = "";
     },
     {"DUPLICATE_LINE /workers/2", "STAFFING_FIELD /workers/1/line_id",
      "STAFFING_FIELD /workers/2/line_id"}},
    {"repeated_line_identifier",
     [](Json&, Json& s) { w(s, 2)["line_id"] = "line-b"; },
     {"DUPLICATE_LINE /workers/2"}},
    {"classification_in_other_case",
     [](Json&, Json& s) { w(s, 0)["labor_type"] = "technical"; },
     {"FIELD_CHOICE /workers/0/labor_type"}},
    {"blank_work_status_fails_text_and_choice",
     [](Json&, Json& s) { w(s, 0)["work_status"] = ""; },
     {"FIELD_CHOICE /workers/0/work_status", "STAFFING_FIELD /workers/0/work_status"}},
    {"engine_exception_without_blocking_flag",
     [](Json& r, Json&) {
       // Without a blocking flag, an engine exception is treated as blocking. The finding concerns
       // the report as a whole, so its field is null and prints as "-".
       r["exceptions"].push_back(Json{{"code", "X"}});
     },
     {"ENGINE_REVIEW_REQUIRED -"}},
    {"engine_non_blocking_exception_is_fine",
     [](Json& r, Json&) {
       // Only an explicit false lets the exception pass.
       r["exceptions"].push_back(Json{{"code", "X"}, {"blocking", false}});
     },
     {}},
    {"engine_partial_data",
     [](Json& r, Json&) { r["workforce_totals"]["data_status"] = "PARTIAL"; },
     {"ENGINE_REVIEW_REQUIRED -"}},
};

// Case tables print as their names in test listings, not as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; every case builds its inputs anew in the test body, so an edit cannot
// reach the next case.
class OccPrepareFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OccPrepareFaults, GiveExactlyTheirFindings) {
  Json report = monthly_report();
  Json staffing = occ_testing::staffing();
  GetParam().change(report, staffing);
  const Json p = prepare(report, staffing);
  std::vector<std::string> expected = GetParam().expected;
  // Sorted like the output of findings, so the order in which a table entry lists its findings
  // does not matter.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(findings(p), expected);
  // The input status follows the findings, while the overall status asks for review in either
  // case.
  EXPECT_EQ(p["input_status"], expected.empty() ? "VERIFIED" : "REVIEW REQUIRED");
  EXPECT_EQ(p["status"], "REVIEW REQUIRED");
  // Findings are listed by identifier.
  for (std::size_t i = 1; i < p["exceptions"].size(); ++i)
    EXPECT_LT(p["exceptions"][i - 1]["exception_id"].get<std::string>(),
              p["exceptions"][i]["exception_id"].get<std::string>());
}

// Uses the case name in place of GoogleTest's running number, so a failing case can be picked out
// by name in a filter.
INSTANTIATE_TEST_SUITE_P(Cases, OccPrepareFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OccPrepare, FindingsCarryStateAndMessage) {
  Json staffing = occ_testing::staffing();
  // This number and the "7.50001" further down raise the same code, ALLOCATION_HOURS, with
  // different messages: one fails for its type, the other for its fifth decimal place.
  w(staffing, 0)["allocations"][0]["hours"] = 8;
  w(staffing, 1)["allocations"].push_back(allocation("subcontractors", "ap", "S-0", "4"));
  // The tab is a control character inside the text, whereas the leading blank in the next line
  // breaks the rule on surrounding white space. Both give STAFFING_FIELD but differ in message.
  w(staffing, 2)["labor_category"] = "Analyst\tII";
  w(staffing, 2)["first_name"] = " Carol";
  w(staffing, 0)["allocations"][1]["hours"] = "7.50001";
  const Json p = prepare(monthly_report(), staffing);

  const Json* unknown = exception_with(p, "UNKNOWN_WORK_RECORD");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ((*unknown)["state"], "UNKNOWN ENTITY");
  EXPECT_EQ((*unknown)["message"], "Allocation must reference a record worked in this period");
  EXPECT_EQ((*unknown)["blocking"], true);
  EXPECT_TRUE((*unknown)["source"].is_null());

  std::vector<std::string> hour_messages, text_messages;
  for (const Json& e : p["exceptions"]) {
    if (e["code"] == "ALLOCATION_HOURS") hour_messages.push_back(e["message"]);
    if (e["code"] == "STAFFING_FIELD")
      text_messages.push_back(e["field"].get<std::string>() + ": " +
                              e["message"].get<std::string>());
  }
  // Exceptions are ordered by their identifier, not by message, so the collected texts are sorted
  // before they are compared.
  std::sort(hour_messages.begin(), hour_messages.end());
  EXPECT_EQ(hour_messages,
            (std::vector<std::string>{"At most 4 decimal places and value below 10^15 required",
                                      "Use quoted decimal hours"}));
  std::sort(text_messages.begin(), text_messages.end());
  EXPECT_EQ(
      text_messages,
      (std::vector<std::string>{
          "/workers/2/first_name: Identifiers must be nonblank exact text without surrounding "
          "whitespace",
          "/workers/2/labor_category: Text must be bounded and contain no control characters"}));
  // A failed fact is written as null on its line; both P-1 and P-2 lost their allocations.
  EXPECT_TRUE(p["lines"][2]["first_name"].is_null());
  // With both allocations rejected the sum is over nothing, and it is written as "0" rather than
  // null.
  EXPECT_EQ(p["lines"][0]["hours_worked"], "0");
  EXPECT_EQ(exception_with(p, "HOURS_UNRECONCILED")->at("state"), "CONFLICT");
}

TEST(OccPrepare, ThousandsSeparatorsAreAcceptedAndPrintedPlain) {
  Json report = monthly_report();
  // Raises S-1 to 1200 so that Bob's "1,194" and Carol's 6 add up to it. The workforce totals
  // still say 16, and this brings no finding.
  report["monthly_ledger"][2]["hours"] = "1200";
  Json staffing = occ_testing::staffing();
  w(staffing, 1)["allocations"][0]["hours"] = "1,194";
  const Json p = prepare(report, staffing);
  EXPECT_EQ(p["exceptions"], Json::array());
  EXPECT_EQ(p["lines"][1]["allocations"][0]["hours"], "1194");
}

TEST(OccPrepare, EmptyRosterOverEmptyLedgerIsVerified) {
  Json report = monthly_report();
  // The ledger has to be emptied along with the roster; otherwise its three August records would
  // be left without allocations and reported.
  report["monthly_ledger"] = Json::array();
  Json staffing = occ_testing::staffing();
  // An empty array is a valid roster, whereas a value that is not an array gives WORKERS_REQUIRED.
  staffing["workers"] = Json::array();
  const Json p = prepare(report, staffing);
  EXPECT_EQ(p["input_status"], "VERIFIED");
  EXPECT_EQ(p["lines"], Json::array());
  EXPECT_EQ(p["reconciliation"], Json::array());
}

// One edit that makes the report itself unusable, with the full text of the Error it must raise.
// The staffing facts stay valid, so they cannot be the cause.
struct Refusal {
  const char* name;
  std::function<void(Json& report)> change;
  const char* message;
};

// The ledger edits are made to rows 0 to 2, which lie in August, because rows outside the period
// are not examined. For the repeated key, a copy of P-1 is appended, which gives two records with
// the same kind, system and identifier.
const Refusal kRefusals[] = {
    {"period_start_not_iso", [](Json& r) { r["reporting_period"]["start"] = "2026-8-01"; },
     "Normalized report needs a valid reporting period"},
    {"period_reversed", [](Json& r) { r["reporting_period"]["start"] = "2026-09-01"; },
     "Normalized report needs a valid reporting period"},
    {"period_missing", [](Json& r) { r.erase("reporting_period"); },
     "Normalized report needs a valid reporting period"},
    {"repeated_record_key", [](Json& r) { r["monthly_ledger"].push_back(r["monthly_ledger"][0]); },
     "Normalized workforce ledger contains invalid or duplicate records"},
    {"empty_record_id", [](Json& r) { r["monthly_ledger"][1]["record_id"] = ""; },
     "Normalized workforce ledger contains invalid or duplicate records"},
    {"other_kind", [](Json& r) { r["monthly_ledger"][1]["kind"] = "contractors"; },
     "Normalized workforce ledger contains invalid or duplicate records"},
    {"hours_with_five_places", [](Json& r) { r["monthly_ledger"][1]["hours"] = "7.50001"; },
     "At most 4 decimal places and value below 10^15 required"},
    {"no_sources", [](Json& r) { r["monthly_ledger"][2]["sources"] = Json::array(); },
     "Normalized workforce records need source provenance"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Refusal.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class OccPrepareRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(OccPrepareRefusals, RaiseTheirMessage) {
  Json report = monthly_report();
  GetParam().change(report);
  try {
    // The result is dropped on purpose, since returning at all is the failure. Exceptions of other
    // types are not caught here, so GoogleTest reports them as failures.
    prepare(report, occ_testing::staffing());
    FAIL() << "expected a refusal";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OccPrepareRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OccPrepare, OutOfPeriodRowsAreNotExamined) {
  Json report = monthly_report();
  // An August row without sources is refused outright, so the lack of any complaint shows that the
  // period filter comes before this check.
  report["monthly_ledger"][3]["sources"] = Json::array();  // the July row
  report["monthly_ledger"][3]["hours"] = "bad";
  EXPECT_EQ(prepare(report, occ_testing::staffing())["exceptions"], Json::array());
}

TEST(OccPrepare, NonObjectArgumentsAreRefused) {
  // In each pair one argument is an array and the other is valid, so each of the two is shown to
  // be checked by itself.
  for (const auto& [report, staffing] :
       {std::pair<Json, Json>{Json::array(), occ_testing::staffing()},
        std::pair<Json, Json>{monthly_report(), Json::array()}}) {
    try {
      prepare(report, staffing);
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "A normalized monthly report and staffing object are required");
    }
  }
}

}  // namespace
}  // namespace corvalen
