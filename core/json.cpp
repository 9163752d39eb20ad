// The strict JSON reader, the canonical writer, value comparison and SHA-256 digests.
// Reader, writer and comparison use explicit stacks so that nesting depth never exhausts the
// call stack; the writer measures a value before it writes it into a buffer of exactly that size.
#include "core/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "core/errors.h"
#include "core/parallel.h"
#include "core/text.h"

namespace corvalen {

namespace {

const char* const FRACTION_MESSAGE =
    "Use quoted decimal strings for fractional JSON amounts to preserve exact precision";
const char* const NONFINITE_MESSAGE = "Nonfinite JSON numbers are unsupported";
const std::string DEPTH_MESSAGE =
    "JSON nesting exceeds the limit of " + std::to_string(MAX_JSON_DEPTH) + " levels";

using ObjectBase = Json::object_t::Container;

// ---------------------------------------------------------------------------------------------
// Reader

class Reader {
 public:
  Reader(std::string_view text, bool allow_fractional)
      : text_(text), data_(text.data()), size_(text.size()), allow_fractional_(allow_fractional) {}

  Json parse();

 private:
  using Members = std::vector<std::pair<std::string, Json>>;
  struct Frame {
    bool object;
    Json array;       // elements of an array
    std::string key;  // pending member key of an object
  };

  [[noreturn]] void fail(const char* what, std::size_t pos) const;
  void skip_ws() {
    while (pos_ < size_) {
      const char c = data_[pos_];
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        ++pos_;
      } else {
        break;
      }
    }
  }
  bool literal(const char* word, std::size_t len) const {
    return size_ - pos_ >= len && std::memcmp(data_ + pos_, word, len) == 0;
  }
  // Reads a scalar or opens a container (pushed on the stack). Returns true for a scalar in `out`.
  bool value(Json& out);
  void string(std::string& out);
  unsigned hex4(std::size_t at) const;
  void number(Json& out);
  // Tests the members of the innermost object for duplicates and builds it.
  Json close_object(Members& members);
  Members& members() { return scratch_[stack_.size() - 1]; }

  std::string_view text_;
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool allow_fractional_;
  std::vector<Frame> stack_;
  // Members of the open objects, one reused buffer per nesting depth, so that each object is
  // built once at its final size and its keys are never copied.
  std::vector<Members> scratch_;
  std::vector<std::size_t> order_;  // scratch for duplicate detection
};

void Reader::fail(const char* what, std::size_t pos) const {
  // Line and column count characters (code points), as does the offset.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos && i < size_; ++i) {
    if (data_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = utf8_length(text_.substr(line_start, pos - line_start)) + 1;
  const std::size_t offset = utf8_length(text_.substr(0, pos));
  std::string message = what;
  message += ": line ";
  message += std::to_string(line);
  message += " column ";
  message += std::to_string(column);
  message += " (char ";
  message += std::to_string(offset);
  message += ")";
  throw Error(message);
}

unsigned Reader::hex4(std::size_t at) const {
  if (size_ - at < 4) fail("Invalid \\uXXXX escape", at - 2);
  unsigned value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = data_[at + k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      fail("Invalid \\uXXXX escape", at - 2);
    }
    value = value * 16 + d;
  }
  return value;
}

void Reader::string(std::string& out) {
  // pos_ is at the opening quote; the text is valid UTF-8 already, so bytes are copied as runs.
  const std::size_t start = pos_;
  ++pos_;
  out.clear();
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < size_) {
      const auto c = static_cast<unsigned char>(data_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(data_ + run, pos_ - run);
    if (pos_ >= size_) fail("Unterminated string starting at", start);
    const char c = data_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c != '\\') fail("Invalid control character at", pos_);
    if (pos_ + 1 >= size_) fail("Unterminated string starting at", start);
    const char e = data_[pos_ + 1];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const std::size_t escape = pos_;
        char32_t cp = hex4(pos_ + 2);
        pos_ += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (size_ - pos_ >= 6 && data_[pos_] == '\\' && data_[pos_ + 1] == 'u') {
            const unsigned low = hex4(pos_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              pos_ += 6;
            } else {
              fail("Lone surrogate escape in JSON string", escape);
            }
          } else {
            fail("Lone surrogate escape in JSON string", escape);
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          fail("Lone surrogate escape in JSON string", escape);
        }
        append_utf8(out, cp);
        continue;
      }
      default:
        fail("Invalid \\escape", pos_);
    }
    pos_ += 2;
  }
}

