// libFuzzer target: read_source over workbook bytes through a fixed payroll profile. Input that is
// not a ZIP archive is taken as worksheet, shared-string and style XML ("\n--\n" between them) and
// packed into a workbook first, so that mutations reach the XML readers past the CRC checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "engine/source.h"
#include "io/zip.h"

using corvalen::Json;

namespace {

std::string pack(std::string_view input) {
  std::string_view parts[3] = {input, "<sst/>", "<styleSheet/>"};
  for (int i = 0; i < 2; ++i) {
    std::size_t at = parts[i].find("\n--\n");
    if (at == std::string_view::npos) break;
    parts[i + 1] = parts[i].substr(at + 4);
    parts[i] = parts[i].substr(0, at);
    if (i == 0) parts[2] = "<styleSheet/>";
  }
  corvalen::zip::Writer w;
  w.add("_rels/.rels",
        "<Relationships><Relationship Id=\"r\" Type=\"x/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>",
        corvalen::zip::Compression::Store);
  w.add("xl/workbook.xml",
        "<workbook><sheets><sheet name=\"Payroll\" r:id=\"s\"/></sheets></workbook>",
        corvalen::zip::Compression::Store);
  w.add("xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"s\" Type=\"x/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"t\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"u\" Type=\"x/styles\" Target=\"/xl/styles.xml\"/></Relationships>",
        corvalen::zip::Compression::Store);
  w.add("xl/worksheets/sheet1.xml", parts[0], corvalen::zip::Compression::Store);
  w.add("xl/sharedStrings.xml", parts[1], corvalen::zip::Compression::Store);
  w.add("xl/styles.xml", parts[2], corvalen::zip::Compression::Store);
  return w.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Json profile = {{"columns",
                                {{"record_id", "record_id"},
                                 {"contract_id", "contract_id"},
                                 {"date", "date"},
                                 {"entity_key", "entity_key"},
                                 {"hours", "hours"},
                                 {"labor_cost", "labor_cost"}}},
                               {"source_system", "fuzz"},
                               {"sheet", "Payroll"},
                               {"date_format", "%m/%d/%Y"}};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string packed;
  if (input.substr(0, 2) != "PK") {
    packed = pack(input);
    input = packed;
  }
  try {
    corvalen::read_source("fuzz.xlsx", input, profile, "payroll");
  } catch (const corvalen::ImportFailure&) {
    // Refusals are the expected outcome; anything else escapes and is reported.
  }
  return 0;
}
