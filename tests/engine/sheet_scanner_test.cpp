// The worksheet scanner against expat: the XML forms it reads itself, the cases it leaves to
// expat (which then decides, rows and message alike), and input cut at its read buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/xlsx.h"
#include "io/zip.h"

namespace corvalen {
namespace {

// Compares the worksheet reader's modes on hand-written XML. A sheet is packed into a minimal
// workbook, read, and turned into one string that includes any refusal; that string is then
// compared with the one expat's mode gives. ScannerOnly reports a declined construct as an error,
// while Scanner lets expat take over, so the first shows who did the work and the second that the
// result is unaffected. The shared strings below are index 0, alpha, and index 1, b&c, which is
// joined from two runs.
const char* SHARED_STRINGS =
    "<sst><si><t>alpha</t></si><si><r><t>b</t></r><r><t>&amp;c</t></r></si></sst>";
// Style 0 is the general format and style 1 uses the built-in date format 14, so a cell with s="1"
// and the value 46237 stands for 3 August 2026.
const char* STYLES =
    "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";

// A workbook of one sheet "S" whose XML is `sheet`; with `strings_last`, the shared strings come
// after the worksheet in the archive.
std::string book(const std::string& sheet, bool strings_last = false) {
  zip::Writer w;
  w.add("_rels/.rels",
        "<Relationships><Relationship Id=\"r\" Type=\"x/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>");
  w.add("xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"s\"/></sheets></workbook>");
  // The parts are reached through relationships: the root one leads to the workbook, and the
  // sheet's r:id leads to the entry with Id s here. Both ids have to change together, or the sheet
  // can no longer be found.
  w.add("xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"s\" Type=\"x/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"t\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"u\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>");
  // Parts go into the archive in the order they are added, so the flag moves the strings behind
  // the sheet and changes nothing else.
  if (!strings_last) w.add("xl/sharedStrings.xml", SHARED_STRINGS);
  w.add("xl/worksheets/sheet1.xml", sheet);
  if (strings_last) w.add("xl/sharedStrings.xml", SHARED_STRINGS);
  w.add("xl/styles.xml", STYLES);
  return w.finish();
}

// The rows as text (row numbers, columns, types, values, formula flags), then the refusal.
std::string rows_of(const std::string& bytes, SheetReader reader) {
  // Rows gathered before a refusal stay in the text, so two results are equal only if the refusal
  // also comes after the same rows.
  std::string out;
  try {
    zip::Reader archive(bytes);
    XlsxWorkbook workbook(archive);
    auto ws = workbook.open("S", UINT64_MAX, reader);
    if (ws->declared_last_row())
      out += "dimension " + std::to_string(*ws->declared_last_row()) + "\n";
    while (const XlsxRow* row = ws->next()) {
      out += std::to_string(row->number) + ":";
      for (const XlsxCell& c : row->cells) {
        char number[64];
        // The %a form writes the exact binary value, so a difference in the last bit of a number
        // is not rounded away.
        std::snprintf(number, sizeof number, "%a", c.number);
        out += " " + std::to_string(c.column) + "/" + std::to_string(static_cast<int>(c.type)) +
               (c.formula ? "f" : "") + "/" + std::to_string(c.integer) + "/" + number + "/" +
               std::to_string(c.date_time.year) + "-" + std::to_string(c.date_time.month) + "-" +
               std::to_string(c.date_time.day) + "/[" + std::string(c.text) + "]";
      }
      out += "\n";
    }
  } catch (const Error& e) {
    // The exclamation mark sets a refusal apart from rows. Some tests search the text for it, so
    // the cells of their sheets must not contain one.
    out += std::string("! ") + e.what();
  }
  return out;
}

// The head goes between the opening tag and sheetData, which is where a dimension element belongs.
// Its last row is then printed by rows_of before the rows.
std::string sheet_of(const std::string& rows, const std::string& head = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet>" + head +
         "<sheetData>" + rows + "</sheetData></worksheet>";
}

TEST(SheetScanner, ReadsWellFormedMarkupItselfAsExpatDoes) {
  // Each entry is markup the scanner has to handle alone. Several use shared formulas because a
  // dependent cell finds its master through the si value: the lookup works only if references are
  // decoded and white space is normalised as XML requires. In the CDATA case &amp; stays five
  // characters, since nothing is decoded there.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain cells",
       sheet_of("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                "<c r=\"C1\" s=\"1\"><v>46237</v></c><c r=\"D1\" t=\"b\"><v>1</v></c></row>",
                "<dimension ref=\"A1:D1\"/>")},
      {"entities and references",
       sheet_of("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lt;a&gt; &amp; &quot;b&quot; "
                "&apos;c&apos; "
                "&#65;&#x42;&#x1F600;&#233;</t></is></c><c r=\"B1\" "
                "t=\"str\"><f>A1&amp;\"&#x20;x\"</f></c></row>")},
      {"references in attributes",
       sheet_of("<row r=\"1\"><c r=\"&#65;1\" t=\"inlineStr\"><is><t>x</t></is></c><c "
                "r='B&#x31;'><f t=\"shared\" "
                "ref=\"B1:B2\" si=\"&#48;\">A1*2</f></c></row><row r=\"2\"><c r=\"B2\"><f "
                "t=\"shared\" si=\"0\"/></c></row>")},
      {"CDATA",
       sheet_of(
           "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<b>&amp;]]> tail</t></is></c>"
           "<c r=\"B1\"><v><![CDATA[12]]></v></c></row>")},
      {"namespace prefixes",
       "<x:worksheet xmlns:x=\"urn:x\"><x:dimension ref=\"A1:B2\"/><x:sheetData><x:row "
       "x:r=\"2\"><x:c r=\"A2\" "
       "t=\"inlineStr\"><x:is><x:r><x:t>a</x:t></x:r><x:rPh><x:t>ph</x:t></x:rPh></x:is></x:c><x:c "
       "r=\"B2\"><x:v>3</x:v>"
       "</x:c></x:row></x:sheetData></x:worksheet>"},
      {"single quotes and spaces around =",
       sheet_of("<row   r = '1' ><c r='A1'\tt = \"inlineStr\"\n><is ><t\r\n>q\"'</t ></is></c "
                "><c\r\nr=\"B1\"/></row>")},
      // A literal tab becomes a space, a referenced one stays a tab: the third formula finds no
      // master.
      {"whitespace normalised in attributes",
       sheet_of("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A3\" "
                "si=\"x\ty\r\nz\">B1</f></c></row>"
                "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"x y z\"/></c></row>"
                "<row r=\"3\"><c r=\"A3\"><f t=\"shared\" si=\"x&#9;y z\"/></c></row>")},
      {"line ends in text",
       sheet_of("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\r\nb\rc\nd&#13;&#10;</t></is>"
                "</c></row>\r\n")},
      {"comments and instructions",
       "<?xml version='1.0'?>\r\n<!-- before -->\n<?app data?>\n<worksheet><!----><sheetData><!-- "
       "a - b -->"
       "<?pi?><row r=\"1\"><c r=\"A1\"><v>1<!-- inside "
       "-->2</v></c></row></sheetData></worksheet>\n<!-- after -->\n<?end?>\n"},
      {"byte-order mark",
       "\xEF\xBB\xBF<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>caf\xC3\xA9 \xE2\x82\xAC "
       "\xF0\x9F\x98\x80</t></is></c></row></sheetData></worksheet>"},
      {"an empty sheet", "<worksheet><sheetData/></worksheet>"},
      {"refusals of the reader itself",
       sheet_of("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>")},
      {"array formula refused",
       sheet_of("<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1\">1</f></c></row>")},
  };
  for (const auto& [name, sheet] : cases) {
    const std::string bytes = book(sheet);
    // This result is the reference and may itself be a refusal; the message and the rows before it
    // then have to match as well.
    const std::string expat = rows_of(bytes, SheetReader::Expat);
    // ScannerOnly has no fallback, so a match shows that the scanner read the whole sheet itself.
    // With Scanner alone, a silent switch to expat would give the same text.
    EXPECT_EQ(rows_of(bytes, SheetReader::ScannerOnly), expat) << name;
    EXPECT_EQ(rows_of(bytes, SheetReader::Scanner), expat) << name;
  }
}

