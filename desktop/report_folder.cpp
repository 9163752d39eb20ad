// Reading a verified report package folder.
#include "desktop/report_folder.h"

#include <string>
#include <string_view>

#include "storage/verify.h"

namespace corvalen::desktop {

Json read_report_folder(const std::filesystem::path& folder) {
  // Each file is parsed from the very bytes the verification hashed, so a folder changed while it
  // is opened is never shown as verified. Whatever was parsed is dropped when it does not verify.
  Json package = Json::object();
  std::string text;
  PackageReading reading;
  reading.piece = [&text](std::string_view, std::string_view piece) { text.append(piece); };
  reading.end = [&](std::string_view name) {
    const std::string key(name.substr(0, name.size() - std::string_view(".json").size()));
    package[key] = load_json(text, true);
    std::string().swap(text);
  };
  verify_package_reading(folder, reading);
  return package;
}

}  // namespace corvalen::desktop
