// Offline verification of an exported report package folder against its SHA-256 manifest.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvalen {

// The three report files of a package folder, in this order.
inline constexpr std::array<std::string_view, 3> REPORT_FILES{
    "monthly_report.json", "exceptions.json", "compliance_summary.json"};

// A member file of a package or review folder: a regular file of at most `limit` bytes, opened
// without following a symbolic link and without blocking; a link, anything but a regular file and
// a larger file are refused before a byte is read ("Package member is a symbolic link: {name}").
std::string read_package_member(const std::filesystem::path& directory, const std::string& name,
                                std::uint64_t limit);

// {"integrity", "run_id", "files", "compliance_status", "scope"}; throws Error with the message of
// the first check that does not hold. Nothing is written.
Json verify_package(const std::filesystem::path& directory);

}  // namespace corvalen
