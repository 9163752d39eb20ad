// libFuzzer target of report assembly: build_package over a snapshot document (read with
// fractional numbers allowed, as archived snapshots are). A package it builds must be written
// canonically and be the same when built again, and its draft, which writes the large lists
// element by element, must give the very same text, as must a build that takes the snapshot apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "engine/evaluate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  corvalen::Json snapshot;
  try {
    snapshot = corvalen::load_json(bytes, true);
  } catch (const corvalen::Error&) {
    return 0;
  }
  std::string text;
  try {
    text = corvalen::canonical(corvalen::build_package(snapshot));
  } catch (const corvalen::Error&) {
    return 0;  // a refusal with a message is an expected outcome
  } catch (const std::invalid_argument&) {
    return 0;  // a snapshot that breaks what the service guarantees is refused as such
  }
  if (corvalen::canonical(corvalen::build_package(snapshot)) != text) std::abort();
  if (corvalen::PackageDraft(snapshot).canonical_text() != text) std::abort();
  corvalen::Json spent = snapshot;
  if (corvalen::canonical(corvalen::PackageDraft(spent).build(&spent)) != text) std::abort();
  return 0;
}
