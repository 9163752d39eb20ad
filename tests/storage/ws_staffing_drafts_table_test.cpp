// The staffing drafts table check: content rule, exact columns, and damaged rows reported.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "storage/sqlite.h"
#include "storage/staffing_drafts_table.h"
#include "support/messages.h"

namespace corvalen {
namespace {

using testing::message_of;
using testing::NO_ERROR;

// A JSON object of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  // The fixed parts take 6 and 2 bytes, so size 10 gives two x's between them. The size must be at
  // least 8, because the unsigned subtraction would wrap below that.
  const std::string head = "{\"a\":\"";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The limit itself is still accepted and the first byte beyond it is refused, so both sides of the
// boundary are pinned down.
TEST(WsStaffingDraftsChecked, SizeAndShape) {
  EXPECT_NO_THROW(staffing_drafts::checked(object_of_size(staffing_drafts::MAX_BYTES)));
  EXPECT_EQ(
      message_of([] { staffing_drafts::checked(object_of_size(staffing_drafts::MAX_BYTES + 1)); }),
      "Staffing draft must be at most 10 MiB");
  EXPECT_EQ(message_of([] { staffing_drafts::checked("[1, 2]"); }),
            "Staffing draft must be an object");
  // A repeated key is an error here; the second value does not silently win over the first.
  EXPECT_EQ(message_of([] { staffing_drafts::checked(R"({"a": 1, "a": 2})"); }),
            "Duplicate JSON key: a");
  EXPECT_EQ(message_of([] { staffing_drafts::checked(R"({"a": 1.5})"); }),
            "Use quoted decimal strings for fractional JSON amounts to preserve exact precision");
  // On success checked returns the parsed document, so a caller can use its result without parsing
  // the text again.
  EXPECT_EQ(staffing_drafts::checked(R"({"workers": []})")["workers"], Json::array());
}

// One table row as raw values. Nothing here checks them, so a test can put in a malformed key or a
// digest that does not match.
struct Row {
  std::string key;
  std::string data;
  std::string sha256;  // "" means the digest of data
};

// Builds a fresh in-memory database holding exactly these rows. The data is bound as a blob
// because validate refuses the same bytes stored as text.
Connection with_rows(const std::vector<Row>& rows) {
  Connection db = Connection::open_memory();
  db.exec(staffing_drafts::CREATE_SQL);
  for (const Row& row : rows) {
    // Hashing the row's own data by default keeps the digest right, so a case that damages
    // something else fails for that reason alone.
    const std::string tag = row.sha256.empty() ? digest(row.data) : row.sha256;
    Statement insert(db,
                     "INSERT INTO staffing_drafts (report_sha256, data, sha256) VALUES (?, ?, ?)");
    insert.bind_text(1, row.key).bind_blob(2, row.data).bind_text(3, tag).run();
  }
  return db;
}

TEST(WsStaffingDraftsValidate, AbsentTableIsNotCreated) {
  Connection db = Connection::open_memory();
  // With no table there is nothing to validate: the call must return without throwing and must not
  // create the table as a side effect.
  staffing_drafts::validate(db);
  EXPECT_FALSE(staffing_drafts::has_table(db));
}

TEST(WsStaffingDraftsValidate, GoodRowsPass) {
  const std::string key(64, 'a');
  // Neither key is derived from its data, so passing shows that validate asks only for the right
  // form of key: 64 characters, here all letters or all digits.
  Connection db = with_rows({{key, R"({"workers": []})", ""}, {std::string(64, '0'), "{}", ""}});
  EXPECT_NO_THROW(staffing_drafts::validate(db));
}

TEST(WsStaffingDraftsValidate, DamagedRowsAreReported) {
  const std::string key = digest(std::string("report"));
  // Same digest and same length, with only the letter case changed, so the row can fail on nothing
  // but the case of its key.
  const std::string upper = [&] {
    std::string k = key;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }();
  struct Case {
    const char* name;
    Row row;
    std::string expected;
  };
  // Each case breaks one thing and leaves the rest valid. In the altered row the digest belongs to
  // "{ }" while the data is "{}": equal as JSON but different as bytes, and still refused.
  const std::vector<Case> cases = {
      {"upper-case key", {upper, "{}", ""}, "Staffing draft integrity check failed"},
      {"short key", {key.substr(1), "{}", ""}, "Staffing draft integrity check failed"},
      {"altered data",
       {key, "{}", digest(std::string("{ }"))},
       "Staffing draft integrity check failed"},
      {"array data", {key, "[]", ""}, "Staffing draft must be an object"},
      {"not JSON", {key, "{", ""}, ""},
      {"oversized",
       {key, object_of_size(staffing_drafts::MAX_BYTES + 1), ""},
       "Staffing draft must be at most 10 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database, so one damaged row cannot hide or cause the failure of
    // another.
    Connection db = with_rows({c.row});
    const std::string message = message_of([&] { staffing_drafts::validate(db); });
    if (c.expected.empty()) {
      EXPECT_NE(message, NO_ERROR);  // the loader's own message
    } else {
      EXPECT_EQ(message, c.expected);
    }
  }
}

TEST(WsStaffingDraftsValidate, DataStoredAsTextIsNoDraft) {
  Connection db = Connection::open_memory();
  db.exec(staffing_drafts::CREATE_SQL);
  const std::string key(64, 'b');
  Statement insert(db, "INSERT INTO staffing_drafts VALUES (?, ?, ?)");
  // Key and digest are both good and the data is valid JSON; only the storage type of the data is
  // wrong. Such a row is reported with the size message, although its text is two bytes long.
  insert.bind_text(1, key).bind_text(2, "{}").bind_text(3, digest(std::string("{}"))).run();
  EXPECT_EQ(message_of([&] { staffing_drafts::validate(db); }),
            "Staffing draft must be at most 10 MiB");
}

TEST(WsStaffingDraftsValidate, OtherColumnsAreRefusedEvenWhenEmpty) {
  // One table has a column too many and the other lacks sha256. Both hold no rows, so the refusal
  // can only come from the columns.
  for (const char* sql :
       {"CREATE TABLE staffing_drafts (report_sha256 TEXT PRIMARY KEY, data BLOB, "
        "sha256 TEXT, note TEXT)",
        "CREATE TABLE staffing_drafts (report_sha256 TEXT PRIMARY KEY, data BLOB)"}) {
    SCOPED_TRACE(sql);
    Connection db = Connection::open_memory();
    db.exec(sql);
    EXPECT_EQ(message_of([&] { staffing_drafts::validate(db); }),
              "Unsupported staffing draft schema");
  }
}

}  // namespace
}  // namespace corvalen
