// The first-report checklist and the customer guide windows, opened from the Overview page. The
// checklist's boxes are notes that live only as long as their window; the guide shows the
// delivered "customer-guide.txt".
#pragma once

#include <QRect>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

// One checklist step: the page it happens on and what to do there.
struct ChecklistStep {
  const char* page;
  const char* instruction;
};

inline constexpr std::array<ChecklistStep, 10> STEPS{{
    {"Overview", "Choose a separate practice workspace and open the sample contract.json."},
    {"Contract setup", "Review the sample contract and August 2026 reporting period."},
    {"People & vendors",
     "Review the fictional workers, vendors and their exact identity mappings."},
    {"Government receipts", "Check the sample government receipts total $100,000."},
    {"Import & mapping",
     "Select sample payroll.xlsx and subcontractors.xlsx, then Import and calculate."},
    {"Results", "Check COMPLIANT: $18,420 counted subcontracting and 18.420000%."},
    {"Exceptions", "Review any flagged records; never fill a missing fact by guessing."},
    {"OCC workforce report",
     "Import sample staffing.json, review workers and hours, and export a Word draft."},
    {"History", "Reopen your practice report and export its reporting package from Results."},
    {"Backup & restore", "Create a backup and test recovery into a new location."},
}};

inline constexpr const char* CHECKLIST_TITLE = "Your first report — practice checklist";

// "First report checklist": opens a new checklist window, every box unchecked; the window
// belongs to the main window and is destroyed when closed.
QWidget* show_tutorial(ui::PanelHost& host);

inline constexpr const char* GUIDE_TITLE = "Corvalen customer guide";
inline constexpr const char* GUIDE_FILE = "customer-guide.txt";

// The guide window's place on a screen: 20 px from its left and top edges,
// min(880, width - 80) wide and min(650, height - 100) high.
QRect guide_geometry(const QRect& screen);

// The delivered guide: GUIDE_FILE in the data folder.
std::filesystem::path guide_path();

// "Customer guide": opens a new guide window and fills it from `guide`. The window is created
// first: when the file is missing or not UTF-8 the window stays open and empty and the failure is
// thrown (with the file system's or the decoder's message) for the caller's error convention.
QWidget* show_guide(ui::PanelHost& host, const std::filesystem::path& guide = guide_path());

inline constexpr const char* ABOUT_TITLE = "About Corvalen";

// What "About Corvalen" shows, one line each: "Corvalen 0.7.1", the engine fingerprint, a blank
// line, then the licences of the program and of the libraries it ships with.
std::vector<std::string> about_lines();

// "About Corvalen": the lines above through the dialog interface.
void show_about(ui::PanelHost& host);

}  // namespace corvalen::desktop
