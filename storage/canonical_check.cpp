// The canonical writer's layout, checked line by line: one value or member per line, two spaces of
// indentation per level, a comma after every element but the last, keys in increasing byte order,
// empty containers as "{}" and "[]", the writer's escapes and number forms, a line feed after the
// last line. Each token is checked against the form the writer gives its value, so that a text
// passing the check reads back, by the strict loader, as a value whose canonical text it is.
#include "storage/canonical_check.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"

namespace corvalen {

namespace {

// A line longer than this is not checked (no package writes one); the text is then reported as
// not canonical, and is judged by the loader instead.
constexpr std::size_t LINE_LIMIT = std::size_t{16} << 20;
constexpr std::size_t HASH_BLOCK = std::size_t{1} << 20;

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

unsigned hex_value(char c) {
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
}

// The length of the canonical string token at the start of `text` (quotes included), or 0 when
// there is none. With `decoded` given, the string's value is put there.
std::size_t string_token(std::string_view text, std::string* decoded) {
  if (text.empty() || text[0] != '"') return 0;
  const std::size_t n = text.size();
  std::size_t i = 1;
  bool high = false;
  bool escapes = false;
  for (;;) {
    if (i >= n) return 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') break;
    if (c < 0x20) return 0;
    if (c == '\\') {
      if (i + 1 >= n) return 0;
      escapes = true;
      switch (text[i + 1]) {
        case '"':
        case '\\':
        case 'n':
        case 'r':
        case 't':
        case 'b':
        case 'f':
          i += 2;
          continue;
        case 'u': {
          // The writer uses \u00xx (lowercase) only for control characters without a short form.
          if (i + 5 >= n || text[i + 2] != '0' || text[i + 3] != '0' ||
              !is_hex_lower(text[i + 4]) || !is_hex_lower(text[i + 5])) {
            return 0;
          }
          const unsigned value = hex_value(text[i + 4]) * 16 + hex_value(text[i + 5]);
          if (value >= 0x20 || value == '\n' || value == '\r' || value == '\t' || value == '\b' ||
              value == '\f') {
            return 0;
          }
          i += 6;
          continue;
        }
        default:
          return 0;
      }
    }
    if (c >= 0x80) high = true;
    ++i;
  }
  const std::string_view inner = text.substr(1, i - 1);
  if (high) {
    // Escapes are ASCII, so the raw bytes are valid UTF-8 exactly when the string is.
    try {
      validate_utf8(inner);
    } catch (const Error&) {
      return 0;
    }
  }
  if (decoded != nullptr) {
    decoded->clear();
    if (!escapes) {
      decoded->assign(inner);
    } else {
      for (std::size_t k = 0; k < inner.size(); ++k) {
        if (inner[k] != '\\') {
          decoded->push_back(inner[k]);
          continue;
        }
        const char e = inner[++k];
        switch (e) {
          case 'n':
            decoded->push_back('\n');
            break;
          case 'r':
            decoded->push_back('\r');
            break;
          case 't':
            decoded->push_back('\t');
            break;
          case 'b':
            decoded->push_back('\b');
            break;
          case 'f':
            decoded->push_back('\f');
            break;
          case 'u':
            decoded->push_back(
                static_cast<char>(hex_value(inner[k + 3]) * 16 + hex_value(inner[k + 4])));
            k += 4;
            break;
          default:
            decoded->push_back(e);  // '"' or '\\'
        }
      }
    }
  }
  return i + 1;
}

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `token` is a number as the writer writes the value the loader reads from it.
bool canonical_number(std::string_view token) {
  if (token.find_first_of(".eE") == std::string_view::npos) {
    const bool negative = token.front() == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    if (negative && digits == "0") return false;  // read as 0, written "0"
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
    return !negative || magnitude <= (std::uint64_t{1} << 63);
  }
  double value = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), value);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size() || !std::isfinite(value)) {
    return false;
  }
  return float_text(value) == token;
}

}  // namespace

CanonicalCheck::CanonicalCheck(std::vector<Watch> watches, std::size_t text_limit)
    : watches_(std::move(watches)), text_limit_(text_limit), results_(watches_.size()) {
  for (const Watch& watch : watches_) watch_depth_ = std::max(watch_depth_, watch.path.size());
}

void CanonicalCheck::feed(std::string_view piece) {
  while (ok_ && !piece.empty()) {
    const void* feed = std::memchr(piece.data(), '\n', piece.size());
    if (feed == nullptr) {
      if (carry_.size() + piece.size() > LINE_LIMIT) {
        fail();
        release(carry_);
        return;
      }
      carry_.append(piece);
      return;
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(feed) - piece.data());
    if (!carry_.empty()) {
      if (carry_.size() + n > LINE_LIMIT) {
        fail();
        release(carry_);
        return;
      }
      carry_.append(piece.substr(0, n));
      line(carry_);
      carry_.clear();
    } else {
      line(piece.substr(0, n));
    }
    piece.remove_prefix(n + 1);
  }
}

bool CanonicalCheck::finish() {
  if (!carry_.empty() || !done_ || active_) fail();
  return ok_;
}

bool CanonicalCheck::value_token(std::string_view text, std::size_t& length, char& kind) {
  if (text.empty()) return false;
  switch (text[0]) {
    case '{':
    case '[': {
      const char closer = text[0] == '{' ? '}' : ']';
      if (text.size() >= 2 && text[1] == closer) {
        length = 2;
        kind = text[0] == '{' ? 'o' : 'a';
      } else {
        length = 1;
        kind = text[0];
      }
      return true;
    }
    case '"':
      length = string_token(text, nullptr);
      kind = 's';
      return length > 0;
    case 't':
      kind = 's';
      length = 4;
      return text.starts_with("true");
    case 'f':
      kind = 's';
      length = 5;
      return text.starts_with("false");
    case 'n':
      kind = 's';
      length = 4;
      return text.starts_with("null");
    default:
      break;
  }
  std::size_t end = 0;
  while (end < text.size() && number_char(text[end])) ++end;
  if (end == 0) return false;
  kind = 's';
  length = end;
  return canonical_number(text.substr(0, end));
}

