// OCC review packages: a new folder holding both inputs' exact bytes, the preparation, optionally
// the unsigned Word draft, and a SHA-256 manifest; verified offline and replayed by the same build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "occ/occ_render.h"

namespace corvalen::occ {

inline constexpr const char* SOURCE_REPORT_FILE = "source_monthly_report.json";
inline constexpr const char* SOURCE_STAFFING_FILE = "source_staffing.json";
inline constexpr const char* PREPARATION_FILE = "treasury_preparation.json";
inline constexpr const char* DRAFT_FILE = "occ_workforce_unsigned.docx";
inline constexpr const char* MANIFEST_FILE = "treasury_manifest.json";

// The bytes of a staffing file: a regular file (a link to one is followed) of at most
// STAFFING_MAX_BYTES, opened without blocking. Throws Error with `too_large` above the limit,
// "The staffing file is not a regular file: {path}; it was not read" for anything else and
// "Cannot read file: {path}" when it cannot be read.
std::string read_staffing_file(const std::filesystem::path& path, const std::string& too_large);

// Writes the review package at `output` (which must not exist) and returns the preparation.
Json export_preparation_bytes(std::string_view report_bytes, std::string_view staffing_bytes,
                              const std::filesystem::path& output, bool include_docx = false);

// The same from a verified engine report package folder and a staffing file.
Json export_preparation(const std::filesystem::path& directory,
                        const std::filesystem::path& staffing_path,
                        const std::filesystem::path& output, bool include_docx = false);

// {"integrity", "replay_available", "replay", "ready_to_file", "scope"}; throws Error.
Json verify_preparation(const std::filesystem::path& directory, bool replay = false);

// Word draft bytes straight from a monthly report and staffing facts; without staffing facts it
// throws TemplateUnavailableError.
std::string render(const Json& monthly_report, const TemplateSource& template_source = {},
                   const std::optional<Json>& staffing = std::nullopt);

}  // namespace corvalen::occ