// The list mixes malformed XML with well-formed XML that the scanner does not take on, marked as
// such in the names. Both are checked alike: the scanner must decline, and the final result must
// be expat's, be it rows or a refusal.
TEST(SheetScanner, LeavesWhatItDeclinesToExpat) {
  // Each is declined by the scanner; the reader's result is expat's, refusal message included.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"document type",
       "<!DOCTYPE worksheet [<!ENTITY e \"x\">]><worksheet><sheetData/></worksheet>"},
      {"undefined entity", sheet_of("<row><c t=\"inlineStr\"><is><t>&e;</t></is></c></row>")},
      {"reference to no character",
       sheet_of("<row><c t=\"inlineStr\"><is><t>&#0;</t></is></c></row>")},
      {"surrogate reference",
       sheet_of("<row><c t=\"inlineStr\"><is><t>&#xD800;</t></is></c></row>")},
      {"mismatched end tag", sheet_of("<row><c><v>1</c></v></row>")},
      {"repeated attribute", sheet_of("<row r=\"1\" r=\"1\"/>")},
      {"attributes without space", sheet_of("<row r=\"1\"><c r=\"A1\"t=\"s\"><v>0</v></c></row>")},
      {"unquoted attribute", sheet_of("<row r=1/>")},
      {"'<' in an attribute", sheet_of("<row r=\"<\"/>")},
      {"]]> in text", sheet_of("<row><c t=\"inlineStr\"><is><t>a]]>b</t></is></c></row>")},
      {"-- in a comment", sheet_of("<!-- a -- b --><row/>")},
      {"invalid UTF-8", sheet_of("<row><c t=\"inlineStr\"><is><t>\xC3\x28</t></is></c></row>")},
      {"control character", sheet_of("<row><c t=\"inlineStr\"><is><t>a\x01</t></is></c></row>")},
      {"second root", "<worksheet><sheetData/></worksheet><worksheet/>"},
      {"text after the root", "<worksheet><sheetData/></worksheet>x"},
      // A tag begun after the root at the very end of the part: expat refuses it at its start,
      // before the rows of the same read are handed out.
      {"a start tag begun after the root", sheet_of("<row><c><v>1</v></c></row>") + "<c t=\"s"},
      {"an end tag begun after the root", sheet_of("<row><c><v>1</v></c></row>") + "</w"},
      {"a tag begun after the root and white space",
       sheet_of("<row><c><v>1</v></c></row>") + " \n<d a=\"1\""},
      {"unclosed root", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData>"},
      {"CDATA outside the root", "<![CDATA[x]]><worksheet><sheetData/></worksheet>"},
      {"misplaced declaration", " <?xml version=\"1.0\"?><worksheet><sheetData/></worksheet>"},
      {"another encoding (well-formed)",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData><row><c "
       "t=\"inlineStr\"><is><t>caf\xE9</t>"
       "</is></c></row></sheetData></worksheet>"},
      {"a name outside ASCII (well-formed)",
       sheet_of("<row><c t=\"inlineStr\"><is><t>x</t><\xC3\xA9t\xC3\xA9/></is></c></row>")},
      {"a long character reference (well-formed)",
       sheet_of("<row><c t=\"inlineStr\"><is><t>&#0000000000065;</t></is></c></row>")},
      {"empty document", ""},
  };
  for (const auto& [name, sheet] : cases) {
    const std::string bytes = book(sheet);
    const std::string expat = rows_of(bytes, SheetReader::Expat);
    // The message is searched for and not compared whole, because rows handed out before the
    // decline may stand in front of it.
    EXPECT_NE(rows_of(bytes, SheetReader::ScannerOnly)
                  .find("! Worksheet scanner declined xl/worksheets/sheet1.xml"),
              std::string::npos)
        << name;
    EXPECT_EQ(rows_of(bytes, SheetReader::Scanner), expat) << name;
  }
  // The markup is well formed, but the workbook has only the strings 0 and 1, so index 2 is
  // refused. Neither the row nor the cell has an r attribute; the A1 in the message comes from
  // their position.
  EXPECT_EQ(rows_of(book(sheet_of("<row><c t=\"s\"><v>2</v></c></row>")), SheetReader::Scanner),
            "! Invalid shared string reference at cell A1");
}

