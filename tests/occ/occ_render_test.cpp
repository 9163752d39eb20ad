// Word draft rendering: determinism, what changes where, the worker table, layout limits, the
// line estimate and the template pin.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/errors.h"
#include "io/zip.h"
#include "occ/occ_prepare.h"
#include "occ/occ_render.h"
#include "occ/occ_template_digest.h"
#include "occ_fixtures.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using occ::estimated_lines;
using occ::render_prepared;
using namespace occ_testing;

// Runs the fixture report and staffing through the real preparation step, giving a value that
// render_prepared accepts unchanged. The failure tests copy it and break one thing, so the refusal
// they see comes from that change.
Json clean() { return occ::prepare(monthly_report(), occ_testing::staffing()); }

// Maps member name to unpacked content. The map sorts by name, so package order is lost here;
// names() is the helper for checking order. If two members shared a name, the later one would win.
std::map<std::string, std::string> entries(const std::string& docx) {
  zip::Reader reader(docx);
  std::map<std::string, std::string> out;
  for (const zip::Member& m : reader.members()) out[m.name] = reader.read(m, 1 << 26);
  return out;
}

// Keeps the order in which the reader lists the members, and keeps repeated names, so comparing
// two of these lists also catches a moved or doubled member.
std::vector<std::string> names(const std::string& docx) {
  zip::Reader reader(docx);
  std::vector<std::string> out;
  for (const zip::Member& m : reader.members()) out.push_back(m.name);
  return out;
}

// parse_ws_pcdata keeps text nodes made of blanks alone, which pugixml drops by default; text
// comparisons would otherwise lose spaces. load_buffer copies its input, so the result may outlive
// a temporary string. A parse failure is recorded but does not stop the test; later lookups then
// yield null nodes and fail in their own checks.
pugi::xml_document parse(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata));
  return doc;
}

// The paragraph's text with w:br as line feeds.
std::string text_of(pugi::xml_node paragraph) {
  std::string out;
  // Looks at direct w:r children, so text in runs nested deeper, for example inside a hyperlink,
  // is left out. A null paragraph gives an empty string.
  for (pugi::xml_node run : paragraph.children("w:r"))
    for (pugi::xml_node part : run.children()) {
      if (std::string(part.name()) == "w:t") out += part.text().get();
      if (std::string(part.name()) == "w:br") out += "\n";
    }
  return out;
}

// Copies the matching direct children into a vector so that tests can index them. The nodes are
// handles into the parsed document, which must stay alive while they are used.
std::vector<pugi::xml_node> kids(pugi::xml_node node, const char* name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : node.children(name)) out.push_back(child);
  return out;
}

// Reads four bytes, lowest first: 50 4b 05 06 gives 0x06054b50. The unsigned char casts stop bytes
// from 0x80 up being sign-extended, and the wider cast on the top byte keeps its shift out of the
// sign bit of int. There is no bounds check; the caller must leave four bytes after the offset.
std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Same byte order as u32: 21 00 gives 0x0021, which is 33. Two bytes must remain at the offset.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// The template file and the constant have to change together, since rendering refuses a template
// whose bytes differ from the expected ones.
TEST(OccRender, ShippedTemplateMatchesItsPin) {
  EXPECT_EQ(digest(testing::read_bytes(occ::shipped_template_path())), occ::TEMPLATE_SHA256);
}

