// Path helpers: resolution, containment and existence as every layer asks them.
#pragma once

#include <filesystem>

namespace corvalen {

// The absolute path with symbolic links resolved as far as the path exists.
std::filesystem::path resolved_path(const std::filesystem::path& path);
// True when `path` is `folder` or lies anywhere inside it (both already resolved).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);
// True when anything (also a dangling symbolic link) exists at the path.
bool entry_exists(const std::filesystem::path& path);

}  // namespace corvalen