// A sheet larger than the scanner's 64 KiB reads, so that `token` falls across the boundary
// between two reads at each offset from `first` to `last`.
std::vector<std::string> sheets_cutting(const std::string& token_row, std::size_t first,
                                        std::size_t last) {
  std::vector<std::string> sheets;
  const std::string head = "<worksheet><sheetData>";
  const std::string filler_row =
      "<row><c t=\"inlineStr\"><is><t>filler \xC3\xA9</t></is></c></row>";
  // Both ends are included. Cut 0 starts the token right at the second read, and a cut equal to
  // its length ends it exactly at the boundary.
  for (std::size_t cut = first; cut <= last; ++cut) {
    // The filler stops about 400 bytes short of the boundary, leaving room for the comment and for
    // the part of the token that lies before the cut.
    std::string xml = head;
    while (xml.size() + filler_row.size() < 65536 - 400) xml += filler_row;
    // Pad with a comment so that the token row starts exactly `cut` bytes before the boundary.
    const std::size_t pad = 65536 - cut - xml.size() - 7;
    // The 7 in the sum is the length of the comment's own marks. The filler ends at 65,116 bytes,
    // so cut 10 gives 403 spaces and the token starts at 65,526. A cut above 413 would make the
    // unsigned subtraction wrap round to a huge length.
    xml += "<!--" + std::string(pad, ' ') + "-->";
    xml += token_row;
    // More markup follows the token, so the second read has to carry on correctly after the piece
    // that was cut.
    xml += filler_row + "</sheetData></worksheet>";
    sheets.push_back(std::move(xml));
  }
  return sheets;
}