TEST(OccRender, GeneratorReproducesTheShippedTemplate) {
  // A machine without python3 skips the test instead of failing it, as the interpreter is needed
  // here just to rerun the generator.
  if (std::system("command -v python3 > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  testing::TempDir dir;
  const std::string command = std::string("python3 ") + CORVALEN_SOURCE_DIR +
                              "/tools/make_occ_template.py " + (dir / "t.docx").string() +
                              " > /dev/null";
  // Stops here on failure, because the comparison below needs the generated file. That comparison
  // uses EXPECT_TRUE on ==, which keeps binary package bytes out of the failure message.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Byte for byte: the generator stores its parts, so no zlib build can change the package.
  EXPECT_TRUE(testing::read_bytes(dir / "t.docx") ==
              testing::read_bytes(occ::shipped_template_path()));
}

TEST(OccRender, SameInputsGiveSameBytesInADeterministicPackage) {
  // The two renderings start from separate calls to clean(), so preparation has to be repeatable
  // as well as rendering.
  const std::string a = render_prepared(clean());
  EXPECT_EQ(a, render_prepared(clean()));

  // Same members, same order as the template.
  const std::string tpl = testing::read_bytes(occ::shipped_template_path());
  EXPECT_EQ(names(a), names(tpl));

  // Every central directory entry: stored, 1980-01-01 00:00:00, mode 0600, no extra field or
  // comment.
  ASSERT_GE(a.size(), 22u);
  // The zip end record is 22 bytes long when it has no comment, so it must start exactly here. The
  // size assertion before this keeps the unsigned subtraction from wrapping around.
  const std::size_t end = a.size() - 22;
  ASSERT_EQ(u32(a, end), 0x06054b50u);
  EXPECT_EQ(u16(a, end + 20), 0);
  // The end record holds the start of the central directory at offset 16 and the total number of
  // entries at offset 10.
  std::size_t at = u32(a, end + 16);
  const std::size_t count = u16(a, end + 10);
  ASSERT_EQ(count, names(tpl).size());
  for (std::size_t i = 0; i < count; ++i) {
    // An assertion rather than an expectation: with a wrong signature the remaining offsets would
    // be read from unrelated bytes, and the step to the next entry would be meaningless.
    ASSERT_EQ(u32(a, at), 0x02014b50u);
    EXPECT_EQ(u16(a, at + 10), 0) << "method";
    EXPECT_EQ(u16(a, at + 12), 0) << "time";
    // A zip date packs the year since 1980 above the month, which starts at bit 5, and the day in
    // the low five bits. Month 1 and day 1 give 32 + 1 = 33, with year 0 standing for 1980.
    EXPECT_EQ(u16(a, at + 14), (1 << 5) | 1) << "date";
    EXPECT_EQ(u16(a, at + 30), 0) << "extra";
    EXPECT_EQ(u16(a, at + 32), 0) << "comment";
    // The Unix mode sits in the upper 16 bits of the external attributes. The whole half is
    // compared, so file type bits must be zero too: 0100600 would fail.
    EXPECT_EQ(u32(a, at + 38) >> 16, 0600u) << "mode";
    // The local header has its own extra field length, separate from the one in the central
    // directory, so both are checked.
    const std::size_t local = u32(a, at + 42);
    EXPECT_EQ(u32(a, local), 0x04034b50u);
    EXPECT_EQ(u16(a, local + 28), 0) << "local extra";
    // An entry is 46 fixed bytes followed by name, extra field and comment. For word/document.xml,
    // with 17 letters and the other two empty, the next entry starts 63 bytes on.
    at += 46 + u16(a, at + 28) + u16(a, at + 30) + u16(a, at + 32);
  }
}

TEST(OccRender, WorkerValueChangesOnlyTheDocumentAndPiidAlsoTheHeaders) {
  const Json base = clean();
  const auto original = entries(render_prepared(base));

  Json worker_changed = base;
  worker_changed["lines"][1]["work_phone"] = "(202) 555-0199";
  const auto changed = entries(render_prepared(worker_changed));
  Json piid_changed = base;
  piid_changed["contractor"]["piid"] = "2031JW26Q00099";
  const auto piid = entries(render_prepared(piid_changed));

  std::vector<std::string> worker_diff, piid_diff;
  // Walks the members in name order, which fixes the order of the expected lists below. at()
  // throws if a changed rendering lacks a member of the original.
  for (const auto& [name, data] : original) {
    if (changed.at(name) != data) worker_diff.push_back(name);
    if (piid.at(name) != data) piid_diff.push_back(name);
  }
  EXPECT_EQ(worker_diff, (std::vector<std::string>{"word/document.xml"}));
  EXPECT_EQ(piid_diff, (std::vector<std::string>{"word/document.xml", "word/header1.xml",
                                                 "word/header2.xml"}));

  // Untouched members are the template's bytes.
  const auto tpl = entries(testing::read_bytes(occ::shipped_template_path()));
  // styles.xml and header3.xml must come through unpacking and repacking unaltered, while
  // header1.xml and header2.xml carry the PIID and therefore differ from the template.
  EXPECT_EQ(original.at("word/styles.xml"), tpl.at("word/styles.xml"));
  EXPECT_EQ(original.at("word/header3.xml"), tpl.at("word/header3.xml"));
}

TEST(OccRender, FillsContractorNoticeHeadersAndSection) {
  const auto parts = entries(render_prepared(clean()));
  pugi::xml_document doc = parse(parts.at("word/document.xml"));
  // rfind with start position 0 can match at the very beginning or not at all, so a result of 0
  // means the part starts with this declaration.
  EXPECT_EQ(parts.at("word/document.xml").rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0),
            0u);
  pugi::xml_node body = doc.document_element().child("w:body");
  std::vector<pugi::xml_node> paragraphs = kids(body, "w:p");
  EXPECT_EQ(text_of(paragraphs[0]), "OCC Monthly Workforce Report");
  EXPECT_EQ(text_of(paragraphs[1]), "UNSIGNED DRAFT - REVIEW REQUIRED");
  EXPECT_TRUE(paragraphs[1].child("w:r").child("w:rPr").child("w:b"));

  pugi::xml_node contractor = body.child("w:tbl");
  // WordprocessingML prescribes the order of elements inside w:tblPr, so the position of
  // w:tblLayout is tested along with its presence. The w:titlePg check before w:docGrid further
  // down has the same reason.
  EXPECT_STREQ(contractor.child("w:tblPr").last_child().name(), "w:tblLayout");
  std::vector<pugi::xml_node> cell = kids(contractor.child("w:tr").child("w:tc"), "w:p");
  EXPECT_EQ(text_of(cell[2]),
            "Required Contractor Unique Entity Identification (UEI) Number: ABCDEF123456\nCompany "
            "Name Prime Co LLC");
  EXPECT_EQ(text_of(cell[3]), "Required Contract number (PIID): 2031JW26Q00082");
  EXPECT_EQ(text_of(cell[4]), "");
  EXPECT_NE(text_of(cell[0]).find("Instructions"), std::string::npos);
  pugi::xml_node fonts = cell[3].child("w:r").child("w:rPr").child("w:rFonts");
  EXPECT_STREQ(fonts.attribute("w:ascii").value(), "Times New Roman");
  // w:sz counts half-points, so 20 is 10 point text here, and the 18 expected in the headers is 9
  // point.
  EXPECT_STREQ(cell[3].child("w:r").child("w:rPr").child("w:sz").attribute("w:val").value(), "20");

  pugi::xml_node section = body.child("w:sectPr");
  EXPECT_STREQ(section.child("w:docGrid").previous_sibling().name(), "w:titlePg");

  for (const char* name : {"word/header1.xml", "word/header2.xml"}) {
    pugi::xml_document header = parse(parts.at(name));
    pugi::xml_node p = header.document_element().child("w:p");
    EXPECT_EQ(text_of(p),
              "Monthly Workforce Report - Continuation | PIID: 2031JW26Q00082\nBilling period: "
              "2026-08-01 to "
              "2026-08-31 | UNSIGNED DRAFT - REVIEW REQUIRED");
    EXPECT_STREQ(p.child("w:r").child("w:rPr").child("w:sz").attribute("w:val").value(), "18");
    EXPECT_FALSE(p.child("w:r").child("w:rPr").child("w:b"));
  }
}

TEST(OccRender, EveryKindOfPageHasAPageNumberAndTheDraftNamesNoAuthor) {
  const auto parts = entries(render_prepared(clean()));
  pugi::xml_document doc = parse(parts.at("word/document.xml"));
  pugi::xml_document rels = parse(parts.at("word/_rels/document.xml.rels"));
  pugi::xml_node section = doc.document_element().child("w:body").child("w:sectPr");
  // Word uses the first-page footer when w:titlePg is set, and the even-page footer when
  // w:evenAndOddHeaders is in the settings. Without these two, the footers checked below could
  // exist and still not be shown.
  ASSERT_TRUE(section.child("w:titlePg"));  // a first page of its own
  ASSERT_TRUE(parse(parts.at("word/settings.xml"))
                  .document_element()
                  .child("w:evenAndOddHeaders"));  // even pages too
  std::map<std::string, std::string> footers;
  for (pugi::xml_node ref : section.children("w:footerReference")) {
    // A footer reference carries just a relationship id. The relationships part turns it into a
    // target relative to word/, which gives the member name to look up.
    std::string id = ref.attribute("r:id").value();
    pugi::xml_node rel =
        rels.document_element().find_child_by_attribute("Relationship", "Id", id.c_str());
    footers[ref.attribute("w:type").value()] =
        std::string("word/") + rel.attribute("Target").value();
  }
  ASSERT_EQ(footers.size(), 3u);
  for (const char* type : {"default", "even", "first"}) {
    SCOPED_TRACE(type);
    // Checked before footers[type] is read, because operator[] on a missing key would quietly
    // insert an empty name.
    ASSERT_EQ(footers.count(type), 1u);
    pugi::xml_document footer = parse(parts.at(footers[type]));
    std::string text, fields;
    // Visible text and field instructions are gathered separately. The digits in "Page 1 of 1" are
    // stored text, so the field codes must be there as well for Word to number the pages. Joining
    // " PAGE " and " NUMPAGES " gives the double space expected below.
    for (pugi::xml_node run : footer.document_element().child("w:p").children("w:r")) {
      text += run.child("w:t").text().get();
      fields += run.child("w:instrText").text().get();
    }
    EXPECT_NE(text.find("- Page 1 of 1"), std::string::npos) << text;
    EXPECT_EQ(fields, " PAGE  NUMPAGES ");
  }

  pugi::xml_document core = parse(parts.at("docProps/core.xml"));
  EXPECT_STREQ(core.document_element().child("dc:title").text().get(),
               "OCC Monthly Workforce Report");
  pugi::xml_document app = parse(parts.at("docProps/app.xml"));
  EXPECT_STREQ(app.document_element().child("Application").text().get(), "Corvalen");
  // Lists the property elements of the core part and then the app part. Comparing the complete
  // list means that an added element such as dc:creator fails the test, without naming the
  // unwanted ones.
  std::vector<std::string> names;
  for (const auto* props : {&core, &app})
    for (pugi::xml_node child : props->document_element().children())
      names.emplace_back(child.name());
  EXPECT_EQ(names, (std::vector<std::string>{"dc:title", "Application", "DocSecurity"}));

  // The worker table fits between the side margins of the landscape page.
  pugi::xml_node margins = section.child("w:pgMar");
  // Adds up the grid columns of the second table in the body. Column widths, page width and
  // margins are all in twips, so they can be compared directly.
  long grid = 0;
  for (pugi::xml_node col :
       kids(doc.document_element().child("w:body"), "w:tbl")[1].child("w:tblGrid").children())
    grid += col.attribute("w:w").as_int();
  EXPECT_LE(grid, section.child("w:pgSz").attribute("w:w").as_int() -
                      margins.attribute("w:left").as_int() - margins.attribute("w:right").as_int());
}

TEST(OccRender, TenLinesGiveOneHeaderAndTenRowsInOrder) {
  Json p = clean();
  // One valid worker line serves as the pattern for ten. Number and last name vary, so that a row
  // out of order or filled from the wrong line shows up.
  Json line = p["lines"][0];
  p["lines"] = Json::array();
  for (int i = 1; i <= 10; ++i) {
    line["line_number"] = i;
    line["last_name"] = "Name" + std::to_string(i);
    p["lines"].push_back(line);
  }
  pugi::xml_document doc = parse(entries(render_prepared(p)).at("word/document.xml"));
  pugi::xml_node table = kids(doc.document_element().child("w:body"), "w:tbl")[1];
  std::vector<pugi::xml_node> rows = kids(table, "w:tr");
  ASSERT_EQ(rows.size(), 11u);

  // w:tblHeader makes Word repeat the row at the top of each page the table runs on to,
  // w:cantSplit keeps a row on one page, and w:keepNext holds the heading together with the row
  // after it.
  EXPECT_TRUE(rows[0].child("w:trPr").child("w:tblHeader"));
  EXPECT_STREQ(rows[0].child("w:trPr").last_child().name(), "w:cantSplit");
  for (pugi::xml_node cell : rows[0].children("w:tc"))
    for (pugi::xml_node para : cell.children("w:p"))
      EXPECT_TRUE(para.child("w:pPr").child("w:keepNext"));
  EXPECT_EQ(text_of(rows[0].child("w:tc").child("w:p")), "Line No.");

  std::vector<std::string> widths;
  for (pugi::xml_node col : table.child("w:tblGrid").children("w:gridCol"))
    widths.push_back(col.attribute("w:w").value());
  ASSERT_EQ(widths.size(), 13u);
  EXPECT_STREQ(table.child("w:tblPr").last_child().name(), "w:tblLayout");

  for (int i = 1; i <= 10; ++i) {
    pugi::xml_node row = rows[i];
    EXPECT_TRUE(row.child("w:trPr").child("w:cantSplit"));
    // find_node searches the descendants and not the row itself, hence the separate attribute
    // check on the row. Word expects paragraph ids to be unique in a document, so rows repeated
    // from one pattern must not carry them.
    EXPECT_TRUE(row.find_node([](pugi::xml_node n) {
                     return bool(n.attribute("w14:paraId")) || bool(n.attribute("w:rsidR"));
                   })
                    .empty());
    EXPECT_FALSE(row.attribute("w14:paraId"));
    std::vector<pugi::xml_node> cells = kids(row, "w:tc");
    ASSERT_EQ(cells.size(), 13u);
    // Cell widths are compared as attribute text with the grid column at the same index, so a cell
    // that drifts from its column is caught.
    for (std::size_t c = 0; c < 13; ++c)
      EXPECT_EQ(cells[c].child("w:tcPr").child("w:tcW").attribute("w:w").value(), widths[c]);
    EXPECT_EQ(text_of(cells[0].child("w:p")), std::to_string(i));
    EXPECT_EQ(text_of(cells[4].child("w:p")), "Name" + std::to_string(i) + ", Alice");
    // Three lines in one paragraph, separated by breaks.
    EXPECT_EQ(kids(cells[1], "w:p").size(), 1u);
    EXPECT_EQ(text_of(cells[1].child("w:p")), "2026-08-01\nto\n2026-08-31");
    EXPECT_EQ(text_of(cells[9].child("w:p")), "2026-01-01\nto\n2026-12-31");
    EXPECT_EQ(text_of(cells[7].child("w:p")), "15.5");
  }
}

TEST(OccRender, RefusesUncleanPreparationsBeforeReadingTheTemplate) {
  // An absent template raises TemplateUnavailableError, as the template test below shows. Getting
  // the message about exceptions instead proves that the preparation is checked first.
  const std::filesystem::path missing = "/nonexistent/occ.docx";
  // Each change is applied to a fresh clean() value, so any one of the four has to be enough for
  // refusal: a listed exception, another input status, a set ready_to_file or a foreign template
  // id.
  for (auto change : std::vector<std::function<void(Json&)>>{
           [](Json& p) {
             p["exceptions"].push_back(Json{{"code", "X"}});
           },
           [](Json& p) { p["input_status"] = "REVIEW REQUIRED"; },
           [](Json& p) { p["ready_to_file"] = true; },
           [](Json& p) { p["template_id"] = "other"; },
       }) {
    Json p = clean();
    change(p);
    try {
      render_prepared(p, missing);
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(
          e.what(),
          "Resolve staffing and reconciliation exceptions before producing an unsigned form draft");
    }
  }
}

TEST(OccRender, RefusesAnyOtherTemplate) {
  std::string tpl = testing::read_bytes(occ::shipped_template_path());
  // Same parts re-packed (as a word processor re-saving it would) is still another file.
  zip::Writer writer;
  zip::Reader reader(tpl);
  // Member names, order and contents stay the same; what differs is the zip packaging. The refusal
  // below therefore shows that the file as a whole is compared, not its parts.
  for (const zip::Member& m : reader.members()) writer.add(m.name, reader.read(m, 1 << 26));
  const std::string repacked = writer.finish();
  try {
    render_prepared(clean(), occ::TemplateBytes{repacked});
    FAIL();
  } catch (const TemplateUnavailableError& e) {
    EXPECT_STREQ(e.what(), "The DOCX template does not match the retained government instrument");
  }
  testing::TempDir dir;
  testing::write_bytes(dir / "copy.docx", tpl);
  // A byte-identical copy under another path is accepted and gives the same output, so content
  // decides and location does not.
  EXPECT_EQ(render_prepared(clean(), dir / "copy.docx"), render_prepared(clean()));
  EXPECT_THROW(render_prepared(clean(), dir / "absent.docx"), TemplateUnavailableError);
}

TEST(OccRender, NeedsAtLeastOneLine) {
  Json p = clean();
  // The rest of the preparation stays clean, which leaves the empty list as the sole ground for
  // refusal.
  p["lines"] = Json::array();
  try {
    render_prepared(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "An official-form draft needs at least one explicit worker line");
  }
}

TEST(OccRender, LengthLimitsPerField) {
  const std::pair<const char*, std::size_t> limits[] = {
      {"first_name", 50},  {"last_name", 50},  {"labor_category", 80}, {"piv_number", 40},
      {"work_email", 100}, {"work_phone", 35}, {"work_address", 180}};
  for (const auto& [key, maximum] : limits) {
    Json p = clean();
    // Blank-separated words keep the wrapped height within capacity at the maximum.
    std::string at_limit;
    while (at_limit.size() < maximum) at_limit += at_limit.size() % 4 == 3 ? ' ' : 'a';
    // Where the maximum is a multiple of four, the loop ends on a blank: for 80, index 79 has
    // remainder 3. Overwriting it makes the value end in a letter at its full length.
    at_limit.back() = 'a';
    p["lines"][2][key] = at_limit;
    EXPECT_NO_THROW(render_prepared(p)) << key;
    p["lines"][2][key] = at_limit + "a";
    try {
      render_prepared(p);
      // Records the failure and goes on, so one run reports all fields with a wrong limit. FAIL()
      // would leave the test at the first.
      ADD_FAILURE() << key;
    } catch (const Error& e) {
      EXPECT_EQ(
          std::string(e.what()),
          std::string(key) + " exceeds the validated form layout limit; review the source field");
    }
  }
  for (const auto& [key, maximum] :
       {std::pair<const char*, std::size_t>{"company_name", 140}, {"piid", 60}}) {
    Json p = clean();
    // An unbroken run is enough at the maximum here, in contrast to the blank-separated words used
    // for worker fields. Both contractor fields share one message, which does not name the field.
    p["contractor"][key] = std::string(maximum, 'X');
    EXPECT_NO_THROW(render_prepared(p)) << key;
    p["contractor"][key] = std::string(maximum + 1, 'X');
    try {
      render_prepared(p);
      ADD_FAILURE() << key;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Contract identifiers exceed the validated layout limits");
    }
  }
}

TEST(OccRender, LimitIsCheckedBeforeCapacity) {
  Json p = clean();
  p["lines"][0]["work_address"] = std::string(180, 'W');  // 30 estimated lines
  // The address has exactly its permitted 180 characters but is too tall for a row of 28 lines,
  // while the first name is one character too long. Both rules are broken, and the message must be
  // the one about length.
  p["lines"][0]["first_name"] = std::string(51, 'a');
  try {
    render_prepared(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "first_name exceeds the validated form layout limit; review the source field");
  }
}

TEST(OccRender, RowCapacityOfTwentyEightLines) {
  // Work address column: 1308 twips, 54600 available; two 20000-wide letters per line.
  std::string e_acute = "\xC3\xA9";
  std::string at_capacity;
  for (int i = 0; i < 56; ++i) at_capacity += e_acute;
  // Pins the estimate first, so that a change in letter widths fails here and not as a puzzling
  // refusal further down.
  ASSERT_EQ(estimated_lines(at_capacity, 1308), 28);
  Json p = clean();
  p["lines"][1]["work_address"] = at_capacity;
  EXPECT_NO_THROW(render_prepared(p));
  p["lines"][1]["work_address"] = at_capacity + e_acute;
  try {
    render_prepared(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(
        e.what(),
        "Worker line 2 exceeds the wrapped-line layout capacity; review long field values");
  }
  // The same number of ASCII letters fits easily.
  p["lines"][1]["work_address"] = std::string(85, 'e');
  EXPECT_NO_THROW(render_prepared(p));
}

TEST(OccRender, EstimatedLines) {
  // The width is a Json value because estimated_lines accepts numbers and numeric strings alike;
  // the cases cover an integer, a float and strings with and without a fraction.
  struct Case {
    const char* value;
    Json width;
    long long lines;
  };
  // Empty text still counts as one line, and a lone line feed as two. ABCDE fits three letters in
  // 24000 of 25000 units, leaving two for a second line. MMM-MMM comes out as MM, M-, MM, M: the
  // second word does not fill up the line with the hyphen.
  const Case cases[] = {
      {"Jane Doe", 1656, 1},
      {"Jane Doe", 716, 2},
      {"Doe, Jane", 716, 3},
      {"Doe, Jane", "716", 3},
      {"Doe, Jane", 716.0, 3},
      {"Jane Doe", "1656.5", 1},
      {"", 716, 1},
      {"a\nb", 716, 2},
      {"\n", 716, 2},
      // A token wider than a line breaks between characters: 5 x 8000 in 25000.
      {"ABCDE", 716, 2},
      // "-" is a token of its own; the word after it moves whole, then breaks.
      {"MMM-MMM", 716, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(estimated_lines(c.value, c.width), c.lines) << c.value << " " << c.width;
}

}  // namespace
}  // namespace corvalen
