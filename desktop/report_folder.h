// Reading a report package folder back: verified first, then its three report files.
#pragma once

#include <filesystem>

#include "core/json.h"

namespace corvalen::desktop {

// The package of a verified folder, one member per report file (named without ".json"); throws
// the verification's error for a folder that does not verify.
Json read_report_folder(const std::filesystem::path& folder);

}  // namespace corvalen::desktop
