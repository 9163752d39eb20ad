// Fills the pinned OCC Word template with a clean preparation: contractor cells, the draft notice,
// one fixed-layout row per worker line and the continuation headers, then a deterministic package.
#include "occ/occ_render.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/values.h"
#include "io/data_folder.h"
#include "io/files.h"
#include "io/zip.h"
#include "occ/occ_prepare.h"
#include "occ/occ_template_digest.h"

namespace corvalen::occ {

// Turns one finished preparation into the bytes of a Word file. render_prepared refuses an unfit
// preparation first, then compares the template bytes with their known digest, then checks field
// lengths, and only after that opens the package. The parts are held in memory by name; the main
// document and two headers are edited as XML trees and written back over their entries before the
// package is rebuilt in the same member order. The column widths written into the cells also feed
// the line estimate that decides whether a value fits. A throw at any step yields no output.
std::filesystem::path shipped_template_path() {
  return data_folder() / "templates" / "occ-monthly-workforce.docx";
}

namespace {

constexpr const char* GATE_MESSAGE =
    "Resolve staffing and reconciliation exceptions before producing an unsigned form draft";
// Also used for a missing title, section or header paragraph, not for the tables alone.
constexpr const char* STRUCTURE_MESSAGE = "Unexpected government template table structure";
constexpr const char* NOTICE = "UNSIGNED DRAFT - REVIEW REQUIRED";
// Template members are small; anything larger is not the shipped attachment.
constexpr std::uint64_t MEMBER_CAP = 64ull * 1024 * 1024;
// Must equal the number of values row_values returns, because the worker loop uses one index for
// values, widths and cells.
constexpr int WORKFORCE_COLUMNS = 13;

bool is_space(char32_t c) { return is_white_space(c); }

// Width of one character in units of 1/50 twip. At 10 points an em is 200 twips, so 10000 units
// are one full em: a capital M takes all of it and a space 3000. Characters outside ASCII count as
// two ems, which keeps the estimate on the high side for wide scripts.
long long advance(char32_t c) {
  if (is_space(c)) return 3000;
  if (c == U'M' || c == U'W' || c == U'@') return 10000;
  if (c == U'm' || c == U'w' || (c >= U'A' && c <= U'Z')) return 8000;
  if (c < 0x80) return 5500;
  return 20000;
}

// Greedy word wrap over each line-feed paragraph. An empty value or empty paragraph still counts
// as one line, so "a\nto\nb" needs at least three. Whitespace at a line's end is charged like any
// other character, which can only raise the count.
long long lines_for(std::string_view value, long long available) {
  long long total = 0;
  std::u32string text = decode_utf8(value);
  std::size_t start = 0;
  while (true) {
    std::size_t stop = text.find(U'\n', start);
    std::u32string paragraph =
        text.substr(start, stop == std::u32string::npos ? std::u32string::npos : stop - start);
    long long lines = 1;
    long long used = 0;
    std::size_t i = 0;
    while (i < paragraph.size()) {
      std::size_t j = i + 1;
      // A space or a hyphen is a token by itself, so a line may break on either side of it: "A-B"
      // gives three tokens.
      bool separator = is_space(paragraph[i]) || paragraph[i] == U'-';
      if (!separator)
        while (j < paragraph.size() && !is_space(paragraph[j]) && paragraph[j] != U'-') ++j;
      long long token = 0;
      for (std::size_t k = i; k < j; ++k) token += advance(paragraph[k]);
      // A token that does not fit moves whole to a new line, but only if something already stands
      // on this one; otherwise an overlong first token would be charged an extra empty line.
      if (used != 0 && used + token > available) {
        ++lines;
        used = 0;
      }
      for (std::size_t k = i; k < j; ++k) {
        long long width = advance(paragraph[k]);
        // Splits a token wider than the whole column. With 16000 units available, "ABC" at 8000
        // each puts A and B on the first line, since an exact fit is allowed, and C on a second.
        // The width is added after the break, so the loop moves on even when the column is
        // narrower than one character.
        if (used + width > available) {
          ++lines;
          used = 0;
        }
        used += width;
      }
      i = j;
    }
    total += lines;
    if (stop == std::u32string::npos) break;
    start = stop + 1;
  }
  return total;
}

// Floor of (width - margins) * 50; advances are whole numbers, so the floor decides every test.
long long available_width(const Decimal& width) {
  // Exact decimal arithmetic, with no rounding before the floor: a width of 1000.33 gives 784.33 *
  // 50 = 39216.5, and so 39216.
  Decimal scaled = (width - Decimal::from_int(CELL_MARGINS_TWIPS)) * Decimal::from_int(50);
  mpz_class value = scaled.coefficient();
  if (scaled.exponent() >= 0) {
    mpz_class factor;
    mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(scaled.exponent()));
    value *= factor;
  } else {
    mpz_class divisor;
    mpz_ui_pow_ui(divisor.get_mpz_t(), 10, static_cast<unsigned long>(-scaled.exponent()));
    // Floor division rounds toward minus infinity, so a column narrower than its margins also
    // keeps the rule that a whole number exceeds the exact width exactly when it exceeds the
    // floor.
    mpz_fdiv_q(value.get_mpz_t(), value.get_mpz_t(), divisor.get_mpz_t());
  }
  // get_si would silently cut a larger value down to its low bits.
  if (!value.fits_slong_p()) throw Error("Column width is out of range");
  return value.get_si();
}

// Returns a reference into `object`, so the object must outlive the result. A missing key, a
// non-object and a non-string value all end in the same error, which names the key.
const std::string& text_at(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string())
    throw Error(std::string("Preparation value ") + key + " must be text");
  return object[key].get_ref<const std::string&>();
}

