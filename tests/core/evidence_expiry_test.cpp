// Evidence about to run out: the window's boundaries (ends on the last day, the day after, lapsed),
// verifications without an end date, the default as-of date and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/evidence_expiry.h"
#include "support/messages.h"

namespace corvalen {
namespace {

using testing::message_of;

// Builds one entity whose valid_to has three forms: a date text, null, which is stored as null, or
// a discarded value, which leaves the member out. The last two must stay distinct inputs, because
// a contract can hold either.
Json subcontractor(const std::string& id, const std::string& name, const std::string& status,
                   const Json& valid_to) {
  Json verification = Json{{"status", status}, {"valid_from", "2025-01-01"}};
  if (!valid_to.is_discarded()) verification["valid_to"] = valid_to;
  return Json{
      {"id", id}, {"name", name}, {"kind", "subcontractor"}, {"sse_verification", verification}};
}

// The fixed reporting month, 2026-08, is what makes 2026-08-31 the default as-of date in the tests
// below.
Json contract(const Json& entities) {
  return Json{{"contract_id", "C-1"}, {"reporting_month", "2026-08"}, {"entities", entities}};
}

// Keeps the order of the list, so comparing with a vector checks the sorting as well as the
// selection.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(item["entity_id"]);
  return out;
}

TEST(EvidenceExpiry, BoundariesOfTheWindowSoonestFirst) {
  const Json discarded = Json(Json::value_t::discarded);
  // The entities are deliberately not in the expected order, so a result that merely kept the
  // input order would fail.
  const Json config = contract(Json::array({
      subcontractor("S-LAST", "Last Day", "VERIFIED_NON_SSE", "2026-10-15"),
      subcontractor("S-AFTER", "Day After", "VERIFIED_SSE", "2026-10-16"),
      subcontractor("S-ASOF", "On As-of", "VERIFIED_SSE", "2026-08-31"),
      subcontractor("S-LAPSED", "Lapsed Co", "VERIFIED_NON_SSE", "2026-07-31"),
      subcontractor("S-CEDAR", "Cedar Works", "VERIFIED_SSE", "2026-09-30"),
      subcontractor("S-NONE", "No Date", "VERIFIED_SSE", nullptr),
      subcontractor("S-ABSENT", "Absent Date", "VERIFIED_NON_SSE", discarded),
      subcontractor("S-BAD", "Bad Date", "VERIFIED_NON_SSE", "2026-02-30"),
      // Never accepted by the evidence gate, so it needs no end date.
      subcontractor("S-UNVERIFIED", "Unverified", "UNVERIFIED", nullptr),
      subcontractor("S-UNVERIFIED2", "Unverified Dated", "UNVERIFIED", "2026-08-01"),
      Json{{"id", "E-1"},
           {"name", "Employee"},
           {"kind", "employee"},
           {"sse_verification", {{"status", "VERIFIED_SSE"}}}},
      Json{{"id", "S-NOVER"}, {"name", "No Verification"}, {"kind", "subcontractor"}},
  }));
  // Default as-of: 2026-08-31, the end of the reporting month; 45 days reach 2026-10-15.
  const Json list = expiring_evidence(config, std::nullopt);
  // The three without a usable end date come first, then the dated ones from 2026-07-31 to
  // 2026-10-15. S-AFTER is 46 days away and drops out, as do the unverified, the employee and the
  // one with no verification.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"S-ABSENT", "S-BAD", "S-NONE", "S-LAPSED",
                                                 "S-ASOF", "S-CEDAR", "S-LAST"}));
  // Looks entries up by id, so the checks below do not depend on positions in the list.
  std::map<std::string, Json> by_id;
  for (const Json& item : list) by_id[item["entity_id"]] = item;
  // A lapsed date counts below zero: from 2026-07-31 to 2026-08-31 is 31 days, hence -31. The
  // as-of day itself gives 0.
  EXPECT_EQ(by_id["S-LAPSED"]["days_left"], -31);
  EXPECT_EQ(by_id["S-ASOF"]["days_left"], 0);
  EXPECT_EQ(by_id["S-LAST"]["days_left"], 45);
  // The report named is that of the month in which the evidence ends, and the year is left out
  // within the same year.
  EXPECT_EQ(by_id["S-CEDAR"]["sentence"],
            "SSE evidence of Cedar Works ends 2026-09-30: renew it before the September report");
  EXPECT_EQ(by_id["S-CEDAR"]["status"], "VERIFIED_SSE");
  EXPECT_EQ(by_id["S-CEDAR"]["name"], "Cedar Works");
  EXPECT_EQ(by_id["S-CEDAR"]["valid_to"], "2026-09-30");
  EXPECT_EQ(by_id["S-LAPSED"]["sentence"],
            "SSE evidence of Lapsed Co ended 2026-07-31: renew it; payments after that date are "
            "not counted");
  // Null and a missing member get the same note; neither has a date from which days could be
  // counted.
  EXPECT_EQ(by_id["S-NONE"]["note"], NO_END_DATE);
  EXPECT_TRUE(by_id["S-NONE"]["valid_to"].is_null());
  EXPECT_TRUE(by_id["S-NONE"]["days_left"].is_null());
  EXPECT_EQ(by_id["S-ABSENT"]["note"], NO_END_DATE);
  // February has no 30th day, so this gets a note of its own, and the text is given back as
  // written for the user to find.
  EXPECT_EQ(by_id["S-BAD"]["note"], INVALID_END_DATE);
  EXPECT_EQ(by_id["S-BAD"]["valid_to"], "2026-02-30");
  EXPECT_TRUE(by_id["S-ASOF"]["note"].is_null());

  // An explicit as-of date and window: zero days keep only what ends by that very day.
  EXPECT_EQ(
      ids(expiring_evidence(config, "2026-09-30", 0)),
      (std::vector<std::string>{"S-ABSENT", "S-BAD", "S-NONE", "S-LAPSED", "S-ASOF", "S-CEDAR"}));
  // One day before Cedar's end with a window of zero, Cedar has 1 day left and drops out. The last
  // entry is then S-ASOF, 29 days past its end.
  const Json later = expiring_evidence(config, "2026-09-29", 0);
  EXPECT_EQ(later.back()["entity_id"], "S-ASOF");
  EXPECT_EQ(later.back()["days_left"], -29);
  // Across a year end the report's year is named.
  const Json next_year = expiring_evidence(
      contract(Json::array({subcontractor("S-J", "January Co", "VERIFIED_SSE", "2027-01-31")})),
      "2026-12-20");
  EXPECT_EQ(next_year[0]["sentence"],
            "SSE evidence of January Co ends 2027-01-31: renew it before the January 2027 report");
  // 11 days remain in December and 31 follow in January, 42 in all, which is inside the default
  // window of 45.
  EXPECT_EQ(next_year[0]["days_left"], 42);
}