void Reader::number(Json& out) {
  const std::size_t start = pos_;
  bool negative = false;
  if (data_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size_ || data_[pos_] < '0' || data_[pos_] > '9') fail("Expecting value", start);
  const std::size_t int_start = pos_;
  if (data_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
  }
  const std::size_t int_end = pos_;
  bool fractional = false;
  if (pos_ + 1 < size_ && data_[pos_] == '.' && data_[pos_ + 1] >= '0' && data_[pos_ + 1] <= '9') {
    fractional = true;
    pos_ += 2;
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    std::size_t p = pos_ + 1;
    if (p < size_ && (data_[p] == '+' || data_[p] == '-')) ++p;
    if (p < size_ && data_[p] >= '0' && data_[p] <= '9') {
      fractional = true;
      while (p < size_ && data_[p] >= '0' && data_[p] <= '9') ++p;
      pos_ = p;
    }
  }
  if (!fractional) {
    std::uint64_t magnitude = 0;
    for (std::size_t i = int_start; i < int_end; ++i) {
      const auto d = static_cast<std::uint64_t>(data_[i] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fail("JSON integers beyond 64 bits are unsupported", start);
      }
      magnitude = magnitude * 10 + d;
    }
    if (negative) {
      constexpr std::uint64_t limit = std::uint64_t{1} << 63;
      if (magnitude > limit) fail("JSON integers beyond 64 bits are unsupported", start);
      const auto value = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
      out = Json(static_cast<Json::number_integer_t>(value));
    } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = Json(static_cast<Json::number_integer_t>(magnitude));
    } else {
      out = Json(static_cast<Json::number_unsigned_t>(magnitude));
    }
    return;
  }
  if (!allow_fractional_) throw Error(FRACTION_MESSAGE);
  double value = 0;
  const auto result = std::from_chars(data_ + start, data_ + pos_, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range is either an overflow (refused) or an underflow to zero: tell them apart by
    // the decimal exponent of the first significant digit.
    long long first = -1;  // position of the first nonzero digit, counted in the mantissa digits
    long long point = static_cast<long long>(int_end - int_start);
    long long index = 0;
    std::size_t p = int_start;
    for (; p < pos_ && data_[p] != 'e' && data_[p] != 'E'; ++p) {
      if (data_[p] == '.') continue;
      if (first < 0 && data_[p] != '0') first = index;
      ++index;
    }
    long long exponent = 0;
    if (p < pos_) {
      ++p;
      bool exp_negative = false;
      if (data_[p] == '+' || data_[p] == '-') {
        exp_negative = data_[p] == '-';
        ++p;
      }
      for (; p < pos_; ++p) {
        if (exponent < 100000000) exponent = exponent * 10 + (data_[p] - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    const long long magnitude = first < 0 ? -1 : point - first - 1 + exponent;
    if (magnitude >= 0) throw Error(NONFINITE_MESSAGE);
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || !std::isfinite(value)) {
    throw Error(NONFINITE_MESSAGE);
  }
  out = Json(value);
}

bool Reader::value(Json& out) {
  if (pos_ >= size_) fail("Expecting value", pos_);
  const char c = data_[pos_];
  switch (c) {
    case '{':
      if (stack_.size() >= MAX_JSON_DEPTH) fail(DEPTH_MESSAGE.c_str(), pos_);
      stack_.push_back(Frame{true, Json(), {}});
      if (scratch_.size() < stack_.size()) scratch_.resize(stack_.size());
      members().clear();
      ++pos_;
      return false;
    case '[':
      if (stack_.size() >= MAX_JSON_DEPTH) fail(DEPTH_MESSAGE.c_str(), pos_);
      stack_.push_back(Frame{false, Json::array(), {}});
      ++pos_;
      return false;
    case '"': {
      std::string s;
      string(s);
      out = Json(std::move(s));
      return true;
    }
    case 't':
      if (literal("true", 4)) {
        pos_ += 4;
        out = Json(true);
        return true;
      }
      break;
    case 'f':
      if (literal("false", 5)) {
        pos_ += 5;
        out = Json(false);
        return true;
      }
      break;
    case 'n':
      if (literal("null", 4)) {
        pos_ += 4;
        out = Json(nullptr);
        return true;
      }
      break;
    case 'N':
      if (literal("NaN", 3)) throw Error(NONFINITE_MESSAGE);
      break;
    case 'I':
      if (literal("Infinity", 8)) throw Error(NONFINITE_MESSAGE);
      break;
    case '-':
      if (literal("-Infinity", 9)) throw Error(NONFINITE_MESSAGE);
      number(out);
      return true;
    default:
      if (c >= '0' && c <= '9') {
        number(out);
        return true;
      }
  }
  fail("Expecting value", pos_);
}

Json Reader::close_object(Members& members) {
  const std::size_t n = members.size();
  if (n >= 2 && n <= 12) {
    for (std::size_t j = 1; j < n; ++j) {
      for (std::size_t i = 0; i < j; ++i) {
        if (members[i].first == members[j].first) {
          throw Error("Duplicate JSON key: " + members[j].first);
        }
      }
    }
  } else if (n > 12) {
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      const int cmp = members[a].first.compare(members[b].first);
      return cmp < 0 || (cmp == 0 && a < b);
    });
    // Report the key whose repetition is read first.
    std::size_t earliest = n;
    for (std::size_t k = 1; k < n; ++k) {
      if (members[order_[k]].first == members[order_[k - 1]].first &&
          (k < 2 || members[order_[k - 2]].first != members[order_[k]].first)) {
        earliest = std::min(earliest, order_[k]);
      }
    }
    if (earliest < n) throw Error("Duplicate JSON key: " + members[earliest].first);
  }
  Json object(Json::value_t::object);
  auto& base = static_cast<ObjectBase&>(*object.get_ptr<Json::object_t*>());
  base.reserve(n);
  for (auto& member : members) base.emplace_back(std::move(member.first), std::move(member.second));
  members.clear();
  return object;
}

