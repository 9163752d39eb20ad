// Helpers of the import and report tests: the practice month in a window, workbooks made with
// libxlsxwriter, buttons inside a page's groups, and waiting for a calculation to be handled.
#pragma once

#include <QPushButton>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "window_fixture.h"

namespace corvalen::testing {

// The practice files written into the window's temporary folder, the practice contract loaded
// and both kinds' files selected through the page's buttons.
struct Practice {
  explicit Practice(Window& window, const Json& contract);
  explicit Practice(Window& window);
  std::filesystem::path folder;
};

// The practice contract (its files are written into window.dir / "practice" on first use).
Json practice_contract_for(Window& window);

// A button inside the titled group box of the Import & mapping page.
QPushButton* group_button(Window& window, const QString& group, const QString& label);

// A workbook with the given sheets; the last one holds "Record", an empty cell, "Hours" as its
// heading row and 20 data rows.
void write_workbook(const std::filesystem::path& file, const std::vector<std::string>& sheets);

// Processes events until the window is no longer busy (at most a minute).
void wait_until_idle(Window& window);

// Runs a calculation through "Import and calculate" with header-only sources of both kinds.
void calculate_without_rows(Window& window, const Json& contract);

}  // namespace corvalen::testing
