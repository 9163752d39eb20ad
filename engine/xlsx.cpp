// Streaming XLSX reader: expat over members inflated chunk by chunk, shared strings kept in one
// arena, cells decoded straight from the worksheet's events into reused row buffers.
#include "engine/xlsx.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_map>

#include "core/errors.h"
#include "core/text.h"
#include "engine/sheet_scanner.h"

namespace corvalen {
namespace {

// Reads the rows of one XLSX worksheet as a stream, decoding cells into numbers, dates, clock
// texts and strings. The XlsxWorkbook constructor follows relationships to the workbook part and
// lists the sheets; open() then loads shared strings and cell formats, which must be in place
// before a cell is decoded. XlsxWorksheet::next() feeds the part chunk by chunk, so that start,
// text and end events fill pooled row buffers, and hands those out in row order. When the
// worksheet scanner declines a part, expat reads it again from the start and rows already handed
// out are skipped.
constexpr std::size_t CHUNK = 64 * 1024;
// Both limits are inclusive, so the last cell a reference may name is XFD1048576: XFD is 24*676 +
// 6*26 + 4 = 16384.
constexpr std::size_t MAX_SHEET_ROWS = 1048576;
constexpr std::size_t MAX_SHEET_COLUMNS = 16384;

// ---------- XML plumbing ----------

// Local part of a possibly prefixed name ("x:row" -> "row").
inline const char* local_name(const char* name) {
  const char* local = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == ':') local = p + 1;
  return local;
}

// Equality of NUL-terminated names without measuring them first.
inline bool is(const char* a, const char* b) {
  // Stops at the first difference. The terminator of a differs from a character of b, so a shorter
  // a is not read past its end.
  while (*b != '\0')
    if (*a++ != *b++) return false;
  return *a == '\0';
}

// Looks an attribute up by its local part, so "id" finds r:id whatever prefix the file binds. atts
// holds name and value pointers in turn, ended by a null; the first match wins, and an absent
// attribute gives null, which is distinct from an empty value.
inline const char* attribute(const char** atts, const char* local) {
  for (const char** a = atts; *a != nullptr; a += 2)
    if (is(local_name(a[0]), local)) return a[1];
  return nullptr;
}

// Receives the events of one part. XmlParser passes element names without their prefix but
// attribute names as written, so handlers look those up through attribute(). The text of one
// element may arrive in several calls and has to be appended.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(const char* name, const char** atts) = 0;
  virtual void end(const char* name) = 0;
  virtual void text(const char* s, int len) = 0;
};