Json Reader::parse() {
  skip_ws();
  Json result;
  Json scalar;
  bool done = false;  // a complete value is in `scalar` waiting to be placed
  if (value(scalar)) done = true;
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (done) {
      // Place the finished value into the innermost container.
      if (top.object) {
        members().emplace_back(std::move(top.key), std::move(scalar));
      } else {
        top.array.get_ptr<Json::array_t*>()->push_back(std::move(scalar));
      }
      done = false;
      skip_ws();
      if (pos_ < size_ && data_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (top.object) {
          if (pos_ >= size_ || data_[pos_] != '"') {
            fail("Expecting property name enclosed in double quotes", pos_);
          }
          string(top.key);
          skip_ws();
          if (pos_ >= size_ || data_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
          ++pos_;
          skip_ws();
        }
        if (value(scalar)) done = true;
        continue;
      }
      const char closer = top.object ? '}' : ']';
      if (pos_ >= size_ || data_[pos_] != closer) fail("Expecting ',' delimiter", pos_);
    } else {
      // A container was just opened: it is either empty or its first member follows.
      skip_ws();
      const char closer = top.object ? '}' : ']';
      if (!(pos_ < size_ && data_[pos_] == closer)) {
        if (top.object) {
          if (pos_ >= size_ || data_[pos_] != '"') {
            fail("Expecting property name enclosed in double quotes", pos_);
          }
          string(top.key);
          skip_ws();
          if (pos_ >= size_ || data_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
          ++pos_;
          skip_ws();
        }
        if (value(scalar)) done = true;
        continue;
      }
    }
    // The innermost container closes here.
    ++pos_;
    scalar = top.object ? close_object(members()) : std::move(top.array);
    stack_.pop_back();
    done = true;
  }
  result = std::move(scalar);
  skip_ws();
  if (pos_ != size_) fail("Extra data", pos_);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Writer. Canonical text is written in two passes over the value: one that only measures, one
// that fills a buffer of exactly that size, so that a text of hundreds of megabytes is never
// copied while it grows. The elements of a large array are measured and written on a few
// threads, each into its own place of the buffer: the text does not depend on the thread count.

// Digits of a floating-point number in canonical form, into buf (at least 64 bytes); returns the
// length.
std::size_t float_chars(char* buf, double value) {
  if (!std::isfinite(value)) throw Error(NONFINITE_MESSAGE);
  char sci[64];
  const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = result.ptr;
  char* out = buf;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  // Scientific shortest form: d[.ddd]e[+-]XX
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  if (exponent < -4 || exponent >= 16) {
    std::memcpy(out, p, static_cast<std::size_t>(end - p));
    return static_cast<std::size_t>(out + (end - p) - buf);
  }
  char digits[32];
  std::size_t n = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  if (exponent >= 0) {
    const auto int_digits = static_cast<std::size_t>(exponent) + 1;
    if (n <= int_digits) {
      std::memcpy(out, digits, n);
      out += n;
      std::memset(out, '0', int_digits - n);
      out += int_digits - n;
      *out++ = '.';
      *out++ = '0';
    } else {
      std::memcpy(out, digits, int_digits);
      out += int_digits;
      *out++ = '.';
      std::memcpy(out, digits + int_digits, n - int_digits);
      out += n - int_digits;
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(-exponent - 1));
    out += -exponent - 1;
    std::memcpy(out, digits, n);
    out += n;
  }
  return static_cast<std::size_t>(out - buf);
}

void append_float(std::string& out, double value) {
  char buf[64];
  out.append(buf, float_chars(buf, value));
}

// Bytes that canonical text writes escaped: control characters, quotation mark and backslash.
constexpr std::array<bool, 256> ESCAPED = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The length of an escaped byte's form: two for the short escapes, six for \u00XX.
std::size_t escape_length(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\n':
    case '\r':
    case '\t':
    case '\b':
    case '\f':
      return 2;
    default:
      return 6;
  }
}

// Writes the escaped form of byte c at out; returns the end.
char* write_escape(char* out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case '"':
      out[1] = '"';
      return out + 2;
    case '\\':
      out[1] = '\\';
      return out + 2;
    case '\n':
      out[1] = 'n';
      return out + 2;
    case '\r':
      out[1] = 'r';
      return out + 2;
    case '\t':
      out[1] = 't';
      return out + 2;
    case '\b':
      out[1] = 'b';
      return out + 2;
    case '\f':
      out[1] = 'f';
      return out + 2;
    default:
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = hex[c >> 4];
      out[5] = hex[c & 0x0f];
      return out + 6;
  }
}

// The two output forms of the writer: one counts bytes, the other writes them at a pointer into
// a buffer the count has sized.
struct Measure {
  static constexpr bool sorts = false;  // the length does not depend on the order of members
  std::size_t n = 0;
  void put(char) { ++n; }
  void put(const char*, std::size_t k) { n += k; }
  void spaces(std::size_t k) { n += k; }
  void advance(std::size_t k) { n += k; }
  void string(std::string_view s) {
    std::size_t length = s.size() + 2;
    for (const char c : s) {
      if (ESCAPED[static_cast<unsigned char>(c)])
        length += escape_length(static_cast<unsigned char>(c)) - 1;
    }
    n += length;
  }
};

