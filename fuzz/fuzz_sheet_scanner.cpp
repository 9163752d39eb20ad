// Differential libFuzzer target: the input is worksheet XML, packed into a workbook with fixed
// shared strings and styles, and read by expat alone and by the worksheet scanner alone. The
// scanner must give exactly expat's rows and refusal, or decline having handed out only rows
// expat hands out too (the reader then has expat read the part again and passes over those rows).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "engine/xlsx.h"
#include "io/zip.h"

using namespace corvalen;

namespace {

std::string pack(std::string_view sheet) {
  corvalen::zip::Writer w;
  w.add("_rels/.rels",
        "<Relationships><Relationship Id=\"r\" Type=\"x/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>",
        corvalen::zip::Compression::Store);
  w.add("xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"s\"/></sheets></workbook>",
        corvalen::zip::Compression::Store);
  w.add("xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"s\" Type=\"x/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"t\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"u\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>",
        corvalen::zip::Compression::Store);
  w.add("xl/worksheets/sheet1.xml", sheet, corvalen::zip::Compression::Store);
  w.add("xl/sharedStrings.xml",
        "<sst><si><t>alpha</t></si><si><t>b&amp;c</t></si><si><r><t>x</t></r><r><t>y</t></r></si></"
        "sst>",
        corvalen::zip::Compression::Store);
  w.add("xl/styles.xml",
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf "
        "numFmtId=\"20\"/></cellXfs></styleSheet>",
        corvalen::zip::Compression::Store);
  return w.finish();
}

void put(std::string& out, long long v) {
  out += ' ';
  out += std::to_string(v);
}

// Every row and cell as text, then "!" and the refusal's message when there is one.
std::string outcome(const XlsxWorkbook& book, SheetReader reader) {
  std::string out;
  try {
    auto ws = book.open("S", UINT64_MAX, reader);
    out += "dimension";
    put(out, static_cast<long long>(ws->declared_last_row().value_or(0)));
    while (const XlsxRow* row = ws->next()) {
      out += "\nrow";
      put(out, static_cast<long long>(row->number));
      for (const XlsxCell& c : row->cells) {
        out += "\n  cell";
        put(out, c.column);
        put(out, static_cast<int>(c.type));
        put(out, c.formula);
        put(out, c.boolean);
        put(out, c.integer);
        char number[64];
        std::snprintf(number, sizeof number, " %a", c.number);
        out += number;
        for (int v : {c.date_time.year, c.date_time.month, c.date_time.day, c.date_time.hour,
                      c.date_time.minute, c.date_time.second, c.date_time.microsecond})
          put(out, v);
        out += " [";
        for (unsigned char ch : c.text) {
          if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
            out += static_cast<char>(ch);
          } else {
            std::snprintf(number, sizeof number, "\\x%02x", ch);
            out += number;
          }
        }
        out += ']';
      }
    }
  } catch (const Error& e) {
    out += "\n!";
    out += e.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string sheet;
  // An input starting with '@' and one byte N is put behind a comment that ends N bytes before
  // the readers' first 64 KiB piece does, so that its markup falls across two pieces.
  if (input.size() >= 2 && input[0] == '@') {
    const std::size_t cut = static_cast<unsigned char>(input[1]);
    sheet = "<!--" + std::string(65536 - 7 - cut, ' ') + "-->";
    sheet.append(input.substr(2));
  } else {
    sheet.assign(input);
  }
  const std::string bytes = pack(sheet);
  const corvalen::zip::Reader archive(bytes);
  const XlsxWorkbook book(archive);
  const std::string expat = outcome(book, SheetReader::Expat);
  // Alone, the scanner gives expat's outcome, or expat's first rows and then its decline.
  const std::string alone = outcome(book, SheetReader::ScannerOnly);
  const std::size_t declined = alone.find("\n!Worksheet scanner declined ");
  const bool same = declined == std::string::npos
                        ? alone == expat
                        : expat.compare(0, declined, alone, 0, declined) == 0;
  if (!same) {
    std::fprintf(stderr, "scanner alone differs from expat\nexpat:   %s\nscanner: %s\n",
                 expat.c_str(), alone.c_str());
    std::abort();
  }
  return 0;
}
