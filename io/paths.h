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

// Throws Error("The destination is a symbolic link, which Corvalen does not write through:
// {path}; nothing was written") when the last component of `path` is a symbolic link, dangling or
// not. Every file or folder the user names is written only where no link stands at its name.
void refuse_linked_destination(const std::filesystem::path& path);
// A destination the user named, as it is written: absolute, its folder resolved, its own last
// component kept as it is, so that a symbolic link there is never followed; such a link is
// refused (refuse_linked_destination).
std::filesystem::path destination_path(const std::filesystem::path& path);

}  // namespace corvalen
