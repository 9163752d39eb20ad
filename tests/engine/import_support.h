// Fixture builders for importer tests: profiles, workbooks written with libxlsxwriter, and
// hand-assembled XLSX archives for cases no writer produces.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "core/json.h"

namespace corvalen::testing {

// A payroll profile mapping each required field to a heading of the same name, plus `extra`.
Json payroll_profile(const Json& extra = Json::object());

// Builds a workbook with libxlsxwriter in a temporary file and returns its bytes.
std::string xlsx_with(const std::function<void(lxw_workbook*)>& build,
                      bool constant_memory = false);

// One worksheet of a hand-assembled workbook.
struct HandSheet {
  std::string name;
  std::string sheet_data;              // the <sheetData> element's content
  std::string before_sheet_data = "";  // such as <dimension ref="A1:C3"/>
};

struct HandWorkbook {
  std::vector<HandSheet> sheets;
  std::vector<std::string> shared_strings;        // <si> contents, written as given
  std::string cell_xfs = "<xf numFmtId=\"0\"/>";  // <cellXfs> content
  std::string num_fmts;                           // <numFmts> content
  bool date1904 = false;
  // Member name -> replacement bytes (or "" with drop=true to leave the member out).
  std::map<std::string, std::string> replace;
  std::vector<std::string> drop;
};

std::string hand_xlsx(const HandWorkbook& book);

// Rewrites the declared uncompressed size of every member of a ZIP archive, in its local header
// and in the central directory.
std::string patch_declared_size(std::string bytes, std::uint32_t size);

}  // namespace corvalen::testing
