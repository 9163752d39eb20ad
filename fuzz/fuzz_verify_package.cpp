// libFuzzer target of report package verification over a generated folder. The input holds the
// three report files cut at "\n--\n"; the manifest is made with their true digests and the run
// identifier the report claims, so that mutations reach the checks past the digests. A fourth
// part, when present, replaces the manifest as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "fuzz_scratch.h"
#include "fuzz_split.h"
#include "storage/verify.h"

namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The report's audit run_id when it is text, else a fixed identifier.
std::string claimed_run_id(std::string_view report_bytes) {
  try {
    const corvalen::Json report = corvalen::load_json(report_bytes, true);
    if (report.is_object() && report.contains("audit") && report["audit"].is_object()) {
      const auto it = report["audit"].find("run_id");
      if (it != report["audit"].end() && it->is_string()) return it->get<std::string>();
    }
  } catch (const corvalen::Error&) {
  }
  return std::string(64, '0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvalen::Json;
  const auto parts =
      corvalen::fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  if (parts.size() < 3) return 0;
  const auto folder =
      corvalen::fuzz::fresh_folder(corvalen::fuzz::scratch("verify-package"), "package");
  Json hashes = Json::object();
  for (std::size_t i = 0; i < corvalen::REPORT_FILES.size(); ++i) {
    const std::string name(corvalen::REPORT_FILES[i]);
    write(folder / name, parts[i]);
    hashes[name] = corvalen::digest(parts[i]);
  }
  if (parts.size() == 4) {
    write(folder / "manifest.json", parts[3]);
  } else {
    write(folder / "manifest.json",
          corvalen::canonical(Json{{"run_id", claimed_run_id(parts[0])}, {"sha256", hashes}}));
  }
  try {
    const Json result = corvalen::verify_package(folder);
    if (result["integrity"] != "VERIFIED") std::abort();
  } catch (const corvalen::Error&) {
    // refusals are expected; anything else escapes and is reported
  }
  return 0;
}