// Bytes from the caller are returned as they are; the monostate choice falls through to the
// shipped path. The digest test in render_prepared applies to all three sources alike. A file
// failure is rethrown as TemplateUnavailableError, so callers see one error type for an unusable
// template.
std::string read_template(const TemplateSource& source) {
  if (const auto* bytes = std::get_if<TemplateBytes>(&source)) return bytes->data;
  std::filesystem::path path = std::holds_alternative<std::filesystem::path>(source)
                                   ? std::get<std::filesystem::path>(source)
                                   : shipped_template_path();
  try {
    return read_whole_file(path);
  } catch (const FileError& error) {
    throw TemplateUnavailableError(error.what());
  }
}

// The declaration is written by hand and pugixml's own is switched off, so exactly one appears.
// Raw format adds no indentation, which would otherwise become extra whitespace in the part.
std::string serialise(const pugi::xml_document& doc) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

pugi::xml_document parse_part(const std::string& bytes) {
  pugi::xml_document doc;
  // Whitespace-only text (a preserved blank in a w:t) must survive the round trip.
  pugi::xml_parse_result result = doc.load_buffer(
      bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result)
    throw TemplateUnavailableError(std::string("Unreadable template part: ") +
                                   result.description());
  return doc;
}

void append_element(pugi::xml_node parent, const char* name,
                    std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
  pugi::xml_node node = parent.append_child(name);
  for (const auto& [key, value] : attributes) node.append_attribute(key) = value;
}

// Each worker row is a copy of one pattern row. Without this, two workers would carry the same
// paragraph identifiers, which have to be unique within a document. Goes through the whole
// subtree, as the attributes sit on rows and paragraphs alike.
void strip_identifiers(pugi::xml_node node) {
  static const char* const names[] = {"w14:paraId", "w14:textId", "w:rsidR", "w:rsidRDefault",
                                      "w:rsidTr"};
  for (const char* name : names) node.remove_attribute(name);
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element) strip_identifiers(child);
}

// Turns a missing row or cell into the structure error instead of an out-of-range access.
pugi::xml_node nth(const std::vector<pugi::xml_node>& nodes, std::size_t index) {
  if (index >= nodes.size()) throw Error(STRUCTURE_MESSAGE);
  return nodes[index];
}

// Absent keys read as null. Missing exceptions therefore pass like an empty list, while a missing
// ready_to_file is refused, because null is not the required false.
void gate(const Json& prepared) {
  if (!prepared.is_object()) throw Error(GATE_MESSAGE);
  auto value = [&](const char* key) -> Json {
    return prepared.contains(key) ? prepared[key] : Json();
  };
  Json exceptions = value("exceptions");
  bool clean = value("input_status") == Json("VERIFIED") &&
               (exceptions.is_null() || (exceptions.is_array() && exceptions.empty())) &&
               value("template_id") == Json(TEMPLATE_ID) && value("ready_to_file") == Json(false);
  if (!clean) throw Error(GATE_MESSAGE);
}

