// Fixture builders for importer tests.
#include "import_support.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "io/zip.h"
#include "support/temp_dir.h"

namespace corvalen::testing {

// Builds importer inputs in memory: a JSON profile, workbooks written by libxlsxwriter, and XLSX
// packages put together from raw XML strings. The hand-made path collects its parts in a map keyed
// by member name, so replacements and omissions are applied by name before the archive is written.
// Caller text goes into that XML unescaped, which lets a test store malformed markup on purpose.
// The size patch works on finished archive bytes, so it has to be the last step.
Json payroll_profile(const Json& extra) {
  Json columns = Json::object();
  for (const char* f : {"record_id", "contract_id", "date", "entity_key", "hours", "labor_cost"})
    columns[f] = f;
  Json profile = {{"columns", columns}, {"source_system", "payroll-system"}, {"sheet", "Payroll"}};
  // Overrides work on top-level keys only: an extra "columns" object replaces the whole mapping
  // instead of being merged into it.
  for (auto it = extra.begin(); it != extra.end(); ++it) profile[it.key()] = it.value();
  return profile;
}

std::string xlsx_with(const std::function<void(lxw_workbook*)>& build, bool constant_memory) {
  // Both the workbook and the library's scratch files live here, so the directory must stay in
  // scope until the bytes have been read back.
  TempDir dir;
  std::string path = (dir / "book.xlsx").string();
  lxw_workbook_options options{};
  options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  // The options hold a bare char pointer, so the path needs a named string that outlives the call
  // below.
  std::string tmp = dir.path().string();
  options.tmpdir = tmp.data();
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_doc_properties properties{};
  properties.created = 1786000000;  // fixed, so that a fixture's bytes do not depend on the clock
  workbook_set_properties(wb, &properties);
  build(wb);
  // libxlsxwriter assembles the package on close, so the file is complete only after this succeeds
  // and must not be read earlier.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("libxlsxwriter failed");
  return read_bytes(path);
}

std::string hand_xlsx(const HandWorkbook& book) {
  std::map<std::string, std::string> parts;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"></Types>";
  parts["[Content_Types].xml"] = types;
  parts["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  std::string wb =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  if (book.date1904) wb += "<workbookPr date1904=\"1\"/>";
  wb += "<sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The one-based number ties three places together: sheet index 0 gets sheetId 1, relationship
  // rId1 and the member xl/worksheets/sheet1.xml. All three must change together.
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb +=
        "<sheet name=\"" + book.sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels +=
        "<Relationship Id=\"rId" + n +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet" +
        n + ".xml\"/>";
    parts["xl/worksheets/sheet" + n + ".xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
        book.sheets[i].before_sheet_data + "<sheetData>" + book.sheets[i].sheet_data +
        "</sheetData></worksheet>";
  }
  wb += "</sheets></workbook>";
  // The letter suffixes keep these two ids apart from the numbered sheet ids, however many sheets
  // there are.
  rels +=
      "<Relationship Id=\"rIdS\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
      "Target=\"sharedStrings.xml\"/><Relationship Id=\"rIdT\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/>";
  rels += "</Relationships>";
  parts["xl/workbook.xml"] = wb;
  parts["xl/_rels/workbook.xml.rels"] = rels;
  std::string sst =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // A string's position here is the index that a t="s" cell stores in its value, starting at 0.
  for (const std::string& s : book.shared_strings) sst += "<si>" + s + "</si>";
  parts["xl/sharedStrings.xml"] = sst + "</sst>";
  parts["xl/styles.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts>" +
      book.num_fmts + "</numFmts><cellXfs>" + book.cell_xfs + "</cellXfs></styleSheet>";
  // Runs after every generated part is in place, so a replacement wins; a name not generated above
  // adds a new member.
  for (const auto& [name, bytes] : book.replace) parts[name] = bytes;
  zip::Writer w;
  // [Content_Types].xml first, as office programs write it.
  w.add("[Content_Types].xml", parts["[Content_Types].xml"]);
  for (const auto& [name, bytes] : parts) {
    // Already written above; a second add would store the member twice. The drop list is consulted
    // for the other members only.
    if (name == "[Content_Types].xml") continue;
    if (std::find(book.drop.begin(), book.drop.end(), name) != book.drop.end()) continue;
    w.add(name, bytes);
  }
  return w.finish();
}

// Changes just the declared sizes; the data, checksums and compressed sizes stay as they were.
// Headers are found by signature alone, so those four bytes must not occur inside member data, and
// the copy assumes a little-endian host, the byte order ZIP uses.
std::string patch_declared_size(std::string bytes, std::uint32_t size) {
  // Local header: uncompressed size at offset 22; central directory entry: offset 24.
  for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4)
    std::memcpy(&bytes[at + 22], &size, 4);
  // The size is repeated in the central directory, so both copies are set to the same value.
  // Stepping by 4 moves past the signature just found.
  for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4)
    std::memcpy(&bytes[at + 24], &size, 4);
  return bytes;
}

}  // namespace corvalen::testing