void CanonicalCheck::line(std::string_view text) {
  if (done_) return fail();
  std::size_t spaces = 0;
  while (spaces < text.size() && text[spaces] == ' ') ++spaces;
  std::size_t length = 0;
  char kind = '\0';

  if (stack_.empty()) {
    // The top-level value: a container's opening line, or the whole value on one line.
    if (spaces != 0 || !value_token(text, length, kind) || length != text.size()) return fail();
    if (kind == '{' || kind == '[') {
      stack_.emplace_back();
      stack_.back().object = kind == '{';
      top_ = kind;
    } else {
      top_ = kind == 'o' ? '{' : kind == 'a' ? '[' : 's';
      done_ = true;
    }
    return;
  }

  const std::size_t level = stack_.size();
  const bool in_watch = active_.has_value();
  if (spaces + 2 == 2 * level) {
    // The innermost container's closing line; a comma after it belongs to its parent.
    Frame& top = stack_.back();
    const std::string_view rest = text.substr(spaces);
    const bool comma = rest.size() == 2 && rest[1] == ',';
    if (rest.empty() || rest[0] != (top.object ? '}' : ']') || (rest.size() > 1 && !comma) ||
        !top.any || top.more) {
      return fail();
    }
    const bool closes_watch = in_watch && level == active_level_ + 1;
    stack_.pop_back();
    if (stack_.empty()) {
      if (comma) return fail();
      done_ = true;
    } else {
      stack_.back().more = comma;
    }
    if (in_watch) {
      watch_line(text, 2 * active_level_, closes_watch);
      if (closes_watch) end_watch();
    }
    return;
  }
  if (spaces != 2 * level) return fail();
  Frame& top = stack_.back();
  if (top.any && !top.more) return fail();
  std::string_view rest = text.substr(spaces);
  if (top.object) {
    const std::size_t key_length = string_token(rest, &decoded_);
    if (key_length == 0 || rest.compare(key_length, 2, ": ") != 0) return fail();
    if (top.any && !(std::string_view(decoded_) > std::string_view(top.key))) return fail();
    top.key.assign(decoded_);
    rest.remove_prefix(key_length + 2);
  }
  if (!value_token(rest, length, kind)) return fail();
  bool comma = false;
  if (kind == '{' || kind == '[') {
    if (length != rest.size()) return fail();
  } else {
    comma = rest.size() == length + 1 && rest[length] == ',';
    if (rest.size() != length && !comma) return fail();
  }
  // Every container counts towards the loader's nesting limit, an empty one too.
  if (kind != 's' && level + 1 > MAX_JSON_DEPTH) return fail();
  top.any = true;
  top.more = comma;
  const bool member = top.object;

  if (in_watch) watch_line(text, 2 * active_level_, false);
  if (!in_watch && member && level <= watch_depth_) {
    for (std::size_t k = 0; k < watches_.size(); ++k) {
      const std::vector<std::string>& path = watches_[k].path;
      if (path.size() != level || path.back() != top.key) continue;
      bool on_path = true;
      for (std::size_t j = 0; j < level && on_path; ++j) {
        on_path = stack_[j].object &&
                  (j == 0 || (stack_[j].via_member && stack_[j].via_key == path[j - 1]));
      }
      if (!on_path) continue;
      const std::string_view first = rest.substr(0, length);
      if (kind == '{' || kind == '[') {
        start_watch(k, level, first);
      } else {
        Result& result = results_[k];
        result.found = true;
        std::string value(first);
        value.push_back('\n');
        result.value = watches_[k].take == Take::digest ? digest(value) : std::move(value);
      }
      break;
    }
  }
  if (kind == '{' || kind == '[') {
    Frame frame;
    frame.object = kind == '{';
    frame.via_member = member;
    if (member) frame.via_key = top.key;
    stack_.push_back(std::move(frame));  // `top` is invalid from here
  }
}

void CanonicalCheck::start_watch(std::size_t k, std::size_t level, std::string_view first) {
  active_ = k;
  active_level_ = level;
  results_[k].found = true;
  block_.assign(first);
  block_.push_back('\n');
  if (watches_[k].take == Take::digest) hasher_.emplace();
}

void CanonicalCheck::watch_line(std::string_view text, std::size_t strip, bool last) {
  Result& result = results_[*active_];
  if (result.overflow) return;
  std::string_view rest = text.size() >= strip ? text.substr(strip) : std::string_view();
  if (last && !rest.empty() && rest.back() == ',') rest.remove_suffix(1);
  block_.append(rest);
  block_.push_back('\n');
  if (hasher_) {
    if (block_.size() >= HASH_BLOCK) {
      hasher_->update(block_);
      block_.clear();
    }
  } else if (block_.size() > text_limit_) {
    result.overflow = true;
    result.found = false;
    release(block_);
  }
}

void CanonicalCheck::end_watch() {
  Result& result = results_[*active_];
  if (hasher_) {
    hasher_->update(block_);
    result.value = hasher_->hex();
    hasher_.reset();
  } else if (!result.overflow) {
    result.value = std::move(block_);
  }
  block_.clear();
  active_.reset();
}

}  // namespace corvalen