struct Fill {
  static constexpr bool sorts = true;
  using Pointer = char*;
  char* p;
  Fill at(char* q) const { return Fill{q}; }
  bool same() const { return true; }
  void differ() {}
  void put(char c) { *p++ = c; }
  void put(const char* s, std::size_t k) {
    std::memcpy(p, s, k);
    p += k;
  }
  void spaces(std::size_t k) {
    std::memset(p, ' ', k);
    p += k;
  }
  void advance(std::size_t k) { p += k; }
  void string(std::string_view s) {
    const char* data = s.data();
    const std::size_t size = s.size();
    *p++ = '"';
    std::size_t run = 0;
    std::size_t i = 0;
    for (;;) {
      while (i < size && !ESCAPED[static_cast<unsigned char>(data[i])]) ++i;
      std::memcpy(p, data + run, i - run);
      p += i - run;
      if (i == size) break;
      p = write_escape(p, static_cast<unsigned char>(data[i]));
      run = ++i;
    }
    *p++ = '"';
  }
};

// Compares the text a value would be written as with a given text of the measured length, without
// writing it.
struct Compare {
  static constexpr bool sorts = true;
  using Pointer = const char*;
  const char* p;
  bool equal = true;
  Compare at(const char* q) const { return Compare{q}; }
  bool same() const { return equal; }
  void differ() { equal = false; }
  void put(char c) { equal &= *p++ == c; }
  void put(const char* s, std::size_t k) {
    equal &= std::memcmp(p, s, k) == 0;
    p += k;
  }
  void spaces(std::size_t k) {
    for (std::size_t i = 0; i < k; ++i) equal &= p[i] == ' ';
    p += k;
  }
  void advance(std::size_t k) { p += k; }
  void string(std::string_view s) {
    const char* data = s.data();
    const std::size_t size = s.size();
    put('"');
    std::size_t run = 0;
    std::size_t i = 0;
    for (;;) {
      while (i < size && !ESCAPED[static_cast<unsigned char>(data[i])]) ++i;
      put(data + run, i - run);
      if (i == size) break;
      char escape[6];
      put(escape, static_cast<std::size_t>(
                      write_escape(escape, static_cast<unsigned char>(data[i])) - escape));
      run = ++i;
    }
    put('"');
  }
};

// Writes into a window that is handed on to a sink whenever it holds a piece's worth: a
// document's text in pieces. Large arrays are written in batches of about a piece, each batch
// filled on a few threads.
constexpr std::size_t PIECE_BYTES = std::size_t{4} << 20;
// The fewest elements of a batch one thread writes.
constexpr std::size_t BATCH_GRAIN = 32;

struct Pieces {
  static constexpr bool sorts = true;
  std::string* window;
  const TextSink* sink;
  std::size_t* handed;  // bytes handed to the sink so far
  void flush() {
    if (window->empty()) return;
    (*sink)(*window);
    *handed += window->size();
    window->clear();
  }
  void hand(std::string_view batch) {
    flush();
    (*sink)(batch);
    *handed += batch.size();
  }
  void room() {
    if (window->size() >= PIECE_BYTES) flush();
  }
  void put(char c) {
    window->push_back(c);
    room();
  }
  void put(const char* s, std::size_t k) {
    window->append(s, k);
    room();
  }
  void spaces(std::size_t k) {
    window->append(k, ' ');
    room();
  }
  void string(std::string_view s);
};

template <class Out>
void put_scalar(Out& out, const Json& value) {
  char buf[64];
  switch (value.type()) {
    case Json::value_t::null:
      out.put("null", 4);
      break;
    case Json::value_t::boolean:
      if (value.get<bool>()) {
        out.put("true", 4);
      } else {
        out.put("false", 5);
      }
      break;
    case Json::value_t::number_integer: {
      const auto r = std::to_chars(buf, buf + sizeof buf, value.get<Json::number_integer_t>());
      out.put(buf, static_cast<std::size_t>(r.ptr - buf));
      break;
    }
    case Json::value_t::number_unsigned: {
      const auto r = std::to_chars(buf, buf + sizeof buf, value.get<Json::number_unsigned_t>());
      out.put(buf, static_cast<std::size_t>(r.ptr - buf));
      break;
    }
    case Json::value_t::number_float:
      out.put(buf, float_chars(buf, value.get<double>()));
      break;
    case Json::value_t::string:
      out.string(*value.get_ptr<const std::string*>());
      break;
    default:
      throw Error("Value cannot be written as JSON");
  }
}

// Arrays with at least this many elements are written on several threads.
constexpr std::size_t LARGE_ARRAY = 4096;

// A large array met while measuring: the length of each element's text.
using ElementLengths = std::unordered_map<const Json*, std::vector<std::size_t>>;

// The streamed arrays of one writing, and the lengths of their elements' texts: each element is
// made and measured while measuring, then made again and written straight into place while
// filling, so that no array's text is ever held beside the document's. Lengths are kept per
// placeholder, since one array may stand in several places and the two passes meet members in
// different orders.
struct Streams {
  const std::vector<StreamedArray>* arrays = nullptr;
  std::unordered_map<const Json*, std::vector<std::size_t>> lengths;
};

