// The strict parsers of amounts, dates and identifiers. Amounts have an ASCII fast path because
// the engine reads every money cell of every row through them; other text goes through ICU's
// decimal-digit classification.
#include "core/values.h"

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "core/errors.h"
#include "core/text.h"

namespace corvalen {

namespace {

// Turns text and JSON values into exact decimals, ISO dates, identifiers and 64-bit integers,
// accepting only fixed forms. money reduces every accepted JSON type to text for money_text, which
// trims it and hands it to read_amount with a digit classifier chosen by whether the text is pure
// ASCII. iso_date passes through iso_date_text to a DateMatcher made for that one parse. Bad
// amounts, dates and identifiers throw Error, whereas whole_number returns an empty optional.
// is_white_space is the one definition of blank shared by amounts, identifiers, whole numbers and
// date patterns.
const char* const BLANK_MESSAGE = "A nonnegative decimal is required; blank is not zero";
const char* const SYNTAX_MESSAGE = "Expected nonnegative US decimal/currency syntax";

[[noreturn]] void places_error(int places) {
  throw Error("At most " + std::to_string(places) +
              " decimal places and value below 10^15 required");
}

// Start of the last code point of nonempty text.
std::size_t last_start(std::string_view s) {
  // The text must not be empty, or the subtraction wraps around; is_identifier_text returns early
  // for that case. The loop then backs over continuation bytes to a lead or ASCII byte.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

struct AsciiDigits {
  static int digit(char32_t c) { return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1; }
};

// Classifies digits of other scripts by their decimal value, so read_amount can store them as
// ASCII digits. It has the same -1 convention as AsciiDigits for anything that isn't a digit.
struct UnicodeDigits {
  static int digit(char32_t c) {
    if (c < 0x80) return AsciiDigits::digit(c);
    const auto cp = static_cast<UChar32>(c);
    return u_isdigit(cp) ? u_charDigitValue(cp) : -1;
  }
};

// Matches \$?(?:\d+|\d{1,3}(?:,\d{3})+)(?:\.\d+)? in full and reads it as an exact decimal.
template <typename Digits, typename Char>
Decimal read_amount(const Char* s, std::size_t n, int places) {
  // One left-to-right pass checks the grammar and gathers the digits without "$", commas or point;
  // the value is built only once the whole text has matched. "$1,234.50" leaves the digits 123450
  // with int_digits 4 and frac_digits 2, so the result is 123450 with exponent -2.
  std::size_t i = 0;
  if (i < n && s[i] == '$') ++i;
  // Digit values are collected as ASCII digits.
  std::array<char, 64> small;
  std::string large;
  std::size_t count = 0;
  // The first 64 digits stay on the stack. The 65th copies them into large, which holds the
  // complete sequence from then on, so exactly one buffer is valid at the end, chosen by count.
  auto push = [&](int d) {
    if (count < small.size()) {
      small[count] = static_cast<char>('0' + d);
    } else {
      if (large.empty()) large.assign(small.data(), small.size());
      large += static_cast<char>('0' + d);
    }
    ++count;
  };
  auto run = [&]() {
    std::size_t length = 0;
    while (i < n) {
      const int d = Digits::digit(static_cast<char32_t>(s[i]));
      if (d < 0) break;
      push(d);
      ++i;
      ++length;
    }
    return length;
  };
  // At least one digit must come before a comma or point, so ".5", "$" and empty text fail here,
  // and so does a minus sign.
  const std::size_t first = run();
  if (first == 0) throw Error(SYNTAX_MESSAGE);
  if (i < n && s[i] == ',') {
    // The group before the first comma has one to three digits and each later group exactly three:
    // "1234,567" and "1,23" are refused, as is a trailing comma, whose run is 0.
    if (first > 3) throw Error(SYNTAX_MESSAGE);
    while (i < n && s[i] == ',') {
      ++i;
      if (run() != 3) throw Error(SYNTAX_MESSAGE);
    }
  }
  // Taken before the fraction is read, since push counts digits on both sides of the point.
  const std::size_t int_digits = count;
  std::size_t frac_digits = 0;
  if (i < n && s[i] == '.') {
    ++i;
    frac_digits = run();
    if (frac_digits == 0) throw Error(SYNTAX_MESSAGE);
  }
  // Leftover characters, such as an inner space or a second point, make the whole text invalid.
  if (i != n) throw Error(SYNTAX_MESSAGE);

  const char* digits = count <= small.size() ? small.data() : large.data();
  // Leading zeros don't count towards the 15-digit limit. The scan stops at the point, so "0.05"
  // drops one zero and keeps "05", giving 5 with exponent -2.
  std::size_t lead = 0;
  while (lead < int_digits && digits[lead] == '0') ++lead;
  // Places are counted as written, trailing zeros included: "1.500" is refused with places = 2
  // rather than shortened or rounded.
  if (int_digits - lead > 15 || frac_digits > static_cast<std::size_t>(places))
    places_error(places);
  const std::size_t significant = count - lead;
  // Any 19 digits fit in 64 unsigned bits, which avoids the string conversion below. An integer
  // zero such as "0" has no significant digits left and yields 0. Longer values arise only when
  // places allows more than four decimals.
  if (significant <= 19) {
    std::uint64_t value = 0;
    for (std::size_t k = lead; k < count; ++k)
      value = value * 10 + static_cast<std::uint64_t>(digits[k] - '0');
    mpz_class c;
    mpz_set_ui(c.get_mpz_t(), static_cast<unsigned long>(value));
    return Decimal(std::move(c), -static_cast<int32_t>(frac_digits));
  }
  return Decimal(mpz_class(std::string(digits + lead, significant), 10),
                 -static_cast<int32_t>(frac_digits));
}

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// Lower case is required, because DateMatcher lowers only the input before comparing. The array
// position plus one is the month number, and the first three letters serve as the %b form.
const char* const MONTHS[12] = {"january",   "february", "march",    "april",
                                "may",       "june",     "july",     "august",
                                "september", "october",  "november", "december"};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The strptime subset: %Y %m %d %y %b %B %%, literals, and white-space runs. Like a regular
// expression, the first way the pattern matches a prefix of the text is taken; leftover text is
// reported as unconverted data.
class DateMatcher {
 public:
  DateMatcher(std::string_view text, std::string_view fmt) : text_(text), fmt_(fmt) {}

  std::string parse() {
    // Must run before match, which reads the character after each % unchecked and treats every
    // directive it doesn't list as "%%".
    check_pattern();
    std::size_t end = 0;
    if (!match(0, 0, end)) {
      throw Error("time data '" + std::string(text_) + "' does not match format '" +
                  std::string(fmt_) + "'");
    }
    // Only the first match found is considered; a leftover doesn't restart the search. With "%Y %m
    // %d", "2024 1 123" takes day 12 and reports "3" as unconverted.
    if (end != text_.size())
      throw Error("unconverted data remains: " + std::string(text_.substr(end)));
    const int year = year_;
    if (year < 1) throw Error("year " + std::to_string(year) + " is out of range");
    // Matching limits the day to 1..31 only, as the month and year may come later in the pattern.
    // Here all three are known, so 30 February is refused.
    if (day_ > days_in_month(year, month_)) throw Error("day is out of range for month");
    // The year is at most 9999, since directives read four or two digits, so the date always fills
    // exactly ten characters. The length is passed explicitly and no terminator is needed.
    char buf[11];
    buf[0] = static_cast<char>('0' + year / 1000);
    buf[1] = static_cast<char>('0' + year / 100 % 10);
    buf[2] = static_cast<char>('0' + year / 10 % 10);
    buf[3] = static_cast<char>('0' + year % 10);
    buf[4] = '-';
    buf[5] = static_cast<char>('0' + month_ / 10);
    buf[6] = static_cast<char>('0' + month_ % 10);
    buf[7] = '-';
    buf[8] = static_cast<char>('0' + day_ / 10);
    buf[9] = static_cast<char>('0' + day_ % 10);
    return std::string(buf, 10);
  }

 private:
  void check_pattern() const {
    bool year = false;
    bool month = false;
    bool day = false;
    for (std::size_t i = 0; i < fmt_.size(); ++i) {
      if (fmt_[i] != '%') continue;
      if (i + 1 >= fmt_.size()) {
        throw Error("Date pattern '" + std::string(fmt_) + "' ends with a lone %");
      }
      // Advancing i here consumes the directive letter, so in "%%d" the second % doesn't start a
      // new directive and the "d" is a literal that doesn't count as a day.
      const char d = fmt_[++i];
      switch (d) {
        case 'Y':
        case 'y':
          year = true;
          break;
        case 'm':
        case 'b':
        case 'B':
          month = true;
          break;
        case 'd':
          day = true;
          break;
        case '%':
          break;
        default:
          throw Error("Unsupported directive %" + std::string(1, d) + " in date pattern '" +
                      std::string(fmt_) + "'");
      }
    }
    if (!year || !month || !day) {
      throw Error("Date pattern '" + std::string(fmt_) +
                  "' must name the year, the month and the day");
    }
  }

  bool digit(std::size_t t) const { return t < text_.size() && text_[t] >= '0' && text_[t] <= '9'; }

  // Sets next only on success, to the offset after the whole code point, which may be several
  // bytes long.
  bool space_at(std::size_t t, std::size_t& next) const {
    if (t >= text_.size()) return false;
    std::size_t i = t;
    const char32_t cp = next_code_point(text_, i);
    if (!is_white_space(cp)) return false;
    next = i;
    return true;
  }

  // Backtracking over the pattern from pattern position p and text position t.
  bool match(std::size_t p, std::size_t t, std::size_t& end) {
    // The end of the pattern is success even if text remains; parse checks end for that.
    if (p == fmt_.size()) {
      end = t;
      return true;
    }
    const char c = fmt_[p];
    if (c == '%') {
      const char d = fmt_[p + 1];
      const std::size_t q = p + 2;
      switch (d) {
        case 'Y':
          if (digit(t) && digit(t + 1) && digit(t + 2) && digit(t + 3)) {
            // The field is set before the recursion and restored if the rest of the pattern fails,
            // so an abandoned attempt leaves no trace in the result. The month and day branches do
            // the same.
            const int saved = year_;
            year_ = (text_[t] - '0') * 1000 + (text_[t + 1] - '0') * 100 +
                    (text_[t + 2] - '0') * 10 + (text_[t + 3] - '0');
            if (match(q, t + 4, end)) return true;
            year_ = saved;
          }
          return false;
        case 'y':
          if (digit(t) && digit(t + 1)) {
            const int saved = year_;
            const int yy = (text_[t] - '0') * 10 + (text_[t + 1] - '0');
            // Two-digit years pivot at 69: "68" becomes 2068 and "69" becomes 1969.
            year_ = yy < 69 ? 2000 + yy : 1900 + yy;
            if (match(q, t + 2, end)) return true;
            year_ = saved;
          }
          return false;
        case 'm':
        case 'd': {
          int& slot = d == 'm' ? month_ : day_;
          const int limit = d == 'm' ? 12 : 31;
          const int saved = slot;
          // Two digits are tried before one. With "%m%d%Y" and "1112024", month 11 and day 12
          // leave "024", too short for a year, so the day falls back to 1 and the result is
          // 2024-11-01.
          if (digit(t) && digit(t + 1)) {
            const int value = (text_[t] - '0') * 10 + (text_[t + 1] - '0');
            if (value >= 1 && value <= limit) {
              slot = value;
              if (match(q, t + 2, end)) return true;
            }
          }
          // A single digit is accepted unpadded, but "0" alone is not a month or day.
          if (digit(t) && text_[t] != '0') {
            slot = text_[t] - '0';
            if (match(q, t + 1, end)) return true;
          }
          slot = saved;
          return false;
        }
        case 'b':
        case 'B': {
          const int saved = month_;
          for (int m = 0; m < 12; ++m) {
            const std::string_view name = MONTHS[m];
            // %b compares three letters only, so on "June" it takes "Jun" and leaves "e" for the
            // rest of the pattern.
            const std::size_t len = d == 'B' ? name.size() : 3;
            if (t + len > text_.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < len; ++k) {
              if (lower(text_[t + k]) != name[k]) {
                same = false;
                break;
              }
            }
            if (!same) continue;
            month_ = m + 1;
            if (match(q, t + len, end)) return true;
          }
          month_ = saved;
          return false;
        }
        default:  // "%%"
          if (t < text_.size() && text_[t] == '%') return match(q, t + 1, end);
          return false;
      }
    }
    std::size_t after = 0;
    std::size_t pattern_next = p;
    // A run of white space in the pattern counts as one item and needs at least one white-space
    // character in the text, though not the same kind or number.
    if (space_at_pattern(p, pattern_next)) {
      // One or more white-space characters, greedy with backtracking.
      std::vector<std::size_t> stops;
      // Records the offset after each white-space character, then tries the longest run first.
      // With none in the text, stops is empty and the match fails.
      std::size_t cursor = t;
      while (space_at(cursor, after)) {
        cursor = after;
        stops.push_back(cursor);
      }
      for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
        if (match(pattern_next, *it, end)) return true;
      }
      return false;
    }
    // A literal character (possibly several UTF-8 bytes) matches itself exactly.
    std::size_t lit_end = p;
    next_code_point(fmt_, lit_end);
    const std::size_t len = lit_end - p;
    // t never passes the end of the text, because each branch checks the characters it consumes,
    // so the subtraction can't wrap.
    if (text_.size() - t >= len && text_.substr(t, len) == fmt_.substr(p, len)) {
      return match(lit_end, t + len, end);
    }
    return false;
  }

  bool space_at_pattern(std::size_t p, std::size_t& next) const {
    std::size_t i = p;
    if (!is_white_space(next_code_point(fmt_, i))) return false;
    while (i < fmt_.size()) {
      std::size_t j = i;
      if (!is_white_space(next_code_point(fmt_, j))) break;
      i = j;
    }
    next = i;
    return true;
  }

  std::string_view text_;
  std::string_view fmt_;
  int year_ = 1900;
  int month_ = 1;
  int day_ = 1;
};

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_space(static_cast<unsigned char>(c));
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Decimal money_text(std::string_view text, int places) {
  // A single non-ASCII byte, even a no-break space at the edge, sends the whole text down the
  // slower path. Both paths trim the same ASCII blanks, as is_white_space defers to ascii_space
  // below 0x80.
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && ascii_space(s[begin])) ++begin;
    while (end > begin && ascii_space(s[end - 1])) --end;
    return read_amount<AsciiDigits>(s + begin, end - begin, places);
  }
  const std::u32string cps = decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_white_space(cps[begin])) ++begin;
  while (end > begin && is_white_space(cps[end - 1])) --end;
  return read_amount<UnicodeDigits>(cps.data() + begin, end - begin, places);
}