struct Limit {
  const char* key;
  std::size_t maximum;
};
// Checked in this order for each worker, so the first field over its limit is the one reported.
// These caps count characters; the wrapped-line check later covers every column, including those
// not listed here.
constexpr Limit LINE_LIMITS[] = {
    {"first_name", 50},  {"last_name", 50},  {"labor_category", 80}, {"piv_number", 40},
    {"work_email", 100}, {"work_phone", 35}, {"work_address", 180},
};

// Thirteen values in the order of the table's columns. Billing and contract periods become three
// lines each, start, "to" and end, through the line feeds that replace_text turns into breaks.
std::vector<std::string> row_values(const Json& line) {
  // The conditional makes a temporary copy whose life the reference extends, so it stays valid to
  // the end of the function.
  const Json& billing = line.contains("billing_period") ? line["billing_period"] : Json();
  const Json& number = line.contains("line_number") ? line["line_number"] : Json();
  if (!number.is_number_integer()) throw Error("Preparation value line_number must be an integer");
  return {
      std::to_string(number.get<long long>()),
      text_at(billing, "start") + "\nto\n" + text_at(billing, "end"),
      text_at(line, "labor_category"),
      text_at(line, "labor_type"),
      text_at(line, "last_name") + ", " + text_at(line, "first_name"),
      text_at(line, "piv_number"),
      text_at(line, "work_status"),
      text_at(line, "hours_worked"),
      text_at(line, "work_location"),
      text_at(line, "contract_start") + "\nto\n" + text_at(line, "contract_end"),
      text_at(line, "work_email"),
      text_at(line, "work_phone"),
      text_at(line, "work_address"),
  };
}

}  // namespace

long long estimated_lines(std::string_view value, long long width_twips) {
  // For a width of 1000 twips: (1000 - 216) * 50 = 39200 units.
  return lines_for(value, (width_twips - CELL_MARGINS_TWIPS) * 50);
}

// Takes an integer, decimal text or a float. The renderer uses the text form, since it copies
// widths as strings from the grid. A float goes through its canonical text, less the last
// character, so that Decimal parses written digits and not a binary value.
long long estimated_lines(std::string_view value, const Json& width_twips) {
  Decimal width;
  if (width_twips.is_number_integer())
    width = Decimal::from_int(width_twips.get<long long>());
  else if (width_twips.is_string())
    width = Decimal::parse(width_twips.get<std::string>());
  else if (width_twips.is_number_float())
    width = Decimal::parse(canonical(width_twips).substr(0, canonical(width_twips).size() - 1));
  else
    throw Error("Column width must be a number of twips");
  return lines_for(value, available_width(width));
}

namespace dom {

// The result is a snapshot: nodes can be added to or removed from the parent while a caller walks
// it.
std::vector<pugi::xml_node> children(pugi::xml_node node, const char* name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : node.children(name)) out.push_back(child);
  return out;
}

pugi::xml_node properties(pugi::xml_node node, const char* name) {
  // A new node goes to the front because WordprocessingML expects a properties element ahead of
  // the content of its table, row or paragraph.
  pugi::xml_node found = node.child(name);
  if (found) return found;
  return node.prepend_child(name);
}

void replace_text(pugi::xml_node paragraph, std::string_view value, int half_points, bool bold) {
  for (pugi::xml_node child = paragraph.first_child(); child;) {
    // The next sibling is fetched first, because a removed node can no longer lead to it.
    pugi::xml_node next = child.next_sibling();
    if (!(child.type() == pugi::node_element && std::string_view(child.name()) == "w:pPr"))
      paragraph.remove_child(child);
    child = next;
  }
  pugi::xml_node run = paragraph.append_child("w:r");
  pugi::xml_node rpr = run.append_child("w:rPr");
  append_element(rpr, "w:rFonts", {{"w:ascii", "Times New Roman"}, {"w:hAnsi", "Times New Roman"}});
  std::string size = std::to_string(half_points);
  append_element(rpr, "w:sz", {{"w:val", size.c_str()}});
  if (bold) append_element(rpr, "w:b");
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t stop = value.find('\n', start);
    std::string_view piece =
        value.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    if (!first) run.append_child("w:br");
    first = false;
    pugi::xml_node text = run.append_child("w:t");
    // Without this attribute Word drops blanks at the ends of the text.
    text.append_attribute("xml:space") = "preserve";
    // The piece is a view into a longer string with no terminator of its own, so it is copied
    // before being passed as a C string.
    text.text().set(std::string(piece).c_str());
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
}

}  // namespace dom

