// Worksheet XML scanner: the events expat gives the worksheet reader (start tags with their
// attributes, end tags, character data), produced by a scanner made for the worksheet's plain
// markup. Every document it accepts is well-formed XML read exactly as expat reads it: the five
// predefined entities and character references, CDATA sections, comments and processing
// instructions, attribute values in either quote with expat's whitespace normalisation, line ends
// normalised to line feeds, names compared as written (prefixes included). Anything else it
// declines rather than judges: malformed markup, document type declarations, encodings other than
// UTF-8, names outside ASCII. The reader then reads the part again with expat, so every refusal
// and its message stay expat's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace corvalen::xml {

// Thrown when the scanner leaves the part to expat.
struct Declined {};

namespace detail {

// Character classes of single bytes.
enum : std::uint8_t {
  TEXT = 1,        // plain character data: printable ASCII other than < & ] and CR, plus TAB and LF
  NAME_START = 2,  // ASCII name start characters (letters, '_' and ':')
  NAME = 4,        // ASCII name characters
  SPACE = 8,       // XML white space
  VALUE = 16,      // plain attribute-value characters: printable ASCII other than < & " '
};

struct Classes {
  std::uint8_t of[256] = {};
  constexpr Classes() {
    for (int c = 0x20; c < 0x80; ++c) of[c] |= TEXT | VALUE;
    of[static_cast<unsigned char>('<')] &= static_cast<std::uint8_t>(~(TEXT | VALUE));
    of[static_cast<unsigned char>('&')] &= static_cast<std::uint8_t>(~(TEXT | VALUE));
    of[static_cast<unsigned char>(']')] &= static_cast<std::uint8_t>(~TEXT);
    of[static_cast<unsigned char>('"')] &= static_cast<std::uint8_t>(~VALUE);
    of[static_cast<unsigned char>('\'')] &= static_cast<std::uint8_t>(~VALUE);
    of[static_cast<unsigned char>('\t')] |= TEXT | SPACE;
    of[static_cast<unsigned char>('\n')] |= TEXT | SPACE;
    of[static_cast<unsigned char>('\r')] |= SPACE;
    of[static_cast<unsigned char>(' ')] |= SPACE;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] |= NAME_START | NAME;
    for (int c = 'a'; c <= 'z'; ++c) of[c] |= NAME_START | NAME;
    for (int c = '0'; c <= '9'; ++c) of[c] |= NAME;
    of[static_cast<unsigned char>('_')] |= NAME_START | NAME;
    of[static_cast<unsigned char>(':')] |= NAME_START | NAME;
    of[static_cast<unsigned char>('.')] |= NAME;
    of[static_cast<unsigned char>('-')] |= NAME;
  }
};
inline constexpr Classes CLASSES{};

inline bool is(unsigned char c, std::uint8_t cls) { return (CLASSES.of[c] & cls) != 0; }

// Length of the UTF-8 sequence at p (lead byte >= 0x80) when it encodes a character XML allows
// (no surrogates, no U+FFFE or U+FFFF, nothing above U+10FFFF, no overlong forms); 0 when it does
// not; -1 when the sequence runs past `end`.
inline int utf8_char(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (end - p < 2) return -1;
    return cont(p[1]) ? 2 : 0;
  }
  if (c < 0xF0) {
    if (end - p < 3) return -1;
    if (!cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;                  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;                  // surrogate
    if (c == 0xEF && p[1] == 0xBF && p[2] > 0xBD) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c < 0xF5) {
    if (end - p < 4) return -1;
    if (!cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Whether [p, end), shorter than the sequence its lead byte announces, can begin a character
// utf8_char accepts.
inline bool utf8_prefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0xC2 || c >= 0xF5) return false;
  if (end - p < 2) return true;
  const unsigned char d = p[1];
  if ((d & 0xC0) != 0x80) return false;
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d > 0x8F))
    return false;
  return end - p < 3 || (p[2] & 0xC0) == 0x80;
}

