// Serialised forms of the report records and the content-derived exception identifier.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/records.h"

namespace corvalen {
namespace {

// Compares state texts and the JSON from to_dict with literal expectations, so a renamed key or
// reworded state fails here. Default-constructed records show which keys are written when nothing
// has been filled in. The exception test rebuilds the hashed input twice, once as literal text and
// once by removing the identifier from a finished object.
TEST(State, TextsAreTheStoredWords) {
  EXPECT_EQ(state_text(State::VERIFIED), "VERIFIED");
  EXPECT_EQ(state_text(State::MISSING_INPUT), "MISSING INPUT");
  EXPECT_EQ(state_text(State::UNKNOWN_ENTITY), "UNKNOWN ENTITY");
  // The text is not always the enumerator with spaces for underscores: this one has wording of its
  // own.
  EXPECT_EQ(state_text(State::UNVERIFIED_SSE), "UNVERIFIED SUBCONTRACTOR STATUS");
  EXPECT_EQ(state_text(State::CONFLICT), "CONFLICT");
  EXPECT_EQ(state_text(State::REVIEW_REQUIRED), "REVIEW REQUIRED");
  EXPECT_EQ(state_text(State::COMPLIANT), "COMPLIANT");
  EXPECT_EQ(state_text(State::APPROACHING_LIMIT), "APPROACHING LIMIT");
  EXPECT_EQ(state_text(State::NONCOMPLIANT), "NONCOMPLIANT");
}

TEST(ExceptionRecord, IdentifierIsTheDigestOfTheSixFields) {
  const ExceptionRecord record("CONFIGURATION", State::MISSING_INPUT,
                               "Contract must be a JSON object");
  const Json dict = record.to_dict();
  // The layout is part of the identifier: sorted keys, two-space indent, nulls written out and a
  // final newline. A change to any of these changes the identifier even when the fields stay the
  // same.
  const std::string six =
      "{\n  \"blocking\": true,\n  \"code\": \"CONFIGURATION\",\n  \"field\": null,\n"
      "  \"message\": \"Contract must be a JSON object\",\n  \"source\": null,\n  \"state\": "
      "\"MISSING INPUT\"\n}\n";
  EXPECT_EQ(dict["exception_id"], digest(six));
  EXPECT_EQ(dict.size(), 7u);
  EXPECT_EQ(dict["state"], "MISSING INPUT");
  EXPECT_TRUE(dict["source"].is_null());

  ExceptionRecord changed = record;
  changed.message += ".";
  EXPECT_NE(changed.to_dict()["exception_id"], dict["exception_id"]);
  // Built separately from equal fields, so a match shows that the identifier depends on content
  // and not on the instance.
  ExceptionRecord same("CONFIGURATION", State::MISSING_INPUT, "Contract must be a JSON object");
  EXPECT_EQ(same.to_dict()["exception_id"], dict["exception_id"]);

  SourceRef ref{std::string(64, 'a'), "CSV", 3, Json::object({{"hours", "C"}})};
  const ExceptionRecord sourced("INVALID_ROW", State::MISSING_INPUT, "m", ref.to_dict(), "hours");
  const Json with_source = sourced.to_dict();
  EXPECT_EQ(with_source["source"]["row"], 3);
  EXPECT_EQ(with_source["field"], "hours");
  // The identifier cannot cover itself, so it is removed before the remaining six fields are
  // hashed again.
  Json copy = with_source;
  copy.erase("exception_id");
  EXPECT_EQ(with_source["exception_id"], digest(copy));
}

TEST(Records, SerialisedKeys) {
  const Json row = LedgerRow{}.to_dict();
  // The count together with the 17 names below rules out an extra key as well as a missing one.
  EXPECT_EQ(row.size(), 17u);
  for (const char* key :
       {"record_id", "kind", "source_system", "contract_id", "date", "work_date", "entity_id",
        "hours", "labor_cost", "amount_paid", "materials", "further_subcontracted",
        "classification", "counted_non_sse", "compliance_included", "sources", "sse_status"}) {
    EXPECT_TRUE(row.contains(key)) << key;
  }
  // Amounts are serialised as text with two places, even when zero, and not as JSON numbers.
  EXPECT_EQ(row["counted_non_sse"], "0.00");
  EXPECT_TRUE(row["sources"].is_array());

  const Json report = MonthlyReport{}.to_dict();
  EXPECT_EQ(report.size(), 11u);
  EXPECT_EQ(report["schema_version"], "1");
  EXPECT_TRUE(json_equal(report["certification"],
                         load_json("{\"signed\": false, \"status\": \"PREPARED ONLY\","
                                   " \"responsible_party\": \"Customer authorized officer\"}")));
  EXPECT_EQ(SourceRef{}.to_dict().size(), 4u);
}

}  // namespace
}  // namespace corvalen