std::string render_prepared(const Json& prepared, const TemplateSource& template_source) {
  using dom::children;
  using dom::properties;
  using dom::replace_text;

  // Runs before the template is read, so an unresolved preparation is reported ahead of any
  // template problem.
  gate(prepared);

  const std::string template_bytes = read_template(template_source);
  // The paragraph positions, table count and part names used below are those of this one template;
  // the later structure checks back that up.
  if (digest(std::string_view(template_bytes)) != TEMPLATE_SHA256)
    throw TemplateUnavailableError(
        "The DOCX template does not match the retained government instrument");

  // A copy of the array, made by the conditional; the references taken from it below live as long
  // as this function.
  const Json& lines = prepared.contains("lines") ? prepared["lines"] : Json();
  if (!lines.is_array() || lines.empty())
    throw Error("An official-form draft needs at least one explicit worker line");
  for (const Json& line : lines)
    for (const Limit& limit : LINE_LIMITS)
      if (utf8_length(text_at(line, limit.key)) > limit.maximum)
        throw Error(std::string(limit.key) +
                    " exceeds the validated form layout limit; review the source field");
  const Json& contractor = prepared.contains("contractor") ? prepared["contractor"] : Json();
  const std::string& uei = text_at(contractor, "uei");
  const std::string& company = text_at(contractor, "company_name");
  const std::string& piid = text_at(contractor, "piid");
  if (utf8_length(company) > 140 || utf8_length(piid) > 60)
    throw Error("Contract identifiers exceed the validated layout limits");

  std::vector<std::pair<std::string, std::string>> entries;
  {
    zip::Reader reader(template_bytes);
    for (const zip::Member& member : reader.members())
      entries.emplace_back(member.name, reader.read(member, MEMBER_CAP));
  }
  // Hands out a reference into `entries`. The list does not grow after loading, so a part can be
  // edited in place and keeps its position in the package.
  auto entry = [&](const char* name) -> std::string& {
    for (auto& [entry_name, data] : entries)
      if (entry_name == name) return data;
    throw TemplateUnavailableError(std::string("Template part missing: ") + name);
  };

  pugi::xml_document document = parse_part(entry("word/document.xml"));
  pugi::xml_node body = document.document_element().child("w:body");
  std::vector<pugi::xml_node> tables = children(body, "w:tbl");
  if (tables.size() != 2) throw Error(STRUCTURE_MESSAGE);

  // Contractor cells.
  pugi::xml_node contractor_table = tables[0];
  // Fixed layout stops Word from resizing columns to their content.
  append_element(properties(contractor_table, "w:tblPr"), "w:tblLayout", {{"w:type", "fixed"}});
  pugi::xml_node first_cell = nth(children(nth(children(contractor_table, "w:tr"), 0), "w:tc"), 0);
  std::vector<pugi::xml_node> cell_paragraphs = children(first_cell, "w:p");
  if (cell_paragraphs.size() < 5) throw Error(STRUCTURE_MESSAGE);
  // Positions count from zero, hence the minimum of five paragraphs. The company name shares the
  // third paragraph with the UEI, and the fifth is emptied but kept.
  replace_text(cell_paragraphs[2],
               "Required Contractor Unique Entity Identification (UEI) Number: " + uei +
                   "\nCompany Name " + company);
  replace_text(cell_paragraphs[3], "Required Contract number (PIID): " + piid);
  replace_text(cell_paragraphs[4], "");

  // The draft notice under the title.
  pugi::xml_node title = body.child("w:p");
  if (!title) throw Error(STRUCTURE_MESSAGE);
  replace_text(body.insert_child_after("w:p", title), NOTICE, 20, true);

  // Workforce table.
  pugi::xml_node table = tables[1];
  append_element(properties(table, "w:tblPr"), "w:tblLayout", {{"w:type", "fixed"}});
  std::vector<pugi::xml_node> grid = children(table.child("w:tblGrid"), "w:gridCol");
  if (grid.size() != WORKFORCE_COLUMNS) throw Error(STRUCTURE_MESSAGE);
  std::vector<std::string> widths;
  for (pugi::xml_node column : grid) widths.emplace_back(column.attribute("w:w").value());

  std::vector<pugi::xml_node> rows = children(table, "w:tr");
  if (rows.size() < 2) throw Error(STRUCTURE_MESSAGE);
  for (pugi::xml_node row : rows) {
    std::vector<pugi::xml_node> cells = children(row, "w:tc");
    if (cells.size() != WORKFORCE_COLUMNS) throw Error(STRUCTURE_MESSAGE);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      pugi::xml_node width = cells[c].child("w:tcPr").child("w:tcW");
      if (!width) throw Error(STRUCTURE_MESSAGE);
      pugi::xml_attribute w = width.attribute("w:w");
      if (!w) w = width.append_attribute("w:w");
      // Each cell takes the grid's width, so the drawn column is the one the line estimate
      // measures. This happens before the pattern row is copied, so worker rows inherit it.
      w = widths[c].c_str();
    }
  }

  pugi::xml_node header = rows[0];
  pugi::xml_node header_props = properties(header, "w:trPr");
  // Repeats the header row on each page the table reaches; the keepNext marks below hold it
  // together with the row that follows.
  header_props.append_child("w:tblHeader");
  header_props.append_child("w:cantSplit");
  for (pugi::xml_node cell : children(header, "w:tc"))
    for (pugi::xml_node paragraph : children(cell, "w:p"))
      properties(paragraph, "w:pPr").append_child("w:keepNext");

  pugi::xml_document pattern;
  // The pattern moves to a document of its own because the next step removes its row from the
  // table.
  pattern.append_copy(rows[1]);
  for (std::size_t r = 1; r < rows.size(); ++r) table.remove_child(rows[r]);

  for (const Json& line : lines) {
    std::vector<std::string> values = row_values(line);
    // Exactly 28 lines pass and 29 throw. The check comes before the row is added, and one
    // overlong worker stops the whole draft.
    for (std::size_t c = 0; c < values.size(); ++c)
      if (estimated_lines(values[c], Json(widths[c])) > ROW_LINE_CAPACITY)
        throw Error("Worker line " + values[0] +
                    " exceeds the wrapped-line layout capacity; review long field values");
    pugi::xml_node row = table.append_copy(pattern.first_child());
    strip_identifiers(row);
    // Keeps a worker's row on one page; the line cap above bounds how tall such a row can get.
    properties(row, "w:trPr").append_child("w:cantSplit");
    std::vector<pugi::xml_node> cells = children(row, "w:tc");
    for (std::size_t c = 0; c < cells.size(); ++c) {
      pugi::xml_node paragraph = cells[c].child("w:p");
      if (!paragraph) throw Error(STRUCTURE_MESSAGE);
      replace_text(paragraph, values[c]);
    }
  }

  // A first page of its own lets the continuation headers stand on every later page.
  pugi::xml_node section = document.find_node([](pugi::xml_node node) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == "w:sectPr";
  });
  if (!section) throw Error(STRUCTURE_MESSAGE);
  if (!section.child("w:titlePg")) {
    pugi::xml_node grid_node = section.child("w:docGrid");
    if (!grid_node) throw Error(STRUCTURE_MESSAGE);
    // The schema orders a section's children, and titlePg has to come before docGrid.
    section.insert_child_before("w:titlePg", grid_node);
  }
  entry("word/document.xml") = serialise(document);

  // The header shows the period of the first line for the whole report; the list is known to be
  // non-empty here.
  const Json& billing = lines[0].contains("billing_period") ? lines[0]["billing_period"] : Json();
  const std::string continuation = "Monthly Workforce Report - Continuation | PIID: " + piid +
                                   "\nBilling period: " + text_at(billing, "start") + " to " +
                                   text_at(billing, "end") + " | " + NOTICE;
  for (const char* name : {"word/header1.xml", "word/header2.xml"}) {
    std::string& part = entry(name);
    pugi::xml_document header_doc = parse_part(part);
    pugi::xml_node paragraph = header_doc.document_element().child("w:p");
    if (!paragraph) throw Error(STRUCTURE_MESSAGE);
    replace_text(paragraph, continuation, 18, false);
    part = serialise(header_doc);
  }

  zip::Writer writer;
  // Stored members, a fixed default time, fixed permissions and the template's member order leave
  // nothing that varies between runs, so equal input gives equal bytes.
  for (const auto& [name, data] : entries)
    writer.add(name, data, zip::Compression::Store, zip::DosTime{}, 0600);
  return writer.finish();
}

}  // namespace corvalen::occ
