// The data-folder rule and the running program's path.
#include "io/data_folder.h"

#include <cerrno>
#include <system_error>

#include "io/files.h"

namespace corvalen {

// Locates the data files from the running binary's own path, read from Linux's /proc, by testing
// for an installed layout on disk at each call.
std::filesystem::path data_folder_for(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  // For /opt/x/bin/tool this gives /opt/x/share/corvalen.
  const std::filesystem::path installed = folder.parent_path() / "share" / "corvalen";
  std::error_code ec;
  // With ec, a failed lookup counts as not installed instead of throwing.
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return folder;
}

std::filesystem::path running_executable() {
  std::error_code ec;
  // The kernel's link holds an absolute path, so neither the working directory nor argv[0]
  // matters.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw FileError(ec.value() != 0 ? ec.value() : ENOENT, "/proc/self/exe");
  return self;
}

std::filesystem::path data_folder() { return data_folder_for(running_executable()); }

}  // namespace corvalen
