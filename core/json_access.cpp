// Typed lookups in JSON documents that may be malformed.
#include "core/json_access.h"

namespace corvalen {

// The static is built on the first call and lives until the program ends, so callers may keep the
// reference.
const Json& null_json() {
  static const Json value;
  return value;
}

// The pointer leads into `object` itself, so it lasts only while that object lives and is not
// restructured. A member that is present but null gives a non-null pointer, which sets it apart
// from a missing one.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& member(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  return value == nullptr ? null_json() : *value;
}

const Json& list_at(const Json& object, std::string_view key) {
  static const Json empty = Json::array();
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_array() ? *value : empty;
}

const Json& object_at(const Json& object, std::string_view key) {
  static const Json empty = Json::object();
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_object() ? *value : empty;
}

// An empty string member is returned as it is; `fallback` covers only a missing or non-string one.
std::string string_or(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* value = find_member(object, key);
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  return value->get<std::string>();
}

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  // A non-finite number throws Error here, where dump() would write "null".
  if (value.is_number_float()) return float_text(value.get<double>());
  return value.dump();
}

}  // namespace corvalen
