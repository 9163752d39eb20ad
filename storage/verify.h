// Offline verification of an exported report package folder against its SHA-256 manifest.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// Each report file is read once, in pieces, and checked as it is read; a package as the export
// writes it is never held or parsed whole.
Json verify_package(const std::filesystem::path& directory);

// Whoever reads a package folder's report files while they are verified: each file's bytes in the
// order `order` names them (the three names of REPORT_FILES), handed to `piece` as they are read,
// and `end` after a file's last piece.
struct PackageReading {
  std::array<std::string_view, 3> order = REPORT_FILES;
  std::function<void(std::string_view name, std::string_view piece)> piece;
  std::function<void(std::string_view name)> end;
};

struct VerifiedPackage {
  Json result;                  // as verify_package gives it
  std::string manifest_digest;  // the SHA-256 of manifest.json's bytes as verified
};

// verify_package, with the bytes it verifies handed to `reading` as well: what the reader saw is
// exactly what was verified, each file being read once. The bytes reach the reader before their
// digest is known, so whatever it made of them must be thrown away when this throws. The reader's
// own failure waits for the verification: a folder that does not verify is refused with the
// verification's message, and only then is the reader's error thrown.
VerifiedPackage verify_package_reading(const std::filesystem::path& directory,
                                       const PackageReading& reading);

}  // namespace corvalen
