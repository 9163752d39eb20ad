// Migration of a plain workspace into a new protected workspace: an encrypted copy of the archive
// proven row by row, the drafts added, everything validated before the folder is moved into place.
#pragma once

#include <filesystem>

#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/workspace.h"

namespace corvalen {

// The same as ProtectedWorkspace::migrate.
ProtectedWorkspace migrate(const Workspace& legacy, const std::filesystem::path& destination,
                           const Secret& passphrase, Clock clock = {});

}  // namespace corvalen