Decimal money(const Json& value, int places) {
  switch (value.type()) {
    // Null and booleans get the blank message, so a missing amount is never read as zero.
    case Json::value_t::null:
    case Json::value_t::boolean:
      throw Error(BLANK_MESSAGE);
    case Json::value_t::string:
      return money_text(*value.get_ptr<const std::string*>(), places);
    // Numbers go through their text form to meet the same rules as typed text: -5 fails on its
    // sign, and a 16-digit integer exceeds the size limit.
    case Json::value_t::number_integer:
      return money_text(std::to_string(value.get<Json::number_integer_t>()), places);
    case Json::value_t::number_unsigned:
      return money_text(std::to_string(value.get<Json::number_unsigned_t>()), places);
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      std::string text;
      try {
        text = float_text(d);
      } catch (const Error&) {
        throw Error(SYNTAX_MESSAGE);  // "nan" and "inf" are no decimal syntax
      }
      return money_text(text, places);
    }
    default:
      throw Error(SYNTAX_MESSAGE);
  }
}

std::string amount(const Decimal& value) { return value.two_place(); }

std::string trimmed(const Decimal& value) { return value.trimmed(); }

std::string iso_date_text(std::string_view text, std::string_view fmt) {
  // The default format gets a stricter shape check first, since DateMatcher alone would accept
  // "2024-1-5". The size test comes first so that the indexing after it stays in range.
  if (fmt == "%Y-%m-%d") {
    auto d = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (text.size() != 10 || !d(0) || !d(1) || !d(2) || !d(3) || text[4] != '-' || !d(5) || !d(6) ||
        text[7] != '-' || !d(8) || !d(9)) {
      throw Error("ISO dates must use YYYY-MM-DD with zero-padded month and day");
    }
  }
  return DateMatcher(text, fmt).parse();
}