inline bool xml_char(std::uint32_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
         (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

inline int put_utf8(char* out, std::uint32_t v) {
  if (v < 0x80) {
    out[0] = static_cast<char>(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = static_cast<char>(0xC0 | (v >> 6));
    out[1] = static_cast<char>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (v >> 12));
    out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (v >> 18));
  out[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (v & 0x3F));
  return 4;
}

// Longest reference the scanner reads itself ("&#x10FFFF;" is ten bytes); longer ones, such as
// character references with many leading zeros, go to expat.
inline constexpr std::ptrdiff_t MAX_REFERENCE = 12;

// Whether [p, end), a reference without its ';', can begin one that reference() accepts.
inline bool reference_prefix(const char* p, const char* end) {
  const char* b = p + 1;
  if (b == end) return true;
  if (*b == '#') {
    ++b;
    if (b == end) return true;
    const bool hex = *b == 'x';
    if (hex) ++b;
    for (; b < end; ++b) {
      const char c = *b;
      const bool digit =
          (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!digit) return false;
    }
    return true;
  }
  static const char* const names[] = {"amp", "lt", "gt", "quot", "apos"};
  const std::size_t n = static_cast<std::size_t>(end - b);
  for (const char* name : names)
    if (n <= std::strlen(name) && std::memcmp(b, name, n) == 0) return true;
  return false;
}

// Decodes the reference that starts at p ('&') and ends at semi (';') into out; returns the byte
// count, or 0 when it is not one of the five entities or a character reference to an XML character.
inline int reference(const char* p, const char* semi, char* out) {
  const char* b = p + 1;
  const std::ptrdiff_t n = semi - b;
  if (n >= 2 && b[0] == '#') {
    std::uint32_t v = 0;
    const char* d = b + 1;
    if (*d == 'x') {
      ++d;
      if (d == semi) return 0;
      for (; d < semi; ++d) {
        const char c = *d;
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
          digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
          digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
          digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
          return 0;
        v = v * 16 + digit;
        if (v > 0x10FFFF) return 0;
      }
    } else {
      for (; d < semi; ++d) {
        const char c = *d;
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 0x10FFFF) return 0;
      }
    }
    if (!xml_char(v)) return 0;
    return put_utf8(out, v);
  }
  auto named = [&](const char* name, char c) {
    if (static_cast<std::size_t>(n) != std::strlen(name) ||
        std::memcmp(b, name, static_cast<std::size_t>(n)) != 0)
      return false;
    out[0] = c;
    return true;
  };
  if (named("amp", '&') || named("lt", '<') || named("gt", '>') || named("quot", '"') ||
      named("apos", '\''))
    return 1;
  return 0;
}

}  // namespace detail

// Drives `Handler` (start(local_name, attributes), end(local_name), text(data, length)) over one
// part read from a stream with `std::size_t read(char*, std::size_t)` (0 at its end). Names given
// to the handler are local names (the part after the last ':'); attribute names are as written.
template <typename Handler>
class Scanner {
 public:
  explicit Scanner(Handler& handler) : handler_(handler) {}

  // Reads and scans the next piece of the part; false once the part is complete. Throws Declined,
  // and whatever the handler throws.
  template <typename Stream>
  bool feed(Stream& stream) {
    if (suspended_) {
      suspended_ = false;
    } else if (!eof_) {
      read_more(stream);
    }
    scan();
    if (suspended_) return true;
    if (!eof_) return true;
    // The whole part is read: it must have been consumed up to its end, with its root closed.
    if (begin_ != end_ || !open_.empty() || !root_closed_) throw Declined{};
    return false;
  }

  // Called from a handler: scanning pauses after the current event until the next feed.
  void suspend() { suspended_ = true; }

 private:
  static constexpr std::size_t CHUNK = 64 * 1024;