TEST(EvidenceExpiry, RefusesBadDatesAndDays) {
  const Json config = contract(Json::array());
  // Month 13 has the right shape but is no real date; 2026-8-1 below is a real day but lacks the
  // zeros. Both get the same message, with the text as given.
  EXPECT_EQ(message_of([&] { expiring_evidence(config, "2026-13-01"); }),
            "The as-of date must be a real date written YYYY-MM-DD: 2026-13-01");
  EXPECT_EQ(message_of([&] { expiring_evidence(config, "2026-8-1"); }),
            "The as-of date must be a real date written YYYY-MM-DD: 2026-8-1");
  EXPECT_EQ(message_of([&] { expiring_evidence(config, std::nullopt, -1); }),
            "Days must be a whole number, zero or more: -1");
  // expiry_days takes the number as text and refuses with the same sentence as a negative count
  // passed directly.
  EXPECT_EQ(message_of([] { expiry_days("-3"); }), "Days must be a whole number, zero or more: -3");
  EXPECT_EQ(message_of([] { expiry_days("ten"); }),
            "Days must be a whole number, zero or more: ten");
  EXPECT_EQ(expiry_days("30"), 30);
  EXPECT_EQ(message_of([] { expiring_evidence(Json::array(), std::nullopt); }),
            "Contract must be a JSON object");
  // Without an as-of date the reporting month must be readable.
  EXPECT_EQ(message_of([] {
              expiring_evidence(Json{{"reporting_month", "2026-8"}}, std::nullopt);
            }),
            "reporting_month must be YYYY-MM");
  // With nothing to report the result is an empty array, not null.
  EXPECT_EQ(expiring_evidence(config, "2026-08-31"), Json::array());
}

}  // namespace
}  // namespace corvalen