std::string iso_date(const Json& value, std::string_view fmt) {
  if (!value.is_string()) throw Error("An explicit date is required");
  return iso_date_text(*value.get_ptr<const std::string*>(), fmt);
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  if (is_white_space(next_code_point(text, i))) return false;
  // The last code point is found from the end, so only the two outer characters are decoded; white
  // space inside an identifier is allowed.
  std::size_t j = last_start(text);
  return !is_white_space(next_code_point(text, j));
}

std::string identifier(const Json& value) {
  if (!value.is_string() || !is_identifier_text(*value.get_ptr<const std::string*>())) {
    throw Error("Identifiers must be nonblank exact text without surrounding whitespace");
  }
  return value.get<std::string>();
}

std::optional<long long> whole_number(std::string_view text) {
  // Trim white space code points at both ends.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  // UTF-8 is scanned forwards here, moving end past each non-blank code point, so the last move
  // marks the trimmed end. All-blank text leaves begin and end equal and gives no number.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const bool space = is_white_space(next_code_point(text, i));
    if (!space) end = i;
  }
  std::string_view digits = text.substr(begin, end - begin);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Catches both blank text and a sign with nothing after it. A second sign fails in the digit
  // loop.
  if (digits.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range includes the lowest value.
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before multiplying. Division rounds towards zero, so with value
    // -922337203685477580 a next digit of 8 passes and reaches LLONG_MIN exactly, while 9 is
    // refused.
    if (value < (LLONG_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so "9223372036854775808" is refused without a
    // minus sign and accepted with one.
    if (value == LLONG_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace corvalen
