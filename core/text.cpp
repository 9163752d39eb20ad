// UTF-8 validation, code point counting and encoding, and spreadsheet column letters.
#include "core/text.h"

#include <cstdint>
#include <cstring>

#include "core/errors.h"

namespace corvalen {

namespace {

// Checks, decodes and encodes UTF-8 by hand and builds spreadsheet column names. Validation is
// strict and throws at the first bad sequence, while next_code_point never throws: it yields
// U+FFFD and moves on, so decode_utf8 always reaches the end of its input. utf8_length doesn't
// decode and relies on the text being valid already. No state is kept between calls; the read
// position belongs to the caller.
[[noreturn]] void invalid_byte(std::string_view bytes, std::size_t position) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(bytes[position]);
  std::string message = "Invalid UTF-8: byte 0x";
  message += hex[byte >> 4];
  message += hex[byte & 0x0f];
  message += " at position ";
  message += std::to_string(position);
  throw Error(message);
}

}  // namespace

std::string_view strip_bom(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes.remove_prefix(3);
  }
  return bytes;
}

void validate_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // ASCII runs dominate real documents: test eight bytes at a time.
    while (i + 8 <= size) {
      // Copied with memcpy because data + i need not be aligned for a 64-bit read. The mask tests
      // the top bit of all eight bytes; if one is set, i stays put and the code below steps to it
      // byte by byte.
      std::uint64_t block;
      std::memcpy(&block, data + i, 8);
      if (block & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // These bounds apply to the second byte only; later bytes take the full 80..BF. For example E0
    // 80 fails because 80 is below A0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which must take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      invalid_byte(bytes, i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      // A broken sequence is named by its first byte, as decoders do.
      if (i + k >= size) invalid_byte(bytes, i);
      const unsigned char c = data[i + k];
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (c < lo || c > hi) invalid_byte(bytes, i);
    }
    i += length;
  }
}

// Requires i < s.size(). Each path advances i by at least one, which callers' loops need to
// terminate.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (length == 1 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC gives 2, then 0x82, then 0x20AC.
  char32_t cp = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Skips only the lead byte, so the byte that broke the sequence is read afresh: C3 41 gives
      // U+FFFD, then "A".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += length;
  return cp;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound on the code points, so push_back won't reallocate.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(next_code_point(text, i));
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Counts the bytes that aren't continuation bytes, one per code point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string column_letters(std::size_t index) {
  std::string letters;
  // There is no zero digit in this base-26 numbering, hence n - 1 in both steps. Index 27 gives n
  // = 28, remainder 1 "B", then n = 1, remainder 0 "A": "AB".
  std::size_t n = index + 1;
  while (n > 0) {
    const std::size_t rem = (n - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + rem));
    n = (n - 1) / 26;
  }
  return letters;
}

}  // namespace corvalen