TEST(SheetScanner, TokensCutBetweenReads) {
  // Each row is moved across the boundary one byte at a time, so the cut falls inside every
  // character, reference and tag of it in turn. The row numbered 3000 has to stay above the 1,142
  // unnumbered filler rows in front of it.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"multi-byte characters",
       "<row><c "
       "t=\"inlineStr\"><is><t>"
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</t>"
       "</is></c><c t=\"inlineStr\" x=\"\xF0\x9F\x98\x80\xC3\xA9\"><is><t>v</t></is></c></row>"},
      {"entities and references",
       "<row><c t=\"inlineStr\"><is><t>&amp;&lt;&#x1F600;&#233;&quot;</t></is></c>"
       "<c t=\"inlineStr\" y=\"&amp;&#65;\"><is><t>w</t></is></c></row>"},
      {"line ends", "<row><c t=\"inlineStr\"><is><t>a\r\n\r\n\rb]]</t></is></c></row>"},
      {"a row with shared strings and a formula",
       "<row r=\"3000\" spans=\"1:3\"><c r=\"A3000\" t=\"s\"><v>1</v></c><c r=\"B3000\" "
       "s=\"1\"><v>46237.5</v></c>"
       "<c r=\"C3000\"><f>A3000&amp;B3000</f></c></row>"},
      {"CDATA and a comment",
       "<row><c t=\"inlineStr\"><is><t><![CDATA[\xC3\xA9<]]><!-- \xE2\x82\xAC "
       "--></t></is></c></row>"},
  };
  for (const auto& [name, row] : rows) {
    std::size_t cut = 0;
    for (const std::string& sheet : sheets_cutting(row, 0, row.size())) {
      // The sheets come in order of their cut, so a counter raised once per sheet gives the
      // offset. The check confirms that the row really starts there; with a wrong padding sum the
      // test could pass without cutting anything.
      ASSERT_EQ(sheet.compare(65536 - cut++, row.size(), row), 0);
      const std::string bytes = book(sheet);
      const std::string expat = rows_of(bytes, SheetReader::Expat);
      // Two equal refusals would say nothing about the cut, so expat has to accept the sheet. A
      // refusal stands at the end of the text, hence the last 200 characters.
      ASSERT_EQ(expat.find('!'), std::string::npos)
          << name << ": " << expat.substr(expat.size() - 200);
      // An assertion that ends the test is used because one mistake could otherwise be reported
      // again for each offset, with the full rows of a 64 KiB sheet every time.
      ASSERT_EQ(rows_of(bytes, SheetReader::ScannerOnly), expat) << name;
    }
  }
}

