// The status line's texts after steps that leave it otherwise unchanged: each says what the
// step did and what comes next.
#pragma once

namespace corvalen::desktop {

inline constexpr const char* NEW_CONTRACT_STATUS =
    "New contract. Enter its facts, then select both sources under Import & mapping.";
inline constexpr const char* CONTRACT_OPENED_STATUS =
    "Contract opened. Check its facts, then select both sources under Import & mapping.";
inline constexpr const char* PAYROLL_SELECTED_STATUS =
    "Payroll files selected. Select the subcontractor payment files next.";
inline constexpr const char* SUBCONTRACTORS_SELECTED_STATUS =
    "Subcontractor payment files selected. Select the payroll files next.";
inline constexpr const char* SOURCES_SELECTED_STATUS =
    "Both sources selected. Check the mapping and coverage, then press Import and calculate.";
inline constexpr const char* REPORT_OPENED_STATUS =
    "Report opened. Review the result and exceptions, or export the package.";
inline constexpr const char* WORKSPACE_OPENED_STATUS =
    "Workspace opened. Select a contract or open a saved report.";

}  // namespace corvalen::desktop
