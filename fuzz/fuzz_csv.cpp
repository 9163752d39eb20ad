// libFuzzer target: read_source over arbitrary CSV bytes through a fixed payroll profile.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "engine/source.h"

using corvalen::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Json profile = {{"columns",
                                {{"record_id", "id"},
                                 {"contract_id", "contract"},
                                 {"date", "date"},
                                 {"entity_key", "who"},
                                 {"hours", "h"},
                                 {"labor_cost", "cost"}}},
                               {"source_system", "fuzz"},
                               {"header_row", 1},
                               {"delimiter", ","}};
  try {
    corvalen::read_source("fuzz.csv", std::string_view(reinterpret_cast<const char*>(data), size),
                          profile, "payroll");
  } catch (const corvalen::ImportFailure&) {
    // Refusals are the expected outcome; anything else escapes and is reported.
  }
  return 0;
}