// The index of the array a placeholder stands for, among `count` arrays.
std::size_t placeholder_index(const Json& placeholder, std::size_t count) {
  const auto& binary = placeholder.get_binary();
  if (!binary.has_subtype() || binary.subtype() >= count)
    throw Error("Value cannot be written as JSON");
  return static_cast<std::size_t>(binary.subtype());
}

const StreamedArray& streamed_of(const Streams* streams, const Json& placeholder) {
  if (streams == nullptr) throw Error("Value cannot be written as JSON");
  return (*streams->arrays)[placeholder_index(placeholder, streams->arrays->size())];
}

// Where each element of an array written one per line begins, the first at `first`: each takes
// its indentation, its text and ",\n" (the last one ends without the comma).
template <class Pointer>
std::vector<Pointer> element_starts(Pointer first, const std::vector<std::size_t>& lengths,
                                    std::size_t indent) {
  std::vector<Pointer> starts(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    starts[i] = first;
    first += indent + lengths[i] + 2;
  }
  return starts;
}

struct WriteFrame {
  const Json* container;
  std::size_t index;       // next member or element
  std::size_t keys_begin;  // object members sorted, in the shared key pool
};

// Writes one value with an explicit stack, so that nesting depth never exhausts the call stack.
// `base` is the indentation level of the value's own line: its members are indented one level
// more. With `large` given, large arrays are measured (Measure) or written (Fill) on threads.
template <class Out>
class Emitter {
 public:
  using Member = ObjectBase::value_type;

  void emit(Out& out, const Json& value, std::size_t base, ElementLengths* large,
            Streams* streams = nullptr) {
    base_ = base;
    large_ = large;
    streams_ = streams;
    if (place(out, value, base)) run(out);
  }

 private:
  // Writes a value at the current position; returns true when it opened a container whose
  // members follow.
  bool place(Out& out, const Json& element, std::size_t level) {
    if (streams_ != nullptr && element.is_binary()) {
      streamed_array(out, element, level);
      return false;
    }
    if (!element.is_structured()) {
      put_scalar(out, element);
      return false;
    }
    if (element.empty()) {
      if (element.is_object()) {
        out.put("{}", 2);
      } else {
        out.put("[]", 2);
      }
      return false;
    }
    if (large_ != nullptr && element.is_array() && element.size() >= LARGE_ARRAY) {
      large_array(out, element, level);
      return false;
    }
    if (element.is_object()) {
      out.put("{\n", 2);
      const std::size_t begin = keys_.size();
      if constexpr (Out::sorts) {
        for (const auto& member :
             static_cast<const ObjectBase&>(*element.get_ptr<const Json::object_t*>())) {
          keys_.push_back(&member);
        }
        // Documents read back from canonical text are sorted already; test before sorting.
        const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto by_key = [](const Member* a, const Member* b) { return a->first < b->first; };
        if (!std::is_sorted(first, keys_.end(), by_key)) std::sort(first, keys_.end(), by_key);
      }
      stack_.push_back(WriteFrame{&element, 0, begin});
    } else {
      out.put("[\n", 2);
      stack_.push_back(WriteFrame{&element, 0, 0});
    }
    return true;
  }

  void run(Out& out) {
    while (!stack_.empty()) {
      WriteFrame& top = stack_.back();
      const Json& container = *top.container;
      const std::size_t depth = base_ + stack_.size();
      if (top.index == container.size()) {
        out.put('\n');
        out.spaces(2 * (depth - 1));
        if (container.is_object()) {
          keys_.resize(top.keys_begin);
          out.put('}');
        } else {
          out.put(']');
        }
        stack_.pop_back();
        continue;
      }
      if (top.index > 0) out.put(",\n", 2);
      out.spaces(2 * depth);
      const Json* element;
      if (container.is_object()) {
        const Member* member;
        if constexpr (Out::sorts) {
          member = keys_[top.keys_begin + top.index];
        } else {
          member = &static_cast<const ObjectBase&>(
              *container.get_ptr<const Json::object_t*>())[top.index];
        }
        out.string(member->first);
        out.put(": ", 2);
        element = &member->second;
      } else {
        element = &(*container.get_ptr<const Json::array_t*>())[top.index];
      }
      ++top.index;
      place(out, *element, depth);  // may invalidate `top`
    }
  }

