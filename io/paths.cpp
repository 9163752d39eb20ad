// Path helpers on std::filesystem, with lexical containment after resolution.
#include "io/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"

namespace corvalen {

namespace fs = std::filesystem;

// Making the path absolute first gives a relative path a fixed start, and the weak form accepts a
// path whose last parts do not exist yet.
fs::path resolved_path(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// Compares whole components, not characters: "/a/bc" is not within "/a/b", because "bc" differs
// from "b". A path equal to the folder counts as inside.
bool is_within(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

bool entry_exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // A missing entry is an ordinary "no"; other failures, such as a denied folder, throw so that
  // they are not mistaken for absence.
  if (error && error != std::errc::no_such_file_or_directory) {
    throw Error(error.message() + ": " + path.string());
  }
  return fs::exists(status);
}

void refuse_linked_destination(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw Error("The destination is a symbolic link, which Corvalen does not write through: " +
                path.string() + "; nothing was written");
  }
}

fs::path destination_path(const fs::path& path) {
  fs::path absolute = fs::absolute(path);
  // "out/" names the folder "out".
  if (absolute.filename().empty() && absolute.has_parent_path()) absolute = absolute.parent_path();
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return resolved_path(absolute);
  // Only the parent is resolved. Resolving the whole path would follow a link at the last name,
  // and the check below would then see its target.
  const fs::path target = resolved_path(absolute.parent_path()) / name;
  refuse_linked_destination(target);
  return target;
}

}  // namespace corvalen