TEST(SheetScanner, TokensLongerThanAPiece) {
  // Text, an attribute value, a comment and a CDATA section each several times the 64 KiB piece.
  std::string text, value, comment;
  // Each unit takes 11 bytes and decodes to 6, with the line end reduced to a single line feed.
  // The whole is 330,000 bytes, so units are cut at varying places.
  for (int i = 0; i < 30000; ++i) text += "ab&amp;\xC3\xA9\r\n";
  // The hyphens stand singly because two in a row are not allowed inside an XML comment.
  for (int i = 0; i < 40000; ++i) comment += "a-b ";
  // Each unit decodes to v, space, w, space: the reference gives the first space and the tab is
  // normalised to the second. The same 180,000 bytes name the shared formula in B1 and in B2, so
  // the long value also serves as a lookup key.
  for (int i = 0; i < 20000; ++i) value += "v&#x20;w\t";
  const std::string sheet = sheet_of(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text +
      "</t></is></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"" + value +
      "\">A1</f></c></row><!--" + comment + "--><row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"" +
      value + "\"/></c><c r=\"C2\" t=\"inlineStr\"><is><t><![CDATA[" + std::string(100000, 'x') +
      "\r\n]]></t></is></c></row>");
  const std::string bytes = book(sheet);
  const std::string expat = rows_of(bytes, SheetReader::Expat);
  ASSERT_EQ(expat.find('!'), std::string::npos) << expat.substr(0, 200);
  EXPECT_EQ(rows_of(bytes, SheetReader::ScannerOnly), expat);
}

TEST(SheetScanner, SharedStringsBeforeOrAfterTheSheetInTheArchive) {
  const std::string sheet = sheet_of(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>");
  const std::string before = rows_of(book(sheet, false), SheetReader::Scanner);
  // The fields are column, type, integer, number, date and text. The 4 is the numeric value of the
  // cell type, so reordering that enumeration changes this line. The integer stays 0 even for
  // string 1: a cell carries the resolved text and not its index.
  EXPECT_EQ(before, "1: 0/4/0/0x0p+0/0-0-0/[alpha] 1/4/0/0x0p+0/0-0-0/[b&c]\n");
  // With the strings stored last, the reader meets the sheet first in the archive and still has to
  // resolve both indexes.
  EXPECT_EQ(rows_of(book(sheet, true), SheetReader::Scanner), before);
}

TEST(SheetScanner, ExpatTakesOverAfterRowsWereHandedOut) {
  // Thousands of rows first, so that the declined construct comes several reads in; the rows
  // already handed out are neither repeated nor lost.
  std::string rows;
  // These rows take about 190,000 bytes, which puts the tail in the third 64 KiB of the sheet.
  for (int r = 1; r <= 4000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
            std::to_string(r * 3) + "</v></c></row>";
  // The flag tells whether the scanner declines the tail. The first is well formed and expat reads
  // it as the letter A, the second has mismatched tags, and the third is sound markup whose row
  // numbers run backwards, which is no matter for the scanner to decline.
  const std::vector<std::pair<std::string, bool>> tails = {
      {"<row r=\"4001\"><c r=\"A4001\" t=\"inlineStr\"><is><t>&#0000000000065;</t></is></c></row>",
       true},
      {"<row r=\"4001\"><c r=\"A4001\"><v>1</c></row>", true},
      {"<row r=\"4001\"><c r=\"A4001\"><v>1</v></c></row><row r=\"4000\"/>", false},
  };
  for (const auto& [tail, declined] : tails) {
    const std::string bytes =
        book(sheet_of(rows + tail + "<row r=\"4002\"><c r=\"B4002\"><v>7</v></c></row>"));
    const std::string expat = rows_of(bytes, SheetReader::Expat);
    // A takeover that restarted the sheet or skipped ahead would show here as repeated or lost
    // rows.
    EXPECT_EQ(rows_of(bytes, SheetReader::Scanner), expat) << tail;
    // Without the fallback the result must differ from expat's exactly when the tail is declined,
    // which proves that the line above did exercise the takeover.
    EXPECT_EQ(rows_of(bytes, SheetReader::ScannerOnly) == expat, !declined) << tail;
  }
}

}  // namespace
}  // namespace corvalen