  // A large array at indentation level `level`: its elements, one level deeper, on threads.
  void large_array(Out& out, const Json& array, std::size_t level) {
    const auto& items = *array.get_ptr<const Json::array_t*>();
    const std::size_t n = items.size();
    const std::size_t indent = 2 * (level + 1);
    if constexpr (std::is_same_v<Out, Pieces>) {
      batched(out, large_->at(&array), level, [&](std::size_t i, Fill& fill) {
        Emitter<Fill>().emit(fill, items[i], level + 1, nullptr);
        return true;
      });
      return;
    } else if constexpr (Out::sorts) {
      const std::vector<std::size_t>& lengths = large_->at(&array);
      const std::vector<typename Out::Pointer> starts = element_starts(out.p + 2, lengths, indent);
      const auto parts = slices(n);
      std::vector<char> same(parts.size(), 1);
      for_slices(parts, [&](std::size_t k) {
        Emitter<Out> emitter;
        for (std::size_t i = parts[k].first; i < parts[k].second && same[k]; ++i) {
          Out part = out.at(starts[i]);
          part.spaces(indent);
          emitter.emit(part, items[i], level + 1, nullptr);
          if (i + 1 < n) part.put(",\n", 2);
          same[k] = part.same();
        }
      });
      out.put("[\n", 2);
      if (std::find(same.begin(), same.end(), 0) != same.end()) out.differ();
      out.advance(static_cast<std::size_t>(starts[n - 1] + indent + lengths[n - 1] - out.p));
    } else {
      std::vector<std::size_t> lengths(n);
      parallel_for(n, [&](std::size_t begin, std::size_t end) {
        Emitter<Measure> emitter;
        for (std::size_t i = begin; i < end; ++i) {
          Measure measure;
          emitter.emit(measure, items[i], level + 1, nullptr);
          lengths[i] = measure.n;
        }
      });
      std::size_t total = 2 + 2 * (n - 1);
      for (const std::size_t length : lengths) total += indent + length;
      out.advance(total);
      large_->emplace(&array, std::move(lengths));
    }
    out.put('\n');
    out.spaces(2 * level);
    out.put(']');
  }

  // A streamed array at indentation level `level`, laid out as large_array lays out an array.
  void streamed_array(Out& out, const Json& placeholder, std::size_t level) {
    const StreamedArray& array = streamed_of(streams_, placeholder);
    const std::size_t n = array.size;
    if (n == 0) {
      out.put("[]", 2);
      return;
    }
    std::vector<std::size_t>& lengths = streams_->lengths[&placeholder];
    const std::size_t indent = 2 * (level + 1);
    if constexpr (std::is_same_v<Out, Measure>) {
      lengths.assign(n, 0);
      parallel_for(n, [&](std::size_t begin, std::size_t end) {
        Emitter<Measure> measurer;
        for (std::size_t i = begin; i < end; ++i) {
          Measure measure;
          measurer.emit(measure, array.element(i), level + 1, nullptr);
          lengths[i] = measure.n;
        }
      });
      std::size_t total = 2 + 2 * (n - 1);
      for (const std::size_t length : lengths) total += indent + length;
      out.advance(total);
    } else if constexpr (std::is_same_v<Out, Pieces>) {
      batched(out, lengths, level, [&](std::size_t i, Fill& fill) {
        const Json item = array.element(i);
        Measure measure;
        Emitter<Measure>().emit(measure, item, level + 1, nullptr);
        if (measure.n != lengths[i]) return false;
        Emitter<Fill>().emit(fill, item, level + 1, nullptr);
        return true;
      });
      return;
    } else if constexpr (std::is_same_v<Out, Fill>) {
      out.put("[\n", 2);
      const std::vector<char*> starts = element_starts(out.p, lengths, indent);
      // An element whose text is not the length it had while measuring would overwrite its
      // neighbour's place: such a writing is refused.
      const auto parts = slices(n);
      std::vector<char> same(parts.size(), 1);
      for_slices(parts, [&](std::size_t k) {
        Emitter<Fill> filler;
        for (std::size_t i = parts[k].first; i < parts[k].second; ++i) {
          const Json item = array.element(i);
          Measure measure;
          Emitter<Measure>().emit(measure, item, level + 1, nullptr);
          if (measure.n != lengths[i]) {
            same[k] = 0;
            return;
          }
          Fill fill{starts[i]};
          fill.spaces(indent);
          filler.emit(fill, item, level + 1, nullptr);
          if (i + 1 < n) fill.put(",\n", 2);
        }
      });
      if (std::find(same.begin(), same.end(), 0) != same.end())
        throw Error("Canonical text length changed while written");
      out.advance(static_cast<std::size_t>(starts[n - 1] + indent + lengths[n - 1] - out.p));
    } else {
      // A document with streamed arrays is only ever written, never compared.
      throw Error("Value cannot be written as JSON");
    }
    out.put('\n');
    out.spaces(2 * level);
    out.put(']');
  }

  // The elements of an array at indentation level `level`, laid out as large_array lays them
  // out, handed on in batches of about a piece: `make(i, fill)` writes the i-th element's text
  // and answers false when it is not the length measured for it, which fails the writing.
  template <class Make>
  void batched(Pieces& out, const std::vector<std::size_t>& lengths, std::size_t level,
               const Make& make) {
    const std::size_t n = lengths.size();
    const std::size_t indent = 2 * (level + 1);
    out.put("[\n", 2);
    std::string batch;
    for (std::size_t first = 0; first < n;) {
      std::size_t last = first;
      std::size_t bytes = 0;
      std::vector<std::size_t> starts;
      while (last < n && (last == first || bytes + indent + lengths[last] + 2 <= PIECE_BYTES)) {
        starts.push_back(bytes);
        bytes += indent + lengths[last] + (last + 1 < n ? 2 : 0);
        ++last;
      }
      batch.assign(bytes, '\0');
      // A batch holds a few thousand elements at most, each costly to make: it is shared out
      // among the threads in small slices rather than at parallel_for's usual grain.
      const auto parts = slices(last - first, BATCH_GRAIN);
      std::vector<char> same(parts.size(), 1);
      for_slices(parts, [&](std::size_t k) {
        for (std::size_t j = parts[k].first; j < parts[k].second && same[k]; ++j) {
          const std::size_t i = first + j;
          Fill fill{batch.data() + starts[j]};
          fill.spaces(indent);
          if (!make(i, fill) || fill.p != batch.data() + starts[j] + indent + lengths[i]) {
            same[k] = 0;
            break;
          }
          if (i + 1 < n) fill.put(",\n", 2);
        }
      });
      if (std::find(same.begin(), same.end(), 0) != same.end())
        throw Error("Canonical text length changed while written");
      out.hand(batch);
      first = last;
    }
    out.put('\n');
    out.spaces(2 * level);
    out.put(']');
  }

