// libFuzzer target of the OCC staffing preparation: a monthly report and staffing bytes (the two
// documents cut at "\n--\n"), loaded as the export loads them, then prepared twice alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "fuzz_split.h"
#include "occ/occ_prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts =
      corvalen::fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size), 2);
  if (parts.size() != 2) return 0;
  corvalen::Json report, staffing;
  try {
    report = corvalen::load_json(parts[0], true);
    staffing = corvalen::load_json(parts[1], false);
  } catch (const corvalen::Error&) {
    return 0;
  }
  std::string text;
  try {
    text = corvalen::canonical(corvalen::occ::prepare(report, staffing));
  } catch (const corvalen::Error&) {
    return 0;
  }
  if (corvalen::canonical(corvalen::occ::prepare(report, staffing)) != text) std::abort();
  return 0;
}
