// libFuzzer target of the strict JSON reader: whatever it accepts must be written canonically and
// read back to an equal value, and the canonical text must be a fixed point of the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const bool allow_fractional : {false, true}) {
    corvalen::Json value;
    try {
      value = corvalen::load_json(bytes, allow_fractional);
    } catch (const corvalen::Error&) {
      continue;  // refusals are expected; anything else escapes and is reported as a crash
    }
    const std::string text = corvalen::canonical(value);
    const corvalen::Json again = corvalen::load_json(text, true);
    if (!corvalen::json_equal(value, again)) std::abort();
    if (corvalen::canonical(again) != text) std::abort();
    if (corvalen::digest(value) != corvalen::digest(again)) std::abort();
  }
  return 0;
}
