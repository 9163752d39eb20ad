// Typed lookups in JSON documents that may be malformed: a missing member or a member of the wrong
// kind reads as null, an empty list or an empty object, never as an error.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace corvalen {

// A shared null value, for lookups that find nothing.
const Json& null_json();

// The member `key` of an object, or nullptr when `object` is no object or has no such member.
const Json* find_member(const Json& object, std::string_view key);

// The member `key` of an object, or null when absent.
const Json& member(const Json& object, std::string_view key);

// The member `key` when it is an array, or an empty array.
const Json& list_at(const Json& object, std::string_view key);

// The member `key` when it is an object, or an empty object.
const Json& object_at(const Json& object, std::string_view key);

// The member `key` when it is a string, or `fallback`.
std::string string_or(const Json& object, std::string_view key, std::string_view fallback = {});

// A value as the program shows it in texts and cells: "" for null, a string as it stands, a float
// in its shortest round-trip form, anything else as compact JSON.
std::string value_text(const Json& value);

}  // namespace corvalen