  std::size_t base_ = 0;
  ElementLengths* large_ = nullptr;
  Streams* streams_ = nullptr;
  std::vector<WriteFrame> stack_;
  std::vector<const Member*> keys_;  // sorted members of every open object, innermost last
};

}  // namespace

void append_canonical_string(std::string& out, std::string_view s) {
  Measure measure;
  measure.string(s);
  const std::size_t old = out.size();
  out.resize(old + measure.n);
  Fill fill{out.data() + old};
  fill.string(s);
}

void append_member(Json& object, const char* key, Json value) {
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  members.emplace_back(key, std::move(value));
}

Json object_with_capacity(std::size_t capacity) {
  Json object = Json::object();
  static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>()).reserve(capacity);
  return object;
}

std::string float_text(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

Json load_json(std::string_view bytes, bool allow_fractional) {
  validate_utf8(bytes);  // positions count from the first byte, a byte-order mark included
  const std::string_view text = strip_bom(bytes);
  Reader reader(text, allow_fractional);
  return reader.parse();
}

bool canonical_equals(const Json& value, std::string_view text) {
  ElementLengths large;
  Measure measure;
  Emitter<Measure>().emit(measure, value, 0, &large);
  if (text.size() != measure.n + 1 || text.back() != '\n') return false;
  Compare compare{text.data()};
  Emitter<Compare>().emit(compare, value, 0, &large);
  return compare.equal;
}

namespace {

std::string write_canonical(const Json& value, Streams* streams) {
  ElementLengths large;
  Measure measure;
  Emitter<Measure>().emit(measure, value, 0, &large, streams);
  // A little room beyond the text, so that a short member added to it later (a run's identifier)
  // moves its tail in place instead of copying it whole.
  std::string out;
  out.reserve(measure.n + 1 + 256);
  out.resize(measure.n + 1, '\n');
  Fill fill{out.data()};
  Emitter<Fill>().emit(fill, value, 0, &large, streams);
  if (fill.p != out.data() + measure.n) throw Error("Canonical text length changed while written");
  return out;
}

}  // namespace

std::string canonical(const Json& value) { return write_canonical(value, nullptr); }

Json streamed_array(std::size_t index) {
  return Json::binary(Json::binary_t::container_type(), static_cast<std::uint64_t>(index));
}

std::string canonical(const Json& value, const std::vector<StreamedArray>& arrays) {
  Streams streams{&arrays, {}};
  return write_canonical(value, &streams);
}

void Pieces::string(std::string_view s) {
  append_canonical_string(*window, s);
  room();
}

namespace {

// Texts at least this long are handed to their sink on a thread of its own.
constexpr std::size_t HANDOFF_BYTES = std::size_t{16} << 20;

}  // namespace

void canonical_pieces(const Json& value, const std::vector<StreamedArray>& arrays,
                      const std::function<void(std::size_t)>& measured, const TextSink& sink) {
  Streams streams{&arrays, {}};
  ElementLengths large;
  Measure measure;
  Emitter<Measure>().emit(measure, value, 0, &large, &streams);
  const std::size_t length = measure.n + 1;
  measured(length);
  std::string window;
  window.reserve(PIECE_BYTES + 4096);
  std::size_t handed = 0;
  std::optional<SinkThread> handoff;
  if (length >= HANDOFF_BYTES) handoff.emplace(sink);
  const TextSink give = [&handoff](std::string_view piece) { handoff->give(piece); };
  Pieces out{&window, handoff ? &give : &sink, &handed};
  Emitter<Pieces>().emit(out, value, 0, &large, &streams);
  out.put('\n');
  out.flush();
  if (handoff) handoff->finish();
  if (handed != length) throw Error("Canonical text length changed while written");
}

Json streamed_list(const StreamedArray& array) {
  Json list = Json::array();
  auto& items = list.get_ref<Json::array_t&>();
  items.resize(array.size);
  parallel_for(array.size, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) items[i] = array.element(i);
  });
  return list;
}

