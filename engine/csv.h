// Strict streaming CSV reader: one-character delimiter, double-quote quoting, CR/LF/CRLF line ends.
// Malformed quoting is refused, never repaired.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

// Longest accepted field, in characters.
inline constexpr std::size_t CSV_MAX_FIELD_CHARS = 131072;

// A delimiter that a CSV can be split on: exactly one character other than a quote or a line
// break. The rule is checked here and nowhere else.
class CsvDelimiter {
 public:
  // Throws ImportFailure when `text` is not valid UTF-8 or breaks the rule.
  explicit CsvDelimiter(std::string_view text);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class CsvReader {
 public:
  // `bytes` must outlive the reader. The text is validated as UTF-8 here (one leading byte-order
  // mark dropped). Throws Error.
  CsvReader(std::string_view bytes, const CsvDelimiter& delimiter);
  // The same with the delimiter checked first.
  CsvReader(std::string_view bytes, std::string_view delimiter)
      : CsvReader(bytes, CsvDelimiter(delimiter)) {}

  // Reads the next record into `fields` (a blank line gives no fields). The views stay valid until
  // the next call. Returns false at the end of the input. Throws Error naming the record on
  // malformed quoting or an overlong field.
  bool next(std::vector<std::string_view>& fields);

  // Number of the record last returned (1-based); a record spanning several lines has one number.
  std::size_t record_number() const { return record_; }

 private:
  struct Piece {
    bool scratch;  // unescaped copy in scratch_ rather than a view of the input
    std::size_t offset;
    std::size_t length;
  };
  [[noreturn]] void fail(const std::string& what) const;
  void check_length(std::string_view field) const;
  bool at_delimiter(std::size_t pos) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t record_ = 0;
  std::string delimiter_;
  unsigned char delim0_ = 0;
  bool single_byte_ = true;
  std::string scratch_;
  std::vector<Piece> pieces_;
  unsigned char stop_[256] = {};
};

}  // namespace corvalen
