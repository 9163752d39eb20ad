// Reading a verified report package folder.
#include "desktop/report_folder.h"

#include <string>
#include <string_view>

#include "core/limits.h"
#include "storage/verify.h"

namespace corvalen::desktop {

Json read_report_folder(const std::filesystem::path& folder) {
  verify_package(folder);
  Json package = Json::object();
  for (const std::string_view name : REPORT_FILES) {
    const std::string key(name.substr(0, name.size() - std::string_view(".json").size()));
    package[key] =
        load_json(read_package_member(folder, std::string(name), MAX_REPORT_FILE_BYTES), true);
  }
  return package;
}

}  // namespace corvalen::desktop
