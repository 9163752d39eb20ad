// The fictional practice files delivered beside the program (samples/practice/): a contract, its
// payroll and subcontractor-payment workbooks and the OCC staffing facts for its August 2026
// report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvalen::practice {

inline constexpr const char* CONTRACT_FILE = "contract.json";
inline constexpr const char* PAYROLL_FILE = "payroll.xlsx";
inline constexpr const char* SUBCONTRACTORS_FILE = "subcontractors.xlsx";
inline constexpr const char* STAFFING_FILE = "staffing.json";

// Every file of the practice folder, in the order they are written.
inline const std::vector<std::string> FILES = {CONTRACT_FILE, PAYROLL_FILE, SUBCONTRACTORS_FILE,
                                               STAFFING_FILE};

// The contract configuration and the staffing facts as written (canonical JSON text).
Json contract();
Json staffing();

// Writes all four files into `folder` (created when missing). The same call always writes the
// same bytes.
void write_samples(const std::filesystem::path& folder);

}  // namespace corvalen::practice