void put_streamed_arrays(Json& value, std::vector<Json> lists) {
  std::vector<std::pair<Json*, std::size_t>> found;
  std::vector<std::size_t> uses(lists.size(), 0);
  std::vector<Json*> open{&value};
  while (!open.empty()) {
    Json* next = open.back();
    open.pop_back();
    if (next->is_binary()) {
      const std::size_t index = placeholder_index(*next, lists.size());
      found.emplace_back(next, index);
      ++uses[index];
    } else if (next->is_structured()) {
      for (Json& child : *next) open.push_back(&child);
    }
  }
  // An array that stands in several places is copied into all but the last of them.
  for (const auto& [place, index] : found) {
    if (--uses[index] > 0) {
      *place = lists[index];
    } else {
      *place = std::move(lists[index]);
    }
  }
}

namespace {

// An integer and a float are equal when the float holds exactly that integer value, so that
// "numbers by value" holds across the two representations.
bool int_equals_float(std::int64_t i, double d) {
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<std::int64_t>(d) == i;
}

bool uint_equals_float(std::uint64_t u, double d) {
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  if (d < 0 || d >= 18446744073709551616.0) return false;
  return static_cast<std::uint64_t>(d) == u;
}

bool numbers_equal(const Json& a, const Json& b) {
  using T = Json::value_t;
  const T ta = a.type();
  const T tb = b.type();
  if (ta == T::number_float && tb == T::number_float) return a.get<double>() == b.get<double>();
  if (ta == T::number_float) return numbers_equal(b, a);
  // a is an integer here
  if (tb == T::number_float) {
    return ta == T::number_integer ? int_equals_float(a.get<std::int64_t>(), b.get<double>())
                                   : uint_equals_float(a.get<std::uint64_t>(), b.get<double>());
  }
  if (ta == T::number_integer && tb == T::number_integer) {
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (ta == T::number_unsigned && tb == T::number_unsigned) {
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  const std::int64_t i = ta == T::number_integer ? a.get<std::int64_t>() : b.get<std::int64_t>();
  const std::uint64_t u =
      ta == T::number_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return i >= 0 && static_cast<std::uint64_t>(i) == u;
}

}  // namespace

namespace {

// Equality with an explicit stack; with `split`, the elements of large arrays are compared on a
// few threads (each slice without further splitting).
bool values_equal(const Json& a, const Json& b, bool split) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->is_number() && y->is_number()) {
      if (!numbers_equal(*x, *y)) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Json::value_t::object: {
        if (x->size() != y->size()) return false;
        for (auto it = x->begin(); it != x->end(); ++it) {
          const auto other = y->find(it.key());
          if (other == y->end()) return false;
          pending.emplace_back(&it.value(), &other.value());
        }
        break;
      }
      case Json::value_t::array: {
        if (x->size() != y->size()) return false;
        if (split && x->size() >= LARGE_ARRAY) {
          const auto& xs = *x->get_ptr<const Json::array_t*>();
          const auto& ys = *y->get_ptr<const Json::array_t*>();
          const auto parts = slices(xs.size());
          std::vector<char> equal(parts.size(), 1);
          for_slices(parts, [&](std::size_t k) {
            for (std::size_t i = parts[k].first; i < parts[k].second && equal[k]; ++i) {
              if (!values_equal(xs[i], ys[i], false)) equal[k] = 0;
            }
          });
          if (std::find(equal.begin(), equal.end(), 0) != equal.end()) return false;
          break;
        }
        for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
        break;
      }
      default:
        if (*x != *y) return false;
    }
  }
  return true;
}

// Empties the large arrays of a value on threads, looking a few levels down for them.
void release_large(Json& value, int levels) {
  if (value.is_object()) {
    if (levels == 0) return;
    for (auto& member : static_cast<ObjectBase&>(*value.get_ptr<Json::object_t*>()))
      release_large(member.second, levels - 1);
  } else if (value.is_array()) {
    auto& items = *value.get_ptr<Json::array_t*>();
    if (items.size() >= LARGE_ARRAY) {
      parallel_for(items.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) items[i] = Json();
      });
    } else if (levels > 0) {
      for (Json& item : items) release_large(item, levels - 1);
    }
  }
}

}  // namespace

bool json_equal(const Json& a, const Json& b) { return values_equal(a, b, true); }

void release(Json& value) {
  release_large(value, 4);
  value = Json();
}

void release(std::string& text) { std::string().swap(text); }

std::string digest(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 digest failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 0x0f];
  }
  return out;
}

std::string digest(const Json& value) { return digest(std::string_view(canonical(value))); }

namespace {

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

Json get_path(const Json& data, std::string_view path, const Json& fallback) {
  const Json* current = &data;
  for (std::string_view segment : path_segments(path)) {
    if (!current->is_object()) return fallback;
    const auto found = current->find(segment);
    if (found == current->end()) return fallback;
    current = &*found;
  }
  return *current;
}

void set_path(Json& data, std::string_view path, Json value) {
  const std::vector<std::string_view> segments = path_segments(path);
  Json* current = &data;
  std::string walked;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!current->is_object()) {
      throw Error(walked.empty()
                      ? "The record is not an object"
                      : "Cannot set " + std::string(path) + ": " + walked + " is not an object");
    }
    const std::string key(segments[i]);
    if (i + 1 == segments.size()) {
      (*current)[key] = std::move(value);
      return;
    }
    if (!walked.empty()) walked += '.';
    walked += key;
    if (current->find(key) == current->end()) (*current)[key] = Json::object();
    current = &(*current)[key];
  }
}

}  // namespace corvalen
