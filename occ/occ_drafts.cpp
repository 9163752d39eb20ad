// Staffing drafts are keyed by the digest of their monthly report; the workspace stores them.
#include "occ/occ_drafts.h"

#include "storage/workspace.h"

namespace corvalen::occ::drafts {

std::optional<Draft> load(const WorkspaceBase& workspace, const Json& report) {
  return workspace.staffing_draft(digest(report));
}

std::string save(const WorkspaceBase& workspace, const Json& report, std::string_view data,
                 const std::optional<std::string>& expected) {
  return workspace.save_staffing_draft(digest(report), data, expected);
}

}  // namespace corvalen::occ::drafts