// One expat parser feeding a handler. Document type declarations (and so every entity
// declaration) are refused; exceptions thrown by the handler stop the parser and are rethrown.
class XmlParser {
 public:
  XmlParser(XmlHandler& handler, std::string part) : handler_(handler), part_(std::move(part)) {
    parser_ = XML_ParserCreate(nullptr);  // the part's own declaration decides
    if (parser_ == nullptr) throw Error("Cannot create an XML parser");
    // The callbacks get this address back as user data, so the object must stay where it was
    // built.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlParser::on_start, &XmlParser::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlParser::on_text);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::on_doctype);
    XML_SetEntityDeclHandler(parser_, &XmlParser::on_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~XmlParser() { XML_ParserFree(parser_); }
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Feeds the next piece of the member; returns false once the member is complete.
  bool feed(zip::MemberStream& stream) {
    XML_Status status;
    // After a pause, the rest of the previous buffer is still inside expat; it has to be resumed
    // before new bytes can be handed over.
    if (suspended_) {
      suspended_ = false;
      status = XML_ResumeParser(parser_);
    } else {
      // The stream never yields more than the member's declared size: a small part gets a small
      // buffer, and the pieces are the same as with whole chunks.
      const std::uint64_t left =
          stream.member().size > delivered_ ? stream.member().size - delivered_ : 0;
      // At least one byte is asked for even when the declared size has been delivered, because
      // only an empty read sets last_. With filled reads, a member of 70000 bytes comes as 65536,
      // 4464 and then 0 bytes.
      const std::size_t want =
          left < CHUNK ? static_cast<std::size_t>(std::max<std::uint64_t>(left, 1)) : CHUNK;
      void* buffer = XML_GetBuffer(parser_, static_cast<int>(want));
      if (buffer == nullptr) throw Error("Out of memory while reading " + part_);
      std::size_t n = stream.read(static_cast<char*>(buffer), want);
      delivered_ += n;
      last_ = n == 0;
      // The empty final piece tells expat that the document ends here, which is when unclosed
      // elements are reported.
      status = XML_ParseBuffer(parser_, static_cast<int>(n), last_ ? 1 : 0);
    }
    if (status == XML_STATUS_ERROR) {
      // A handler's exception shows up here as an aborted parse. It is rethrown first, so the
      // caller gets the handler's message and not expat's generic one.
      if (error_) std::rethrow_exception(error_);
      throw Error("Malformed XML in " + part_ + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                  std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": " +
                  XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    // A pause counts as more to come even when last_ is set, as events of the current buffer may
    // still be waiting.
    if (status == XML_STATUS_SUSPENDED) {
      suspended_ = true;
      return true;
    }
    return !last_;
  }

  // Called from a handler: parsing pauses after the current event until the next feed.
  void suspend() { XML_StopParser(parser_, XML_TRUE); }

 private:
  // Runs one callback. An exception must not unwind through expat's C frames, so it is stored and
  // the parse is stopped for good. Expat may still deliver an event after that, and the test of
  // error_ drops it.
  template <typename F>
  void guarded(F&& f) {
    if (error_) return;
    try {
      f();
    } catch (...) {
      error_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }
  static void on_start(void* self, const char* name, const char** atts) {
    auto* p = static_cast<XmlParser*>(self);
    p->guarded([&] { p->handler_.start(local_name(name), atts); });
  }
  static void on_end(void* self, const char* name) {
    auto* p = static_cast<XmlParser*>(self);
    p->guarded([&] { p->handler_.end(local_name(name)); });
  }
  static void on_text(void* self, const char* s, int len) {
    auto* p = static_cast<XmlParser*>(self);
    p->guarded([&] { p->handler_.text(s, len); });
  }
  static void on_doctype(void* self, const char*, const char*, const char*, int) {
    auto* p = static_cast<XmlParser*>(self);
    p->guarded([&] { throw Error("Document type declarations are not allowed in " + p->part_); });
  }
  static void on_entity(void* self, const char*, int, const char*, int, const char*, const char*,
                        const char*, const char*) {
    auto* p = static_cast<XmlParser*>(self);
    p->guarded([&] { throw Error("Entity declarations are not allowed in " + p->part_); });
  }

  XML_Parser parser_ = nullptr;
  XmlHandler& handler_;
  std::string part_;
  std::exception_ptr error_;
  bool suspended_ = false;
  bool last_ = false;
  std::uint64_t delivered_ = 0;
};

// Runs a whole part through the handler in one go; the result is whatever the handler collected. A
// part missing from the archive is an error, so callers look optional parts up first.
void parse_member(const zip::Reader& archive, const std::string& part, XmlHandler& handler) {
  const zip::Member* member = archive.find(part);
  if (member == nullptr) throw Error("Workbook part missing: " + part);
  zip::MemberStream stream = archive.open(*member);
  XmlParser parser(handler, part);
  while (parser.feed(stream)) {
  }
}

// ---------- part names ----------

std::string directory_of(const std::string& part) {
  // The slash is kept so that a target can be appended directly: "xl/workbook.xml" gives "xl/",
  // and a part at the root gives "".
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The relationships of a part lie beside it in a _rels folder: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels".
std::string rels_of(const std::string& part) {
  std::size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Resolves a relationship target against its source part's folder ("." and ".." collapsed).
std::string resolve(const std::string& base_dir, std::string_view target) {
  // A target with a leading slash counts from the package root and ignores base_dir. Otherwise
  // "xl/" and "../custom/a.xml" join to "xl/../custom/a.xml", whose segments collapse to
  // "custom/a.xml".
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1))
                                                           : base_dir + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(start, slash - start);
    // A ".." above the root is dropped, so the result holds no ".." segment whatever the target
    // says.
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct Relationship {
  std::string id, type, target;
};

// Collects relationships in document order. Entries lacking an id, type or target are passed over;
// a sheet that refers to one is reported later by the XlsxWorkbook constructor.
class RelsHandler : public XmlHandler {
 public:
  std::vector<Relationship> rels;
  void start(const char* name, const char** atts) override {
    if (!is(name, "Relationship")) return;
    const char* mode = attribute(atts, "TargetMode");
    if (mode != nullptr && std::string_view(mode) == "External")
      return;  // external links are never followed
    const char* id = attribute(atts, "Id");
    const char* type = attribute(atts, "Type");
    const char* target = attribute(atts, "Target");
    if (id == nullptr || type == nullptr || target == nullptr) return;
    rels.push_back({id, type, target});
  }
  void end(const char*) override {}
  void text(const char*, int) override {}
};

// With required unset, a missing part reads as an empty list, which lets the workbook constructor
// keep its default part name.
std::vector<Relationship> read_rels(const zip::Reader& archive, const std::string& part,
                                    bool required) {
  RelsHandler handler;
  if (archive.find(part) == nullptr) {
    if (required) throw Error("Workbook part missing: " + part);
    return {};
  }
  parse_member(archive, part, handler);
  return handler.rels;
}

// Collects the sheet list and the two switches that decide which day a date serial counts from.
// Both switches stay false when their attributes are absent, which selects the 1900 system with
// its phantom day. saw_workbook tells a part of another kind from a workbook without sheets.
class WorkbookHandler : public XmlHandler {
 public:
  struct Entry {
    std::string name, rel_id;
  };
  std::vector<Entry> sheets;
  bool date1904 = false;
  bool no_phantom = false;
  bool saw_workbook = false;
  void start(const char* name, const char** atts) override {
    if (is(name, "workbook")) {
      saw_workbook = true;
    } else if (is(name, "workbookPr")) {
      const char* v = attribute(atts, "date1904");
      if (v != nullptr) date1904 = std::string_view(v) == "1" || std::string_view(v) == "true";
      // Without date compatibility the 1900 system counts from 1899-12-30 throughout, with no
      // phantom 29 February 1900 (LibreOffice writes this).
      const char* c = attribute(atts, "dateCompatibility");
      if (c != nullptr) no_phantom = std::string_view(c) == "0" || std::string_view(c) == "false";
    } else if (is(name, "sheet")) {
      const char* n = attribute(atts, "name");
      const char* id = attribute(atts, "id");
      if (n == nullptr || id == nullptr)
        throw Error("Workbook sheet entry without a name or relationship");
      sheets.push_back({n, id});
    }
  }
  void end(const char*) override {}
  void text(const char*, int) override {}
};

// OOXML strings escape characters as _xHHHH_ (UTF-16 code units); "_x005F_" stands for "_".
void unescape_ooxml(std::string& s, std::size_t from) {
  if (s.find("_x", from) == std::string::npos) return;
  // Reads one whole escape of seven characters at a given offset; "_x000D_" gives 0x000D. The
  // length test comes first, so probing beyond the end of s simply fails, and out is set only on
  // success.
  auto hex4 = [&](std::size_t at, unsigned& out) {
    if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return false;
    unsigned v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      char c = s[k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    out = v;
    return true;
  };
  std::string out = s.substr(0, from);
  std::size_t i = from;
  while (i < s.size()) {
    unsigned unit = 0;
    if (s[i] == '_' && hex4(i, unit)) {
      // A high surrogate is usable only with an escaped low one right behind it: _xD83D__xDE00_
      // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and all 14 characters are consumed. A lone
      // half has no UTF-8 form and stays as literal text.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        if (hex4(i + 7, low) && low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out,
                      static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
          i += 14;
          continue;
        }
      } else if (unit < 0xDC00 || unit > 0xDFFF) {
        append_utf8(out, static_cast<char32_t>(unit));
        // Decoded output is not scanned again. In _x005F_x000D_ the first seven characters become
        // "_" and the rest, x000D_, is copied, which yields the literal text _x000D_.
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  s.swap(out);
}

// Shared strings: one arena, rich-text runs joined, phonetic runs left out.
class SharedStringsHandler : public XmlHandler {
 public:
  std::string arena;
  // Offset and length in arena for each si element. A cell's shared string index is a position in
  // this list, so an empty string needs its entry too.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  void start(const char* name, const char**) override {
    if (is(name, "si")) {
      in_si_ = true;
      start_ = arena.size();
    } else if (is(name, "rPh")) {
      in_rph_ = true;
    } else if (is(name, "t") && in_si_ && !in_rph_) {
      capture_ = true;
    }
  }
  void end(const char* name) override {
    if (is(name, "t")) {
      capture_ = false;
    } else if (is(name, "rPh")) {
      in_rph_ = false;
    } else if (is(name, "si")) {
      in_si_ = false;
      // Escapes are decoded at the end of the string, because expat may cut the text anywhere,
      // even inside an escape. The string is the last thing in the arena, so it can be cut off at
      // start_ and written again.
      std::string piece = arena.substr(start_);
      unescape_ooxml(piece, 0);
      arena.resize(start_);
      arena += piece;
      spans.emplace_back(start_, arena.size() - start_);
    }
  }
  void text(const char* s, int len) override {
    if (capture_) arena.append(s, static_cast<std::size_t>(len));
  }

 private:
  bool in_si_ = false, in_rph_ = false, capture_ = false;
  std::size_t start_ = 0;
};

// Collects what leads from a cell to its number format: custom format codes by id, and the format
// id of each cellXfs entry. A cell's s attribute is an index into those entries, so each xf has to
// add one element, with 0 when it names no format.
class StylesHandler : public XmlHandler {
 public:
  std::unordered_map<int, std::string> custom;
  std::vector<int> xf_format_ids;
  void start(const char* name, const char** atts) override {
    if (is(name, "numFmt")) {
      const char* id = attribute(atts, "numFmtId");
      const char* code = attribute(atts, "formatCode");
      if (id != nullptr && code != nullptr) custom[std::atoi(id)] = code;
    } else if (is(name, "cellXfs")) {
      // Elements named xf also occur in cellStyleXfs, which a cell's index does not count, so only
      // those inside cellXfs are taken.
      in_cell_xfs_ = true;
    } else if (is(name, "xf") && in_cell_xfs_) {
      const char* id = attribute(atts, "numFmtId");
      xf_format_ids.push_back(id != nullptr ? std::atoi(id) : 0);
    }
  }
  void end(const char* name) override {
    if (is(name, "cellXfs")) in_cell_xfs_ = false;
  }
  void text(const char*, int) override {}

 private:
  bool in_cell_xfs_ = false;
};

// ---------- dates ----------

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0. A day the month
  // lacks is not refused but runs on into the next month, and parse_iso relies on that.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void civil_from_days(long z, int& y, int& m, int& d) {
  // Undoes the shift above. mp numbers the months from March as 0, so 10 and 11 are January and
  // February and belong to the next calendar year, which the last line adds.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long yy = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// ---------- cell references ----------

// Parses "B12" into a 0-based column and a row; false when it is not a plain reference.
bool parse_reference(std::string_view ref, std::size_t& column, std::size_t& row) {
  std::size_t i = 0, col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    // Letters are digits from 1 to 26 in base 26: "AB" gives 1 * 26 + 2 = 28 and so column 27. The
    // limit is tested at each letter, so a long run cannot overflow.
    col = col * 26 + static_cast<std::size_t>(ref[i] - 'A' + 1);
    if (col > MAX_SHEET_COLUMNS) return false;
    ++i;
  }
  // Letters and digits are both required, so "A" and "12" are refused, as are lower-case letters
  // and "$A$1".
  if (i == 0 || i == ref.size()) return false;
  std::size_t r = 0;
  for (std::size_t j = i; j < ref.size(); ++j) {
    if (ref[j] < '0' || ref[j] > '9') return false;
    r = r * 10 + static_cast<std::size_t>(ref[j] - '0');
    if (r > MAX_SHEET_ROWS) return false;
  }
  if (r == 0) return false;
  column = col - 1;
  row = r;
  return true;
}

std::string reference_text(std::size_t column, std::size_t row) {
  return column_letters(column) + std::to_string(row);
}

}  // namespace

// ---------- number formats ----------

NumberFormatKind builtin_format_kind(int id) {
  // Built-in ids shown as dates or times: 14-22 and 45-47 everywhere, 27-36 and 50-58 in the East
  // Asian locales; 46 ([h]:mm:ss) is elapsed time.
  if (id == 46) return NumberFormatKind::Duration;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
      (id >= 50 && id <= 58))
    return NumberFormatKind::Date;
  return NumberFormatKind::Number;
}

// Decides by the letters left once quoted text, escapes and bracketed parts are set aside:
// yyyy-mm-dd is a date, [h]:mm a duration, and 0" days" a number, because its d, y and s are
// quoted. General holds none of the five letters and stays a number.
NumberFormatKind format_code_kind(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and the letters seen so far decide.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // escaped, padding or fill character
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inner = code.substr(i + 1, close - i - 1);
      // [h] and [mm] hold nothing but h, m or s, while [Red] fails this test and is skipped. An
      // elapsed part settles the kind at once, even after other date letters.
      bool elapsed = !inner.empty();
      for (char k : inner) {
        char lower = static_cast<char>(k | 0x20);
        if (lower != 'h' && lower != 'm' && lower != 's') elapsed = false;
      }
      if (elapsed) return NumberFormatKind::Duration;
      i = close;  // colour, condition or locale
    } else {
      char lower = static_cast<char>(c | 0x20);
      if (c >= 'A' && c <= 'z' &&
          (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's'))
        date = true;
    }
  }
  return date ? NumberFormatKind::Date : NumberFormatKind::Number;
}

// ---------- shared formulas ----------

namespace {

// Sets how far a token of a formula reaches. Underscores, dots and digits belong to it, so the A1
// in Rate_A1 is not taken for a cell, and the $ signs keep $B$2 in one piece.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

// A column part "$AB" -> 0-based index; false unless letters only (1 to 3, within the sheet).
bool column_part(std::string_view s, bool& absolute, long& column) {
  absolute = !s.empty() && s[0] == '$';
  if (absolute) s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return false;
  long col = 0;
  for (char c : s) {
    // Clearing bit 0x20 makes lower-case letters upper-case and brings no other character into the
    // range A to Z.
    char u = static_cast<char>(c & ~0x20);
    if (u < 'A' || u > 'Z') return false;
    col = col * 26 + (u - 'A' + 1);
  }
  if (col > static_cast<long>(MAX_SHEET_COLUMNS)) return false;
  column = col - 1;
  return true;
}

bool row_part(std::string_view s, bool& absolute, long& row) {
  absolute = !s.empty() && s[0] == '$';
  if (absolute) s.remove_prefix(1);
  // Seven digits are enough for 1048576 and keep r from overflowing, even where long has 32 bits.
  if (s.empty() || s.size() > 7) return false;
  long r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  if (r < 1 || r > static_cast<long>(MAX_SHEET_ROWS)) return false;
  row = r;
  return true;
}

// Splits "$A$1" into its column and row parts.
bool cell_part(std::string_view s, std::string_view& col, std::string_view& row) {
  // This only splits. "$1" comes out as column "$" and row "1", and it is column_part that refuses
  // it.
  std::size_t i = s.empty() || s[0] != '$' ? 0 : 1;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
  col = s.substr(0, i);
  row = s.substr(i);
  return !col.empty() && !row.empty();
}

}  // namespace

// Rewrites a formula as if it had been filled dr rows down and dc columns to the right: relative
// parts move, parts with a $ stay. With dr 2 and dc 1, SUM($A1,B2) gives SUM($A3,C4). Text not
// recognised as a reference is copied, and a reference that would leave the sheet becomes #REF!.
std::string shift_formula(std::string_view f, long dr, long dc) {
  std::string out;
  out.reserve(f.size() + 8);
  // Appends the moved column, or returns false when it leaves the sheet. Callers have already
  // passed the part through column_part, so its result is not tested again. They build into a
  // scratch string, because a failure may come after half a reference has been written.
  auto shifted_col = [&](std::string_view part, std::string& to) {
    bool abs = false;
    long col = 0;
    column_part(part, abs, col);
    if (!abs) col += dc;
    if (col < 0 || col >= static_cast<long>(MAX_SHEET_COLUMNS)) return false;
    if (abs) to += '$';
    to += column_letters(static_cast<std::size_t>(col));
    return true;
  };
  auto shifted_row = [&](std::string_view part, std::string& to) {
    bool abs = false;
    long row = 0;
    row_part(part, abs, row);
    if (!abs) row += dr;
    if (row < 1 || row > static_cast<long>(MAX_SHEET_ROWS)) return false;
    if (abs) to += '$';
    to += std::to_string(row);
    return true;
  };
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      // String literal or quoted sheet name, doubled quote as escape.
      std::size_t j = i + 1;
      // Only an undoubled quote ends the literal, so in "a""B2" the B2 stays text. Without a
      // closing quote, the rest of the formula is copied.
      while (j < f.size()) {
        if (f[j] == c) {
          if (j + 1 < f.size() && f[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
    } else if (c == '[') {
      // Structured reference or external workbook index: copied as it stands.
      int depth = 0;
      // Brackets nest, as in Table1[[#All],[Qty]], and depth finds the one that closes the first.
      std::size_t j = i;
      for (; j < f.size(); ++j) {
        if (f[j] == '[')
          ++depth;
        else if (f[j] == ']' && --depth == 0)
          break;
      }
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
    } else if (is_name_char(c)) {
      std::size_t j = i;
      while (j < f.size() && is_name_char(f[j])) ++j;
      std::string_view token = f.substr(i, j - i);
      // The character after the token decides: LOG10( is a function and Q1! a sheet name, though
      // LOG10 and Q1 would both pass as cells.
      bool function = j < f.size() && f[j] == '(';
      bool sheet = j < f.size() && f[j] == '!';
      std::string_view col, row;
      bool abs = false;
      long value = 0;
      // Ranges of whole columns (A:C) or whole rows (2:5).
      if (!function && !sheet && j < f.size() && f[j] == ':') {
        // These are handled as a pair because a lone A or 2 is no reference: with dc 1, A:C gives
        // B:D, while the 2 in 2*B1 stays. For A1:B2 both tests below fail, and its two ends are
        // moved one by one.
        std::size_t k = j + 1;
        while (k < f.size() && is_name_char(f[k])) ++k;
        std::string_view second = f.substr(j + 1, k - j - 1);
        bool second_function = k < f.size() && f[k] == '(';
        if (!second_function && column_part(token, abs, value) && column_part(second, abs, value)) {
          std::string piece;
          if (shifted_col(token, piece) && (piece += ':', shifted_col(second, piece)))
            out += piece;
          else
            out += "#REF!";
          i = k;
          continue;
        }
        if (!second_function && row_part(token, abs, value) && row_part(second, abs, value)) {
          std::string piece;
          if (shifted_row(token, piece) && (piece += ':', shifted_row(second, piece)))
            out += piece;
          else
            out += "#REF!";
          i = k;
          continue;
        }
      }
      if (!function && !sheet && cell_part(token, col, row) && column_part(col, abs, value) &&
          row_part(row, abs, value)) {
        std::string piece;
        if (shifted_col(col, piece) && shifted_row(row, piece))
          out += piece;
        else
          out += "#REF!";
      } else {
        out.append(token);
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// ---------- workbook ----------

XlsxWorkbook::XlsxWorkbook(const zip::Reader& archive) : archive_(archive) {
  // This default holds when the package has no root relationships or none of them names an office
  // document.
  workbook_part_ = "xl/workbook.xml";
  // Relationship types are compared by their tail, because the transitional and strict forms of
  // the format use different prefixes. The first match wins.
  for (const Relationship& r : read_rels(archive, "_rels/.rels", false))
    if (ends_with(r.type, "/officeDocument")) {
      workbook_part_ = resolve("", r.target);
      break;
    }
  WorkbookHandler workbook;
  parse_member(archive, workbook_part_, workbook);
  if (!workbook.saw_workbook)
    throw Error("Invalid workbook: " + workbook_part_ + " holds no workbook");
  date1904_ = workbook.date1904;
  no_phantom_ = workbook.no_phantom;

  // These are required: without them no sheet entry could be traced to its part.
  std::vector<Relationship> rels = read_rels(archive, rels_of(workbook_part_), true);
  std::string base = directory_of(workbook_part_);
  for (const Relationship& r : rels) {
    if (ends_with(r.type, "/sharedStrings") && shared_strings_part_.empty())
      shared_strings_part_ = resolve(base, r.target);
    if (ends_with(r.type, "/styles") && styles_part_.empty())
      styles_part_ = resolve(base, r.target);
  }
  for (const auto& entry : workbook.sheets) {
    auto rel = std::find_if(rels.begin(), rels.end(),
                            [&](const Relationship& r) { return r.id == entry.rel_id; });
    if (rel == rels.end())
      throw Error("Invalid workbook: sheet " + entry.name + " has no relationship");
    // A chart sheet or dialog sheet keeps an empty part name: it has no rows to read.
    sheets_.push_back({entry.name, ends_with(rel->type, "/worksheet") ? resolve(base, rel->target)
                                                                      : std::string()});
  }
}

XlsxWorkbook::~XlsxWorkbook() = default;

std::vector<std::string> XlsxWorkbook::sheet_names() const {
  std::vector<std::string> names;
  names.reserve(sheets_.size());
  for (const Sheet& s : sheets_) names.push_back(s.name);
  return names;
}

// ---------- worksheet ----------

struct XlsxWorksheet::Impl final : XmlHandler {
  // A text still to be bound: the index of its cell, and the place of the text in the row's arena.
  // The arena may move as it grows, so a view taken during parsing could dangle; next_row() makes
  // the views.
  struct Fix {
    std::size_t cell, offset, length;
  };
  struct RowBuffer {
    XlsxRow row;
    std::string arena;
    std::vector<Fix> fixes;
  };
  // The master text of a shared formula and the position of its cell, from which later cells work
  // out their shift.
  struct SharedFormula {
    std::string text;
    std::size_t row = 0, column = 0;
  };

  const zip::Reader* archive = nullptr;
  std::string part;
  std::string sheet_name;
  bool date1904 = false;
  bool no_phantom = false;
  std::string sst_arena;
  std::vector<std::pair<std::size_t, std::size_t>> sst_spans;
  std::vector<NumberFormatKind> xf_kinds;
  std::unordered_map<std::string, SharedFormula> shared;
  // The full allowance is kept beside the remainder, so that with_expat() can give its second
  // reading the same budget.
  std::uint64_t text_limit = UINT64_MAX;
  std::uint64_t text_left = UINT64_MAX;  // text the cells may still expand to

  std::optional<zip::MemberStream> stream;
  SheetReader reader = SheetReader::Scanner;
  std::unique_ptr<XmlParser> parser;            // expat, or
  std::unique_ptr<xml::Scanner<Impl>> scanner;  // the worksheet scanner
  bool finished = false;

  // The slots from taken up to ready hold finished rows not yet handed out, and while in_row is
  // set pool[ready] is the row being built. start_row grows the pool when no slot is left.
  std::vector<RowBuffer> pool;
  std::size_t ready = 0, taken = 0;

  // Parse state.
  bool head_done = false;  // dimension or sheet data met
  std::optional<std::size_t> dimension_last_row;
  bool in_sheet_data = false, after_sheet_data = false, in_row = false, in_cell = false;
  bool in_is = false, in_rph = false;
  enum class Capture { None, Value, Formula, Inline } capture = Capture::None;
  std::size_t row_number = 0, last_row = 0;
  // The column of the last cell in the row, -1 before the first, so a cell without a reference
  // takes last_column + 1.
  long last_column = -1;
  std::size_t cell_column = 0;
  std::size_t cell_style = 0;
  char cell_type = 'n';  // n, s, i(nlineStr), S (str), e, b, d
  std::string value, formula, inline_text, formula_type, formula_si;
  bool has_value = false, has_formula = false, has_inline = false, formula_has_ref = false;
  // Points into pool, so it has to be set again whenever the pool grows or its slots are swapped,
  // as start_row and next_row do.
  RowBuffer* current = nullptr;

  std::string cell_name() const { return reference_text(cell_column, row_number); }

  // The declared dimension is judged before any row is parsed, even within the same chunk.
  void finish_head() {
    // Pauses once only: at the dimension or, if that is absent, at sheetData.
    if (head_done) return;
    head_done = true;
    if (scanner)
      scanner->suspend();
    else
      parser->suspend();
  }

  // Opens the part and reads up to the declared dimension (or the first rows), so that it is
  // known before any row. Throws xml::Declined when the scanner leaves the part to expat.
  void begin(bool with_scanner) {
    const zip::Member* member = archive->find(part);
    if (member == nullptr) throw Error("Workbook part missing: " + part);
    stream.emplace(archive->open(*member));
    if (with_scanner)
      scanner = std::make_unique<xml::Scanner<Impl>>(*this);
    else
      parser = std::make_unique<XmlParser>(*this, part);
    while (!head_done && feed()) {
    }
  }

  // After the scanner declined: the same part read by expat from its start, with the workbook's
  // shared strings and styles taken over.
  std::unique_ptr<Impl> with_expat() {
    if (reader == SheetReader::ScannerOnly) throw Error("Worksheet scanner declined " + part);
    // Rows, counters and shared formulas start anew, since the second reading meets them all
    // again. Strings and styles are moved out, not copied, so this object must not be read from
    // afterwards; the callers replace it with the result.
    auto fresh = std::make_unique<Impl>();
    fresh->archive = archive;
    fresh->part = part;
    fresh->sheet_name = sheet_name;
    fresh->date1904 = date1904;
    fresh->no_phantom = no_phantom;
    fresh->text_limit = fresh->text_left = text_limit;
    fresh->sst_arena = std::move(sst_arena);
    fresh->sst_spans = std::move(sst_spans);
    fresh->xf_kinds = std::move(xf_kinds);
    fresh->reader = SheetReader::Expat;
    fresh->begin(false);
    return fresh;
  }
  [[noreturn]] void fail(const std::string& what) const { throw Error(what); }

  void start(const char* name, const char** atts) override {
    // The flags are tested from the innermost level outwards, so an element is judged by where it
    // stands: a c inside a row opens a cell, directly in sheetData it is an error, and after
    // sheetData it is ignored.
    if (in_cell) {
      if (is(name, "v")) {
        capture = Capture::Value;
        has_value = true;
        value.clear();
      } else if (is(name, "f")) {
        capture = Capture::Formula;
        has_formula = true;
        formula.clear();
        const char* t = attribute(atts, "t");
        formula_type = t != nullptr ? t : "";
        const char* si = attribute(atts, "si");
        formula_si = si != nullptr ? si : "";
        formula_has_ref = attribute(atts, "ref") != nullptr;
      } else if (is(name, "is")) {
        in_is = true;
        has_inline = true;
        // Cleared at is and not at t, so that the runs of a rich text add up to one string.
        inline_text.clear();
      } else if (is(name, "rPh")) {
        in_rph = true;
      } else if (is(name, "t") && in_is && !in_rph) {
        capture = Capture::Inline;
      }
      return;
    }
    if (in_row) {
      if (is(name, "c")) start_cell(atts);
      return;
    }
    if (in_sheet_data) {
      if (is(name, "row"))
        start_row(atts);
      else if (is(name, "c"))
        fail("Malformed worksheet " + part + ": cell outside a row");
      return;
    }
    if (after_sheet_data) return;
    if (is(name, "dimension")) {
      const char* ref = attribute(atts, "ref");
      if (ref != nullptr) {
        std::string_view r(ref);
        std::size_t colon = r.find(':');
        // "A1:H250" gives "H250" and so row 250; a single "A1" stands for itself. An unreadable
        // ref leaves the dimension unset without an error.
        std::string_view last = colon == std::string_view::npos ? r : r.substr(colon + 1);
        std::size_t column = 0, row = 0;
        if (parse_reference(last, column, row)) dimension_last_row = row;
      }
      finish_head();
    } else if (is(name, "sheetData")) {
      in_sheet_data = true;
      finish_head();
    }
  }

  void start_row(const char** atts) {
    const char* r = attribute(atts, "r");
    std::size_t number = last_row + 1;
    if (r != nullptr) {
      number = 0;
      std::string_view t(r);
      // Seven digits can hold 1048576 and keep the sum from overflowing; the exact range is tested
      // below.
      if (t.empty() || t.size() > 7)
        fail("Malformed worksheet " + part + ": invalid row number " + std::string(t));
      for (char c : t) {
        if (c < '0' || c > '9')
          fail("Malformed worksheet " + part + ": invalid row number " + std::string(t));
        number = number * 10 + static_cast<std::size_t>(c - '0');
      }
    }
    if (number < 1 || number > MAX_SHEET_ROWS)
      fail("Malformed worksheet " + part + ": invalid row number " + std::to_string(number));
    // Numbers must rise strictly. next_row() counts upwards to fill gaps and would take a repeated
    // or lower number for a row already handed out.
    if (number <= last_row)
      fail("Malformed worksheet " + part + ": row " + std::to_string(number) + " is out of order");
    row_number = last_row = number;
    last_column = -1;
    in_row = true;
    // A slot left from earlier rows is used again, and clearing it generally keeps its memory.
    // Growing the pool may move it, so current is set only afterwards.
    if (ready == pool.size()) pool.emplace_back();
    current = &pool[ready];
    current->row.number = number;
    current->row.cells.clear();
    current->arena.clear();
    current->fixes.clear();
  }

  void start_cell(const char** atts) {
    const char* r = nullptr;
    const char* s = nullptr;
    const char* t = nullptr;
    // One pass picks up the three one-letter attributes, which saves three searches per cell;
    // longer names are skipped.
    for (const char** a = atts; *a != nullptr; a += 2) {
      const char* n = local_name(a[0]);
      if (n[0] == '\0' || n[1] != '\0') continue;
      if (n[0] == 'r')
        r = a[1];
      else if (n[0] == 's')
        s = a[1];
      else if (n[0] == 't')
        t = a[1];
    }
    // Without r the cell follows its left neighbour. With r, the reference replaces this default,
    // and its row must agree with the enclosing row.
    std::size_t column = static_cast<std::size_t>(last_column + 1);
    if (r != nullptr) {
      std::size_t ref_row = 0;
      if (!parse_reference(r, column, ref_row))
        fail("Malformed worksheet " + part + ": invalid cell reference " + std::string(r));
      if (ref_row != row_number)
        fail("Malformed worksheet " + part + ": cell " + std::string(r) + " stored in row " +
             std::to_string(row_number));
    }
    if (column >= MAX_SHEET_COLUMNS)
      fail("Malformed worksheet " + part + ": too many cells in row " + std::to_string(row_number));
    // Strictly rising columns keep the cells sorted and free of duplicates, which the binary
    // search in XlsxRow::at needs.
    if (static_cast<long>(column) <= last_column)
      fail("Malformed worksheet " + part + ": cell " + reference_text(column, row_number) +
           " is out of order");
    cell_column = column;
    last_column = static_cast<long>(column);
    cell_style = 0;
    if (s != nullptr) {
      std::string_view sv(s);
      auto res = std::from_chars(sv.data(), sv.data() + sv.size(), cell_style);
      if (res.ec != std::errc() || res.ptr != sv.data() + sv.size())
        fail("Malformed worksheet " + part + ": invalid style of cell " + cell_name());
    }
    if (t == nullptr || is(t, "n"))
      cell_type = 'n';
    else if (is(t, "s"))
      cell_type = 's';
    else if (is(t, "inlineStr"))
      cell_type = 'i';
    else if (is(t, "str"))
      cell_type = 'S';
    else if (is(t, "e"))
      cell_type = 'e';
    else if (is(t, "b"))
      cell_type = 'b';
    else if (is(t, "d"))
      cell_type = 'd';
    else
      fail("Unknown cell type " + std::string(t) + " at cell " +
           reference_text(column, row_number));
    // The text buffers still hold an earlier cell's content until their element opens. These flags
    // tell whether this cell brought any, so they must be reset here.
    has_value = has_formula = has_inline = false;
    in_is = in_rph = false;
    in_cell = true;
  }

  void end(const char* name) override {
    if (in_cell) {
      if (is(name, "c")) {
        // Decoding waits for the closing tag, when type, formula, value and inline text are all
        // known.
        end_cell();
        in_cell = false;
      } else if (is(name, "v") || is(name, "f") || is(name, "t")) {
        capture = Capture::None;
      } else if (is(name, "rPh")) {
        in_rph = false;
      } else if (is(name, "is")) {
        in_is = false;
      }
      return;
    }
    if (in_row && is(name, "row")) {
      in_row = false;
      ++ready;
      return;
    }
    if (in_sheet_data && is(name, "sheetData")) {
      in_sheet_data = false;
      after_sheet_data = true;
    }
  }

  void text(const char* s, int len) override {
    // Pieces are appended, because one text may arrive in several calls, cut at buffer ends or
    // character references.
    switch (capture) {
      case Capture::None:
        return;
      case Capture::Value:
        value.append(s, static_cast<std::size_t>(len));
        return;
      case Capture::Formula:
        formula.append(s, static_cast<std::size_t>(len));
        return;
      case Capture::Inline:
        inline_text.append(s, static_cast<std::size_t>(len));
        return;
    }
  }

  XlsxCell& new_cell() {
    XlsxCell& cell = current->row.cells.emplace_back();
    cell.column = static_cast<std::uint32_t>(cell_column);
    return cell;
  }

  // Charges text that a cell expands to against the worksheet's limit.
  void spend(std::size_t bytes) {
    // Compared before subtracting, since text_left is unsigned and would wrap around.
    if (bytes > text_left) throw XlsxTextLimitExceeded();
    text_left -= bytes;
  }

  void set_arena_text(XlsxCell& cell, std::string_view a, std::string_view b = {}) {
    // This must follow new_cell(), because the text is tied to the last cell of the row.
    spend(a.size() + b.size());
    RowBuffer& rb = *current;
    std::size_t offset = rb.arena.size();
    rb.arena.append(a);
    rb.arena.append(b);
    rb.fixes.push_back({current->row.cells.size() - 1, offset, rb.arena.size() - offset});
    cell.type = XlsxCell::Type::Text;
  }

  void end_cell() {
    XlsxCell& cell = new_cell();
    // A formula wins over the cached result in v, which is then not used. The stored text gets a
    // leading "=", so a formula B2*C2 reads "=B2*C2".
    if (has_formula) {
      if (formula_type == "array")
        fail("Array formula at cell " + cell_name() + " cannot be imported");
      if (formula_type == "dataTable")
        fail("Data table formula at cell " + cell_name() + " cannot be imported");
      std::string text;
      if (formula_type == "shared") {
        // A ref or a text of its own makes this cell the master. It must come before the cells
        // that use it, and a later master with the same si replaces it.
        if (formula_has_ref || !formula.empty()) {
          shared[formula_si] = {formula, row_number, cell_column};
          text = formula;
        } else {
          auto it = shared.find(formula_si);
          if (it == shared.end())
            fail("Malformed worksheet " + part + ": shared formula of cell " + cell_name() +
                 " has no master");
          // With a master B2*C2 in D2, the cell D5 lies three rows down and no columns across, so
          // it reads B5*C5.
          text = shift_formula(
              it->second.text, static_cast<long>(row_number) - static_cast<long>(it->second.row),
              static_cast<long>(cell_column) - static_cast<long>(it->second.column));
        }
      } else {
        text = formula;
      }
      set_arena_text(cell, "=", text);
      cell.formula = true;
      return;
    }
    if (cell_type == 'i') {
      if (!has_inline) {
        // Some writers put an inline string's text in <v>; keep it rather than drop it.
        if (has_value) set_arena_text(cell, value);
        return;
      }
      unescape_ooxml(inline_text, 0);
      set_arena_text(cell, inline_text);
      return;
    }
    if (!has_value) return;
    if (cell_type == 's') {
      // The index must be a whole number within the table. An empty v is an error here, whereas in
      // a numeric cell it leaves the cell empty.
      std::size_t index = 0;
      auto res = std::from_chars(value.data(), value.data() + value.size(), index);
      if (value.empty() || res.ec != std::errc() || res.ptr != value.data() + value.size() ||
          index >= sst_spans.size())
        fail("Invalid shared string reference at cell " + cell_name());
      // The string is stored once but charged for each cell that uses it, so a thousand references
      // to a string of 100 bytes cost 100000.
      spend(sst_spans[index].second);
      // No fix is needed, as the shared string arena no longer changes while rows are parsed and
      // the view can be taken at once.
      cell.type = XlsxCell::Type::Text;
      cell.text =
          std::string_view(sst_arena).substr(sst_spans[index].first, sst_spans[index].second);
      return;
    }
    if (cell_type == 'S' || cell_type == 'e') {
      set_arena_text(cell, value);
      return;
    }
    if (cell_type == 'b') {
      if (value != "0" && value != "1") fail("Invalid boolean at cell " + cell_name());
      cell.type = XlsxCell::Type::Boolean;
      cell.boolean = value == "1";
      return;
    }
    if (cell_type == 'd') {
      cell.type = XlsxCell::Type::DateTime;
      parse_iso(cell);
      return;
    }
    if (value.empty()) return;
    NumberFormatKind kind = NumberFormatKind::Number;
    // When no formats were loaded, only style 0 is accepted, as a plain number. Otherwise style 0
    // is looked up like the others, since the first entry may carry a date format too.
    if (cell_style != 0 || !xf_kinds.empty()) {
      if (cell_style >= xf_kinds.size()) {
        if (cell_style != 0) fail("Cell " + cell_name() + " refers to a missing style");
      } else {
        kind = xf_kinds[cell_style];
      }
    }
    // The spelling decides the type: 45000 is an integer, while 45000.0 and 4.5E4 are floats of
    // the same value.
    bool integral = value.find_first_of(".eE") == std::string::npos;
    const char* b = value.data();
    const char* e = b + value.size();
    if (integral) {
      // from_chars does not depend on the locale, and res.ptr reveals trailing characters, so
      // "12abc" is refused. An integer too large for the field fails and is not rounded.
      auto res = std::from_chars(b, e, cell.integer);
      if (res.ec != std::errc() || res.ptr != e)
        fail("Invalid number " + value + " at cell " + cell_name());
      cell.number = static_cast<double>(cell.integer);
    } else {
      auto res = std::from_chars(b, e, cell.number);
      if (res.ec != std::errc() || res.ptr != e || !std::isfinite(cell.number))
        fail("Invalid number " + value + " at cell " + cell_name());
    }
    // Under a format such as [h]:mm:ss, 1.5 is 129600 seconds and gives "36:00:00".
    if (kind == NumberFormatKind::Duration) {
      set_clock_text(cell, clock_text(serial_micros(cell, integral), true));
      return;
    }
    if (kind == NumberFormatKind::Date) {
      to_date(cell, integral);
      return;
    }
    cell.type = integral ? XlsxCell::Type::Integer : XlsxCell::Type::Float;
  }

  static double serial_of(const XlsxCell& cell, bool integral) {
    return integral ? static_cast<double>(cell.integer) : cell.number;
  }

  // The serial in microseconds of a day, rounded to the nearest microsecond.
  long long serial_micros(const XlsxCell& cell, bool integral) const {
    double micros = std::round(serial_of(cell, integral) * 86400000000.0);
    // The negated comparison would catch a NaN as well. The bound lies below the largest long
    // long, about 9.22e18, which keeps the cast defined and lets clock_text negate the result.
    if (!(std::fabs(micros) < 9.0e18))
      fail("Cell " + cell_name() + " holds a duration out of range");
    return static_cast<long long>(micros);
  }

  // A time of day as "HH:MM:SS" or a duration as hours:minutes:seconds ("31:00:00", "-1:15:00"),
  // with ".ffffff" when there are microseconds.
  static std::string clock_text(long long micros, bool duration) {
    std::string out;
    if (micros < 0) {
      out += '-';
      micros = -micros;
    }
    const long long fraction = micros % 1000000;
    // 4500250000 microseconds split into 4500 seconds and a fraction of 250000, giving
    // 1:15:00.250000 as a duration and 01:15:00.250000 as a time of day. Hours are not reduced to
    // 24.
    const long long seconds = micros / 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, duration ? "%lld:%02lld:%02lld" : "%02lld:%02lld:%02lld",
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    out += buf;
    if (fraction != 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", fraction);
      out += buf;
    }
    return out;
  }

  void set_clock_text(XlsxCell& cell, const std::string& text) {
    // set_arena_text marks the cell as Text, so the Clock type has to be set after it.
    set_arena_text(cell, text);
    cell.type = XlsxCell::Type::Clock;
  }

  void to_date(XlsxCell& cell, bool integral) {
    double serial = serial_of(cell, integral);
    if (serial < 0) fail("Cell " + cell_name() + " holds a negative date serial");
    if (serial < 1) {
      // A time of day without a date stays its clock text; one that rounds up to a whole day is
      // the serial 1 and read as a date below.
      long long micros = serial_micros(cell, integral);
      // 0.5 gives 43200000000 and so "12:00:00".
      if (micros < 86400000000LL) {
        set_clock_text(cell, clock_text(micros, false));
        return;
      }
    }
    // Tested before the cast, so that a huge serial does not reach long.
    if (serial >= 2958466) fail("Cell " + cell_name() + " holds a date after the year 9999");
    long days = static_cast<long>(std::floor(serial));
    double fraction = serial - static_cast<double>(days);
    long long micros = std::llround(fraction * 86400000000.0);
    // Rounding can reach a full day. The carry comes before the base is chosen, so a serial just
    // under 60 that rounds up to it is refused like 60 itself.
    if (micros >= 86400000000LL) {
      micros -= 86400000000LL;
      ++days;
    }
    // The base is the day that serial 0 stands for. 59 gives 1899-12-31 + 59 = 1900-02-28 and 61
    // gives 1899-12-30 + 61 = 1900-03-01, so real days follow on without a gap. 45000 gives
    // 2023-03-15.
    long base;
    if (date1904) {
      base = days_from_civil(1904, 1, 1);
    } else if (no_phantom) {
      base = days_from_civil(1899, 12, 30);
    } else if (days == 60) {
      fail("Cell " + cell_name() + " holds the nonexistent date 1900-02-29");
    } else {
      // The 1900 system counts a 29 February 1900 that never was.
      base = days < 60 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30);
    }
    XlsxDateTime& dt = cell.date_time;
    civil_from_days(base + days, dt.year, dt.month, dt.day);
    dt.microsecond = static_cast<int>(micros % 1000000);
    long long seconds = micros / 1000000;
    dt.second = static_cast<int>(seconds % 60);
    dt.minute = static_cast<int>(seconds / 60 % 60);
    dt.hour = static_cast<int>(seconds / 3600);
    cell.type = XlsxCell::Type::DateTime;
  }

  // ISO 8601 date cells (t="d"): "YYYY-MM-DD" with an optional "THH:MM:SS[.ffffff]" and, after a
  // time, an optional "Z" (UTC, the same date-time here); no other offset is read.
  void parse_iso(XlsxCell& cell) {
    auto bad = [&] {
      fail("Invalid date " + value + " in sheet " + sheet_name + " at cell " + cell_name());
    };
    std::string_view v = value;
    // The Z comes off only after a full time; 2024-01-31Z keeps it and fails the length test
    // below.
    if (v.size() > 19 && v.back() == 'Z') v.remove_suffix(1);
    auto num = [&](std::size_t at, std::size_t len) {
      int out = 0;
      if (at + len > v.size()) bad();
      for (std::size_t k = at; k < at + len; ++k) {
        if (v[k] < '0' || v[k] > '9') bad();
        out = out * 10 + (v[k] - '0');
      }
      return out;
    };
    XlsxDateTime& dt = cell.date_time;
    dt = {};
    if (v.size() < 10 || v[4] != '-' || v[7] != '-') bad();
    dt.year = num(0, 4);
    dt.month = num(5, 2);
    dt.day = num(8, 2);
    if (v.size() > 10) {
      if (v.size() < 19 || v[10] != 'T' || v[13] != ':' || v[16] != ':') bad();
      dt.hour = num(11, 2);
      dt.minute = num(14, 2);
      dt.second = num(17, 2);
      if (v.size() > 19) {
        // A dot without digits is refused, and so are more than six digits.
        if (v[19] != '.' || v.size() > 26 || v.size() == 20) bad();
        int frac = num(20, v.size() - 20);
        // Pads the fraction to microseconds: with .25 the text is 22 characters long, so 25 is
        // multiplied by 10 four times and gives 250000.
        for (std::size_t k = v.size(); k < 26; ++k) frac *= 10;
        dt.microsecond = frac;
      }
    }
    // Converting to days and back exposes dates that do not exist: 2023-02-29 returns as
    // 2023-03-01 and no longer matches.
    int y = 0, m = 0, d = 0;
    civil_from_days(
        days_from_civil(dt.year, static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day)), y,
        m, d);
    if (dt.month < 1 || dt.month > 12 || dt.day < 1 || y != dt.year || m != dt.month ||
        d != dt.day || dt.hour > 23 || dt.minute > 59 || dt.second > 59)
      bad();
  }

  // Feeds one chunk; false once the member is complete.
  bool feed() {
    if (finished) return false;
    if (!(scanner ? scanner->feed(*stream) : parser->feed(*stream))) {
      // Open rows are judged only once the member is complete, as a row may well be open between
      // two chunks.
      finished = true;
      if (in_row || in_sheet_data) fail("Malformed worksheet " + part + ": truncated sheet data");
    }
    return !finished;
  }
};

std::unique_ptr<XlsxWorksheet> XlsxWorkbook::open(std::string_view sheet_name,
                                                  std::uint64_t text_limit,
                                                  SheetReader reader) const {
  auto sheet = std::find_if(sheets_.begin(), sheets_.end(),
                            [&](const Sheet& s) { return s.name == sheet_name; });
  if (sheet == sheets_.end()) throw Error("Workbook has no sheet named " + std::string(sheet_name));
  if (sheet->part.empty()) throw Error("Sheet " + sheet->name + " is not a worksheet");

  auto impl = std::make_unique<XlsxWorksheet::Impl>();
  // The archive is held by pointer, and with_expat() opens the part through it again, so it must
  // outlive the worksheet.
  impl->archive = &archive_;
  impl->part = sheet->part;
  impl->sheet_name = sheet->name;
  impl->date1904 = date1904_;
  impl->no_phantom = no_phantom_;
  impl->text_limit = impl->text_left = text_limit;
  if (!shared_strings_part_.empty()) {
    // Parsed again for each worksheet opened, so each one owns its strings.
    SharedStringsHandler sst;
    parse_member(archive_, shared_strings_part_, sst);
    impl->sst_arena = std::move(sst.arena);
    impl->sst_spans = std::move(sst.spans);
  }
  if (!styles_part_.empty()) {
    StylesHandler styles;
    parse_member(archive_, styles_part_, styles);
    impl->xf_kinds.reserve(styles.xf_format_ids.size());
    for (int id : styles.xf_format_ids) {
      // A format code in the file wins over the built-in meaning of its id. The kind is worked out
      // once per style here, so a cell needs only an index lookup.
      auto custom = styles.custom.find(id);
      impl->xf_kinds.push_back(custom != styles.custom.end() ? format_code_kind(custom->second)
                                                             : builtin_format_kind(id));
    }
  }
  impl->reader = reader;
  try {
    // Scanner and ScannerOnly both begin with the scanner; they part in with_expat(), which throws
    // for ScannerOnly.
    impl->begin(reader != SheetReader::Expat);
  } catch (const xml::Declined&) {
    impl = impl->with_expat();
  }
  std::unique_ptr<XlsxWorksheet> ws(new XlsxWorksheet(std::move(impl)));
  // Copied out of impl_, which next() may replace later.
  ws->declared_last_row_ = ws->impl_->dimension_last_row;
  return ws;
}

const XlsxCell* XlsxRow::at(std::size_t column) const {
  // The search relies on cells being sorted by column, as start_cell enforces. A column without a
  // stored cell gives null.
  auto it = std::lower_bound(cells.begin(), cells.end(), column,
                             [](const XlsxCell& c, std::size_t col) { return c.column < col; });
  return it != cells.end() && it->column == column ? &*it : nullptr;
}

XlsxWorksheet::XlsxWorksheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XlsxWorksheet::~XlsxWorksheet() = default;

// Returns null after the last row. The row lies in a reused buffer and its texts are views, so
// both hold only until the next call.
const XlsxRow* XlsxWorksheet::next() {
  for (;;) {
    try {
      return next_row();
    } catch (const xml::Declined&) {
      // Expat reads the part again; the rows already handed out are passed over.
      impl_ = impl_->with_expat();
    }
  }
}

const XlsxRow* XlsxWorksheet::next_row() {
  Impl& im = *impl_;
  for (;;) {
    // This loops because a chunk may finish no row at all, for example in the middle of a very
    // long one.
    while (im.taken == im.ready) {
      if (im.finished) return nullptr;
      // Every finished row was handed out; a row still being built moves to the front.
      if (im.in_row && im.ready != 0) {
        // Fixes hold indexes and offsets, so they survive the swap, but current would still point
        // to the old slot.
        std::swap(im.pool[0], im.pool[im.ready]);
        im.current = &im.pool[0];
      }
      im.ready = im.taken = 0;
      im.feed();
    }
    Impl::RowBuffer& rb = im.pool[im.taken];
    XlsxRow& row = rb.row;
    if (row.number <= emitted_) {  // read again by expat after the scanner declined
      ++im.taken;
      continue;
    }
    if (row.number > emitted_ + 1) {
      // taken does not advance, so the stored row is looked at again on the next call. With rows 1
      // and 4 in the file, the calls give row 1, gaps numbered 2 and 3, and then row 4.
      gap_.number = ++emitted_;
      return &gap_;
    }
    // Texts become views only now: the pool may have moved while the chunk was parsed.
    for (const Impl::Fix& fx : rb.fixes)
      row.cells[fx.cell].text = std::string_view(rb.arena).substr(fx.offset, fx.length);
    ++im.taken;
    emitted_ = row.number;
    return &row;
  }
}

}  // namespace corvalen