  template <typename Stream>
  void read_more(Stream& stream) {
    if (begin_ != 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // A token longer than the buffer doubles what is read next, so that a long one costs linear
    // time. The stream never yields more than the member's declared size.
    std::size_t want = stalled_ ? std::max(CHUNK, end_) : CHUNK;
    const std::uint64_t left =
        stream.member().size > delivered_ ? stream.member().size - delivered_ : 0;
    if (left < want) want = static_cast<std::size_t>(std::max<std::uint64_t>(left, 1));
    if (capacity_ < end_ + want + 1) {
      const std::size_t capacity = std::max(end_ + want + 1, capacity_ * 2);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (end_ != 0) std::memcpy(grown.get(), buffer_.get(), end_);
      buffer_ = std::move(grown);
      capacity_ = capacity;
    }
    const std::size_t n = stream.read(buffer_.get() + end_, want);
    end_ += n;
    delivered_ += n;
    buffer_[end_] = '\0';  // sentinel: NUL is no XML character, so scanning loops stop on it
    if (n == 0) eof_ = true;
  }

  char* at(std::size_t offset) { return buffer_.get() + offset; }

  // Scans complete tokens from begin_; stops at an incomplete one (more input needed), at the end
  // of the input, or when the handler suspends.
  void scan() {
    const std::size_t start = begin_;
    if (!prolog_done_ && !prolog()) {
      stalled_ = true;
      return;
    }
    while (begin_ < end_ && !suspended_) {
      const bool complete = buffer_[begin_] == '<' ? markup() : text();
      if (!complete) break;
    }
    stalled_ = begin_ == start;
    if (eof_ && begin_ != end_ && !suspended_) throw Declined{};
  }

  bool need_more() const {
    if (eof_) throw Declined{};
    return false;
  }

  // An optional byte-order mark and XML declaration; only version 1.0 in UTF-8 is read here.
  bool prolog() {
    const char* p = at(begin_);
    const char* e = at(end_);
    if (begin_ == 0 && e - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF &&
        static_cast<unsigned char>(p[1]) == 0xBB && static_cast<unsigned char>(p[2]) == 0xBF) {
      p += 3;
    } else if (begin_ == 0 && e - p < 3 && !eof_) {
      return false;
    }
    if (e - p < 6 && !eof_) return false;
    if (e - p >= 6 && std::memcmp(p, "<?xml", 5) == 0 &&
        detail::is(static_cast<unsigned char>(p[5]), detail::SPACE)) {
      const char* close = find(p + 5, e, "?>");
      if (close == nullptr) return need_more();
      declaration(p + 5, close);
      p = close + 2;
    }
    begin_ = static_cast<std::size_t>(p - buffer_.get());
    prolog_done_ = true;
    return true;
  }

  static const char* find(const char* from, const char* end, const char* what) {
    const std::size_t n = std::strlen(what);
    while (from < end) {
      const void* hit = std::memchr(from, what[0], static_cast<std::size_t>(end - from));
      if (hit == nullptr) return nullptr;
      const char* h = static_cast<const char*>(hit);
      if (static_cast<std::size_t>(end - h) < n) return nullptr;
      if (std::memcmp(h, what, n) == 0) return h;
      from = h + 1;
    }
    return nullptr;
  }

  static const char* skip_space(const char* p, const char* e) {
    while (p < e && detail::is(static_cast<unsigned char>(*p), detail::SPACE)) ++p;
    return p;
  }

  // version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"], in that order.
  void declaration(const char* p, const char* e) {
    auto pseudo = [&](const char* name, std::string& value) {
      const char* q = skip_space(p, e);
      if (q == p) return false;
      const std::size_t n = std::strlen(name);
      if (static_cast<std::size_t>(e - q) < n || std::memcmp(q, name, n) != 0) return false;
      q = skip_space(q + n, e);
      if (q == e || *q != '=') throw Declined{};
      q = skip_space(q + 1, e);
      if (q == e || (*q != '"' && *q != '\'')) throw Declined{};
      const char quote = *q++;
      const char* close =
          static_cast<const char*>(std::memchr(q, quote, static_cast<std::size_t>(e - q)));
      if (close == nullptr) throw Declined{};
      value.assign(q, close);
      p = close + 1;
      return true;
    };
    std::string value;
    if (!pseudo("version", value) || value != "1.0") throw Declined{};
    if (pseudo("encoding", value)) {
      if (value.size() != 5) throw Declined{};
      for (std::size_t i = 0; i < 5; ++i) {
        const char c =
            value[i] >= 'a' && value[i] <= 'z' ? static_cast<char>(value[i] - 32) : value[i];
        if (c != "UTF-8"[i]) throw Declined{};
      }
    }
    if (pseudo("standalone", value) && value != "yes" && value != "no") throw Declined{};
    if (skip_space(p, e) != e) throw Declined{};
  }

  // Character data from begin_ up to the next '<', given to the handler in pieces.
  bool text() {
    char* const base = buffer_.get();
    const char* p = base + begin_;
    const char* const e = base + end_;
    if (open_.empty()) {
      // Outside the root element only white space may stand between the markup.
      while (detail::is(static_cast<unsigned char>(*p), detail::SPACE)) ++p;
      begin_ = static_cast<std::size_t>(p - base);
      if (p == e) return true;
      if (*p != '<') throw Declined{};
      return true;
    }
    const char* run = p;
    auto flush = [&](const char* to) {
      if (to > run) handler_.text(run, static_cast<int>(to - run));
    };
    for (;;) {
      while (detail::is(static_cast<unsigned char>(*p), detail::TEXT)) ++p;
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '<') {
        flush(p);
        begin_ = static_cast<std::size_t>(p - base);
        return true;
      }
      if (p == e) {
        flush(p);
        begin_ = static_cast<std::size_t>(p - base);
        return true;  // the rest of the text comes with the next piece
      }
      if (c == '&') {
        const std::ptrdiff_t room = std::min<std::ptrdiff_t>(e - p, detail::MAX_REFERENCE);
        const char* semi =
            static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(room)));
        if (semi == nullptr) {
          if (room == detail::MAX_REFERENCE || !detail::reference_prefix(p, e)) throw Declined{};
          flush(p);
          begin_ = static_cast<std::size_t>(p - base);
          return need_more();
        }
        char decoded[4];
        const int n = detail::reference(p, semi, decoded);
        if (n == 0) throw Declined{};
        flush(p);
        handler_.text(decoded, n);
        p = semi + 1;
        run = p;
      } else if (c == '\r') {
        if (e - p < 2) {
          flush(p);
          begin_ = static_cast<std::size_t>(p - base);
          return need_more();
        }
        flush(p);
        handler_.text("\n", 1);
        p += p[1] == '\n' ? 2 : 1;
        run = p;
      } else if (c == ']') {
        if (e - p < 3) {
          flush(p);
          begin_ = static_cast<std::size_t>(p - base);
          return need_more();
        }
        if (p[1] == ']' && p[2] == '>') throw Declined{};
        ++p;
      } else if (c >= 0x80) {
        const int n = detail::utf8_char(reinterpret_cast<const unsigned char*>(p),
                                        reinterpret_cast<const unsigned char*>(e));
        if (n == 0) throw Declined{};
        if (n < 0) {
          if (!detail::utf8_prefix(reinterpret_cast<const unsigned char*>(p),
                                   reinterpret_cast<const unsigned char*>(e)))
            throw Declined{};
          flush(p);
          begin_ = static_cast<std::size_t>(p - base);
          return need_more();
        }
        p += n;
      } else {
        throw Declined{};  // a control character, or a NUL inside the data
      }
    }
  }

  // Checks characters of comment, processing-instruction or CDATA content; with `partial`, the
  // content goes on past e, so a character cut at e only has to begin well.
  static void check_chars(const char* p, const char* e, bool partial = false) {
    while (p < e) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c < 0x80) {
        ++p;
      } else if (c == '\t' || c == '\n' || c == '\r') {
        ++p;
      } else if (c >= 0x80) {
        const int n = detail::utf8_char(reinterpret_cast<const unsigned char*>(p),
                                        reinterpret_cast<const unsigned char*>(e));
        if (n < 0 && partial &&
            detail::utf8_prefix(reinterpret_cast<const unsigned char*>(p),
                                reinterpret_cast<const unsigned char*>(e)))
          return;
        if (n <= 0) throw Declined{};
        p += n;
      } else {
        throw Declined{};
      }
    }
  }

  // Checks an attribute value; with `partial`, the value goes on past e.
  static bool check_value(const char* v, const char* e, bool partial) {
    bool plain = true;
    for (const char* k = v; k < e;) {
      const unsigned char c = static_cast<unsigned char>(*k);
      if (detail::is(c, detail::VALUE) || c == '"' || c == '\'') {
        ++k;
      } else if (c == '&') {
        plain = false;
        const std::ptrdiff_t room = std::min<std::ptrdiff_t>(e - k, detail::MAX_REFERENCE);
        const char* semi =
            static_cast<const char*>(std::memchr(k, ';', static_cast<std::size_t>(room)));
        if (semi == nullptr) {
          if (partial && room < detail::MAX_REFERENCE && detail::reference_prefix(k, e))
            return plain;
          throw Declined{};
        }
        char decoded[4];
        if (detail::reference(k, semi, decoded) == 0) throw Declined{};
        k = semi + 1;
      } else if (c == '\t' || c == '\n' || c == '\r') {
        plain = false;
        ++k;
      } else if (c >= 0x80) {
        const int n = detail::utf8_char(reinterpret_cast<const unsigned char*>(k),
                                        reinterpret_cast<const unsigned char*>(e));
        if (n < 0 && partial &&
            detail::utf8_prefix(reinterpret_cast<const unsigned char*>(k),
                                reinterpret_cast<const unsigned char*>(e)))
          return plain;
        if (n <= 0) throw Declined{};
        k += n;
      } else {
        throw Declined{};  // '<' or a control character
      }
    }
    return plain;
  }

  // Reads an ASCII name at p; returns its end, or p when none starts there. A byte outside ASCII
  // that could continue a name is declined.
  static const char* name_end(const char* p, const char*& local) {
    local = p;
    if (!detail::is(static_cast<unsigned char>(*p), detail::NAME_START)) {
      if (static_cast<unsigned char>(*p) >= 0x80) throw Declined{};
      return p;
    }
    const char* q = p;
    while (detail::is(static_cast<unsigned char>(*q), detail::NAME)) {
      if (*q == ':') local = q + 1;
      ++q;
    }
    if (static_cast<unsigned char>(*q) >= 0x80) throw Declined{};
    return q;
  }

  bool markup() {
    char* const base = buffer_.get();
    char* p = base + begin_;
    char* const e = base + end_;
    if (e - p < 2) return need_more();
    // After the root element only comments and processing instructions may follow. Expat refuses
    // a tag there as soon as it begins, within the same piece, so the scanner must not wait for
    // the rest of the tag (and hand out the piece's rows) before leaving the part to expat.
    if (root_closed_ && open_.empty() && p[1] != '?' && p[1] != '!') throw Declined{};
    if (p[1] == '/') return end_tag(p, e);
    if (p[1] == '?') return instruction(p, e);
    if (p[1] == '!') return declaration_or_section(p, e);
    return start_tag(p, e);
  }

  bool end_tag(char* p, char* e) {
    char* gt = static_cast<char*>(std::memchr(p + 2, '>', static_cast<std::size_t>(e - p - 2)));
    const char* local = nullptr;
    char* name = p + 2;
    if (gt == nullptr) {
      // Only a name and white space may have begun.
      const char* ne = name_end(name, local);
      if (ne == name && name != e) throw Declined{};
      if (skip_space(ne, e) != e) throw Declined{};
      return need_more();
    }
    char* ne = const_cast<char*>(name_end(name, local));
    if (ne == name || skip_space(ne, gt) != gt || open_.empty()) throw Declined{};
    const std::size_t n = static_cast<std::size_t>(ne - name);
    const std::uint32_t top = open_.back();
    if (names_.size() - top != n || std::memcmp(names_.data() + top, name, n) != 0)
      throw Declined{};
    names_.resize(top);
    open_.pop_back();
    *ne = '\0';
    begin_ = static_cast<std::size_t>(gt + 1 - base());
    if (open_.empty()) root_closed_ = true;
    handler_.end(local);
    return true;
  }

  char* base() { return buffer_.get(); }

  bool instruction(char* p, char* e) {
    char* close = const_cast<char*>(find(p + 2, e, "?>"));
    const char* local = nullptr;
    const char* target = p + 2;
    const char* te = name_end(target, local);
    if (local != target) throw Declined{};  // a prefixed target is left to expat
    if (close == nullptr) {
      if (te == target && target != e) throw Declined{};
      if (te != e) {
        if (!detail::is(static_cast<unsigned char>(*te), detail::SPACE)) throw Declined{};
        if (te - target == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l')
          throw Declined{};
        check_chars(te, e, true);
      }
      return need_more();
    }
    if (te == target) throw Declined{};
    // "xml" in any letter case is reserved: a declaration here is out of place.
    if (te - target == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l')
      throw Declined{};
    if (te != close) {
      if (!detail::is(static_cast<unsigned char>(*te), detail::SPACE)) throw Declined{};
      check_chars(te, close);
    }
    begin_ = static_cast<std::size_t>(close + 2 - base());
    return true;
  }

  bool declaration_or_section(char* p, char* e) {
    if (e - p < 4) {
      if (std::memcmp(p, "<!--", static_cast<std::size_t>(e - p)) != 0 &&
          std::memcmp(p, "<![CDATA[", static_cast<std::size_t>(e - p)) != 0)
        throw Declined{};
      return need_more();
    }
    if (p[2] == '-') {
      if (p[3] != '-') throw Declined{};
      // The first "--" after the opening must be the closing "-->".
      const char* dashes = find(p + 4, e, "--");
      if (dashes == nullptr || e - dashes < 3) {
        check_chars(p + 4, dashes != nullptr ? dashes : e, true);
        return need_more();
      }
      if (dashes[2] != '>') throw Declined{};
      check_chars(p + 4, dashes);
      begin_ = static_cast<std::size_t>(dashes + 3 - base());
      return true;
    }
    if (std::memcmp(p, "<![CDATA[", std::min<std::size_t>(9, static_cast<std::size_t>(e - p))) !=
            0 ||
        open_.empty())
      throw Declined{};
    if (e - p < 9) return need_more();
    const char* close = find(p + 9, e, "]]>");
    if (close == nullptr) {
      check_chars(p + 9, e, true);
      return need_more();
    }
    const char* q = p + 9;
    check_chars(q, close);
    begin_ = static_cast<std::size_t>(close + 3 - base());
    // Line ends are normalised inside sections too.
    const char* run = q;
    while (true) {
      const char* cr =
          static_cast<const char*>(std::memchr(run, '\r', static_cast<std::size_t>(close - run)));
      if (cr == nullptr) break;
      if (cr > run) handler_.text(run, static_cast<int>(cr - run));
      handler_.text("\n", 1);
      run = cr + 1 < close && cr[1] == '\n' ? cr + 2 : cr + 1;
    }
    if (close > run) handler_.text(run, static_cast<int>(close - run));
    return true;
  }

  struct Attribute {
    char* name;
    char* name_end;
    char* value;
    char* value_end;  // the closing quote
    bool plain;       // no reference and no white space to normalise
  };

  bool start_tag(char* p, char* e) {
    const char* local = nullptr;
    char* name = p + 1;
    char* ne = const_cast<char*>(name_end(name, local));
    if (ne == name) throw Declined{};
    attributes_.clear();
    char* q = ne;
    bool empty = false;
    for (;;) {
      if (q >= e) return need_more();
      char* s = const_cast<char*>(skip_space(q, e));
      if (s >= e) return need_more();
      if (*s == '>') {
        q = s + 1;
        break;
      }
      if (*s == '/') {
        if (e - s < 2) return need_more();
        if (s[1] != '>') throw Declined{};
        empty = true;
        q = s + 2;
        break;
      }
      if (s == q) throw Declined{};  // attributes are separated by white space
      const char* attr_local = nullptr;
      char* an = s;
      char* ane = const_cast<char*>(name_end(an, attr_local));
      if (ane == an) throw Declined{};
      char* eq = const_cast<char*>(skip_space(ane, e));
      if (eq >= e) return need_more();
      if (*eq != '=') throw Declined{};
      char* quote = const_cast<char*>(skip_space(eq + 1, e));
      if (quote >= e) return need_more();
      if (*quote != '"' && *quote != '\'') throw Declined{};
      char* v = quote + 1;
      char* close = static_cast<char*>(std::memchr(v, *quote, static_cast<std::size_t>(e - v)));
      if (close == nullptr) {
        check_value(v, e, true);
        return need_more();
      }
      const bool plain = check_value(v, close, false);
      const std::size_t an_len = static_cast<std::size_t>(ane - an);
      for (const Attribute& a : attributes_)
        if (static_cast<std::size_t>(a.name_end - a.name) == an_len &&
            std::memcmp(a.name, an, an_len) == 0)
          throw Declined{};  // repeated attribute
      if (attributes_.size() == 64) throw Declined{};
      attributes_.push_back({an, ane, v, close, plain});
      q = close + 1;
    }
    // The tag is complete and well-formed: terminate its strings in place and decode the values.
    pointers_.clear();
    for (Attribute& a : attributes_) {
      *a.name_end = '\0';
      if (!a.plain) a.value_end = normalise(a.value, a.value_end);
      *a.value_end = '\0';
      pointers_.push_back(a.name);
      pointers_.push_back(a.value);
    }
    pointers_.push_back(nullptr);
    const std::size_t name_len = static_cast<std::size_t>(ne - name);
    *ne = '\0';
    begin_ = static_cast<std::size_t>(q - base());
    if (empty) {
      if (open_.empty()) root_closed_ = true;
      handler_.start(local, pointers_.data());
      handler_.end(local);
    } else {
      open_.push_back(static_cast<std::uint32_t>(names_.size()));
      names_.append(name, name_len);
      handler_.start(local, pointers_.data());
    }
    return true;
  }

  // Decodes references and turns TAB, LF, CR and CR LF into one space each, in place; returns the
  // new end.
  static char* normalise(char* v, char* end) {
    char* out = v;
    for (char* k = v; k < end;) {
      const char c = *k;
      if (c == '&') {
        const std::ptrdiff_t room = std::min<std::ptrdiff_t>(end - k, detail::MAX_REFERENCE);
        char* semi = static_cast<char*>(std::memchr(k, ';', static_cast<std::size_t>(room)));
        if (semi == nullptr) throw Declined{};
        char decoded[4];
        const int n = detail::reference(k, semi, decoded);
        if (n == 0) throw Declined{};
        std::memcpy(out, decoded, static_cast<std::size_t>(n));
        out += n;
        k = semi + 1;
      } else if (c == '\r') {
        *out++ = ' ';
        k += k + 1 < end && k[1] == '\n' ? 2 : 1;
      } else if (c == '\t' || c == '\n') {
        *out++ = ' ';
        ++k;
      } else {
        *out++ = c;
        ++k;
      }
    }
    return out;
  }

  Handler& handler_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
  std::uint64_t delivered_ = 0;
  bool eof_ = false, suspended_ = false, stalled_ = false;
  bool prolog_done_ = false, root_closed_ = false;
  std::string names_;                // names of the open elements, one after another
  std::vector<std::uint32_t> open_;  // where each open element's name starts in names_
  std::vector<Attribute> attributes_;
  std::vector<const char*> pointers_;
};

}  // namespace corvalen::xml
