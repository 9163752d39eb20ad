// UTF-8 helpers shared by the JSON loader, the CSV reader and every length limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvalen {

// Drops one leading byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view bytes);

// Throws Error naming the offending byte and its position when `bytes` is not valid UTF-8.
void validate_utf8(std::string_view bytes);

// Number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Decodes the code point at `i` and advances `i` past it; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

// All code points of the text, decoded with next_code_point.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

// Column letters of a 0-based column index ("A", ..., "Z", "AA", ...).
std::string column_letters(std::size_t index);

}  // namespace corvalen
