// Offline verification of an exported report package folder against its SHA-256 manifest.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "core/json.h"

namespace corvalen {

// The three report files of a package folder, in this order.
inline constexpr std::array<std::string_view, 3> REPORT_FILES{
    "monthly_report.json", "exceptions.json", "compliance_summary.json"};

// {"integrity", "run_id", "files", "compliance_status", "scope"}; throws Error with the message of
// the first check that does not hold. Nothing is written.
Json verify_package(const std::filesystem::path& directory);

}  // namespace corvalen
