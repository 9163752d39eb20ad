// JSON values, the strict loader, the canonical writer, value comparison and SHA-256 digests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvalen {

// Member order is kept in memory; written text always sorts keys.
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a document may have (a top-level container is level 1).
// Far above any configuration, staffing file or package, and low enough that the canonical text,
// which grows with the square of the depth, stays small.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The only way a JSON document is read: strict UTF-8, no duplicate keys, no non-finite numbers,
// nesting at most MAX_JSON_DEPTH levels, fractional numbers only when allowed. Throws Error with
// the reader's message.
Json load_json(std::string_view bytes, bool allow_fractional = false);

// Canonical text: keys sorted by UTF-8 bytes, two-space indent, the system's escapes, trailing
// "\n".
std::string canonical(const Json& value);

// Whether `text` is exactly canonical(value), found without writing that text.
bool canonical_equals(const Json& value, std::string_view text);

// A large array of a document, written to text element by element without ever being held
// whole. In the document it stands as a placeholder, streamed_array(k) for the k-th of the arrays
// given with the document. `element(i)` makes the i-th element; it is called from several
// threads at once and must give the same value every time.
struct StreamedArray {
  std::size_t size = 0;
  std::function<Json(std::size_t)> element;
};

// The placeholder of the k-th streamed array of a document.
Json streamed_array(std::size_t index);

// canonical() of the document that `value` stands for, each placeholder replaced by its array:
// the arrays' elements are made, measured and freed on a few threads, then made again and written
// straight into place, so that neither the arrays nor their texts are ever held beside the
// document's text. Throws Error for a placeholder without its array, and for an element whose
// text changed length between the two.
std::string canonical(const Json& value, const std::vector<StreamedArray>& arrays);

// Receives a text in pieces, in order.
using TextSink = std::function<void(std::string_view)>;

// The same text as canonical(value, arrays), handed to `sink` in pieces of a few megabytes, so
// that it is never held whole. `measured` is told the text's whole length first, before any
// piece. Throws Error when what is written is not the length measured.
void canonical_pieces(const Json& value, const std::vector<StreamedArray>& arrays,
                      const std::function<void(std::size_t)>& measured, const TextSink& sink);

// The array a streamed array stands for, its elements made on a few threads.
Json streamed_list(const StreamedArray& array);

// Replaces each placeholder in `value` by the array it stands for, given as lists[k] for the k-th.
// Throws Error for a placeholder without its array.
void put_streamed_arrays(Json& value, std::vector<Json> lists);

// Appends the canonical text of a string: quoted, with the system's escapes.
void append_canonical_string(std::string& out, std::string_view text);

// Appends a member to an object without ordered_json's linear search for an existing key: the
// caller guarantees the key is new. For large objects built member by member.
void append_member(Json& object, const char* key, Json value);
// An empty object with room for `capacity` members, so adding them never copies the others.
Json object_with_capacity(std::size_t capacity);

// The canonical text of a floating-point number: shortest round-trip digits, positional for
// decimal exponents -4..15 ("1500.0", "0.0001"), else exponent form ("1e+16"). Throws Error
// for a non-finite number.
std::string float_text(double value);

// Frees a value, the elements of its large arrays on a few threads: a tree of a hundred thousand
// rows is hundreds of thousands of allocations. `value` is null afterwards.
void release(Json& value);
// Frees a text's buffer (assigning an empty string keeps it: the buffer is reused, not freed).
void release(std::string& text);

// Value equality: objects regardless of member order, arrays in order, numbers by value (an
// integer equals a float that holds exactly its value, and signed and unsigned integers compare
// by value).
bool json_equal(const Json& a, const Json& b);

// The value at a dotted key path ("compliance_period.start"), or `fallback` when a segment is
// missing or the value on the way is not an object. The value found may be null.
Json get_path(const Json& data, std::string_view path, const Json& fallback);
// Sets the value at a dotted key path, creating an empty object for every missing segment on the
// way. Throws Error when a member on the way exists and is not an object.
void set_path(Json& data, std::string_view path, Json value);

// SHA-256 as 64 lowercase hex digits of raw bytes.
std::string digest(std::string_view bytes);
inline std::string digest(const std::string& bytes) { return digest(std::string_view(bytes)); }
inline std::string digest(const char* bytes) { return digest(std::string_view(bytes)); }
// SHA-256 of the UTF-8 bytes of canonical(value).
std::string digest(const Json& value);

}  // namespace corvalen
