// Where the program's data files live: the customer guide, the Word templates and the practice
// samples. One rule for every caller, so the desktop and the renderer never disagree.
#pragma once

#include <filesystem>

namespace corvalen {

// The data folder of a program at `executable`: `../share/corvalen` from the executable's folder
// when that folder exists (an installed program), otherwise the executable's own folder (the
// build tree, where the build places the data beside the executables).
std::filesystem::path data_folder_for(const std::filesystem::path& executable);

// The data folder of the running program.
std::filesystem::path data_folder();

// The running program's executable, as an absolute path.
std::filesystem::path running_executable();

}  // namespace corvalen
