// libFuzzer target of OCC review package verification over a generated folder. The input holds
// the source monthly report, the source staffing, the preparation and optionally the Word draft,
// cut at "\n--\n"; the manifest is made with their true digests and the shipped template's
// identity. An odd first byte asks for the replay as well.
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
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "occ/occ_template_digest.h"

namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvalen::Json;
  namespace occ = corvalen::occ;
  if (size == 0) return 0;
  const bool replay = (data[0] & 1) != 0;
  const auto parts = corvalen::fuzz::split_parts(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 4);
  if (parts.size() < 3) return 0;
  const auto folder =
      corvalen::fuzz::fresh_folder(corvalen::fuzz::scratch("verify-preparation"), "review");
  const char* names[] = {occ::SOURCE_REPORT_FILE, occ::SOURCE_STAFFING_FILE, occ::PREPARATION_FILE,
                         occ::DRAFT_FILE};
  Json sha = Json::object();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    write(folder / names[i], parts[i]);
    sha[names[i]] = corvalen::digest(parts[i]);
  }
  write(folder / occ::MANIFEST_FILE,
        corvalen::canonical(Json{{"schema_version", "1"},
                                 {"template_id", occ::TEMPLATE_ID},
                                 {"template_sha256", occ::TEMPLATE_SHA256},
                                 {"sha256", sha}}));
  try {
    const Json result = occ::verify_preparation(folder, replay);
    if (result["integrity"] != "VERIFIED" || result["ready_to_file"] != false) std::abort();
  } catch (const corvalen::Error&) {
    // refusals are expected; anything else escapes and is reported
  }
  return 0;
}
