// Dotted key paths into configuration objects.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/messages.h"

namespace corvalen {
namespace {

using testing::message_of;

// Checks reading and writing by dotted path. Reading hands back the caller's fallback when a step
// is absent or not an object, while writing builds absent objects and throws when another value
// blocks the way.
TEST(JsonPath, GetWalksObjectsAndFallsBackOtherwise) {
  const Json data = load_json(R"({"a": {"b": null, "c": "x"}, "list": [1], "text": "t"})");
  const Json fallback = "fallback";
  struct Case {
    const char* path;
    Json expected;
  };
  // A stored null counts as found, so a.b yields null rather than the fallback. Path parts are
  // object keys and not array indexes, hence list.0 falls back.
  for (const Case& c :
       {Case{"a.c", "x"}, Case{"a.b", nullptr}, Case{"a.missing", fallback},
        Case{"missing.b", fallback}, Case{"text.b", fallback}, Case{"list.0", fallback},
        Case{"a", load_json(R"({"b": null, "c": "x"})")}}) {
    EXPECT_TRUE(json_equal(get_path(data, c.path, fallback), c.expected)) << c.path;
  }
  EXPECT_TRUE(json_equal(get_path(Json("scalar"), "a", fallback), fallback));
}

TEST(JsonPath, SetCreatesMissingObjectsAndRefusesOtherValuesOnTheWay) {
  Json data = load_json(R"({"keep": 1, "a": {"other": true}, "text": "t"})");
  set_path(data, "a.b.c", "deep");
  set_path(data, "top", nullptr);
  EXPECT_TRUE(json_equal(data, load_json(R"({"keep": 1, "a": {"other": true, "b": {"c": "deep"}},
                                            "text": "t", "top": null})")));
  EXPECT_EQ(message_of([&] { set_path(data, "text.b", 1); }),
            "Cannot set text.b: text is not an object");
  // The refused write must leave the blocking value as it was.
  EXPECT_EQ(data["text"], Json("t"));
}

}  // namespace
}  // namespace corvalen
