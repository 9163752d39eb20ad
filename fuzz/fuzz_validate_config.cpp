// libFuzzer target of the contract configuration rules: whatever the strict loader accepts,
// validate_config answers with a list of records and never throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  corvalen::Json config;
  try {
    config = corvalen::load_json(bytes, false);
  } catch (const corvalen::Error&) {
    return 0;
  }
  const corvalen::Json records = corvalen::validate_config(config);
  if (!records.is_array()) std::abort();
  for (const corvalen::Json& record : records) {
    if (!record.is_object() || !record.contains("code") || !record.contains("message"))
      std::abort();
  }
  corvalen::canonical(records);
  return 0;
}
