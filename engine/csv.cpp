// Strict CSV reader scanning the buffer directly; fields are views except where doubled quotes
// had to be collapsed.
#include "engine/csv.h"

#include <cstring>

#include "core/errors.h"
#include "core/text.h"

namespace corvalen {

// Splits UTF-8 CSV text into records in one forward pass. The delimiter is checked first, the
// reader's constructor marks the bytes at which an unquoted field may stop, and each call of next
// moves pos_ over one record. Fields are gathered as offsets and become views at the end.
// Unescaped text lives in scratch_, which the following call clears, so a record must be used up
// before the next is read.
CsvDelimiter::CsvDelimiter(std::string_view text) {
  try {
    validate_utf8(text);
  } catch (const Error& e) {
    throw ImportFailure(e.what());
  }
  if (text.empty() || utf8_length(text) != 1)
    throw ImportFailure("CSV delimiter must be one character");
  if (text == "\"" || text == "\r" || text == "\n")
    throw ImportFailure("CSV delimiter cannot be the quote character or a line break");
  text_ = std::string(text);
}

CsvReader::CsvReader(std::string_view bytes, const CsvDelimiter& delimiter) {
  text_ = strip_bom(bytes);
  validate_utf8(text_);
  delimiter_ = delimiter.text();
  delim0_ = static_cast<unsigned char>(delimiter_[0]);
  single_byte_ = delimiter_.size() == 1;
  // Only the first byte of a longer delimiter is marked. With "§" (C2 A7) the scan stops at C2,
  // and at_delimiter then compares the whole character.
  stop_[static_cast<unsigned char>('"')] = 1;
  stop_[static_cast<unsigned char>('\r')] = 1;
  stop_[static_cast<unsigned char>('\n')] = 1;
  stop_[delim0_] = 1;
}

void CsvReader::fail(const std::string& what) const {
  throw Error("CSV record " + std::to_string(record_) + ": " + what);
}

void CsvReader::check_length(std::string_view field) const {
  // Bytes bound characters from above, so only long fields need counting.
  if (field.size() > CSV_MAX_FIELD_CHARS && utf8_length(field) > CSV_MAX_FIELD_CHARS)
    fail("field longer than " + std::to_string(CSV_MAX_FIELD_CHARS) + " characters");
}

bool CsvReader::at_delimiter(std::size_t pos) const {
  if (single_byte_) return static_cast<unsigned char>(text_[pos]) == delim0_;
  // compare cuts the range at the end of the text, so a delimiter broken off there does not match
  // and nothing is read past the end.
  return text_.compare(pos, delimiter_.size(), delimiter_) == 0;
}

bool CsvReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  if (pos_ >= text_.size()) return false;
  // Counted before the blank-line return, so blank lines take a number too: in "a\n\nb" the record
  // "b" is number 3.
  ++record_;
  pieces_.clear();
  scratch_.clear();
  const char* data = text_.data();
  const std::size_t size = text_.size();

  // A line end right away is a blank line: a record without fields.
  if (data[pos_] == '\n' || data[pos_] == '\r') {
    if (data[pos_] == '\r' && pos_ + 1 < size && data[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    return true;
  }

  for (;;) {
    // One field starts at pos_.
    if (pos_ < size && data[pos_] == '"') {
      std::size_t start_scratch = scratch_.size();
      std::size_t chunk = ++pos_;
      bool copied = false;
      for (;;) {
        const void* hit = std::memchr(data + pos_, '"', size - pos_);
        if (hit == nullptr) fail("end of input inside a quoted field");
        std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        // For "a""b" the first hit is the doubled quote: a and one quote are copied and chunk
        // moves to b. The next hit is the closing quote, which adds b and leaves a"b.
        if (q + 1 < size && data[q + 1] == '"') {
          scratch_.append(data + chunk, q + 1 - chunk);  // keep one quote of the pair
          copied = true;
          pos_ = chunk = q + 2;
          continue;
        }
        if (copied) {
          scratch_.append(data + chunk, q - chunk);
          pieces_.push_back({true, start_scratch, scratch_.size() - start_scratch});
          check_length(std::string_view(scratch_).substr(start_scratch));
        } else {
          pieces_.push_back({false, chunk, q - chunk});
          check_length(text_.substr(chunk, q - chunk));
        }
        pos_ = q + 1;
        break;
      }
      if (pos_ < size && !at_delimiter(pos_) && data[pos_] != '\r' && data[pos_] != '\n')
        fail("text after a closing quote");
    } else {
      std::size_t start = pos_;
      for (;;) {
        while (pos_ < size && !stop_[static_cast<unsigned char>(data[pos_])]) ++pos_;
        // With the delimiter "§" (C2 A7), a "£" (C2 A3) also stops the scan at C2. It is field
        // content, so the scan steps on.
        if (pos_ < size && !single_byte_ && static_cast<unsigned char>(data[pos_]) == delim0_ &&
            !at_delimiter(pos_)) {
          ++pos_;  // first byte of the delimiter inside another character
          continue;
        }
        break;
      }
      if (pos_ < size && data[pos_] == '"') fail("quote character inside an unquoted field");
      pieces_.push_back({false, start, pos_ - start});
      check_length(text_.substr(start, pos_ - start));
    }
    // After a field: delimiter, line end or end of input.
    if (pos_ >= size) break;
    if (data[pos_] == '\r' || data[pos_] == '\n') {
      if (data[pos_] == '\r' && pos_ + 1 < size && data[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      break;
    }
    pos_ += delimiter_.size();
    // "a," at the end of the input gives two fields. In "a,\n" the loop goes round once more and
    // finds the empty field itself.
    if (pos_ >= size) {
      pieces_.push_back({false, pos_, 0});  // trailing delimiter: one more empty field
      break;
    }
  }
  // Views are made only now, because scratch_ may have reallocated while later fields were
  // appended.
  fields.reserve(pieces_.size());
  for (const Piece& p : pieces_)
    fields.push_back(p.scratch ? std::string_view(scratch_).substr(p.offset, p.length)
                               : text_.substr(p.offset, p.length));
  return true;
}

}  // namespace corvalen
