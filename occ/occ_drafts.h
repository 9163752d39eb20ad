// The staffing drafts store: one draft per monthly report in the open workspace's archive database,
// saved with a compare-and-save so that a window never replaces a newer draft unseen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace corvalen {
class WorkspaceBase;
}  // namespace corvalen

namespace corvalen::occ::drafts {

// (draft bytes, version tag) of the report's draft, or nothing when none is saved.
using Draft = std::pair<std::string, std::string>;

std::optional<Draft> load(const WorkspaceBase& workspace, const Json& report);

// Saves `data` as the report's draft when the stored version tag is `expected` (nothing stored
// when absent); returns the new tag, the SHA-256 of `data`.
std::string save(const WorkspaceBase& workspace, const Json& report, std::string_view data,
                 const std::optional<std::string>& expected);

}  // namespace corvalen::occ::drafts
