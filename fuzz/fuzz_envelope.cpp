// Fuzz target for opening backup files: envelope recognition and its refusals, and the restore of
// a plain backup archive (ZIP reading, manifest, member checks and the staged database checks).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "fuzz_scratch.h"
#include "io/files.h"
#include "storage/envelope.h"
#include "storage/workspace.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvalen;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with(envelope::PREFIX)) {
    // Without a password no key is derived: the header, length and password checks run alone.
    try {
      envelope::decrypt_backup(bytes, nullptr);
    } catch (const Error&) {
    }
    return 0;
  }
  const fs::path archive = corvalen::fuzz::scratch("envelope") / "backup.zip";
  const fs::path destination = corvalen::fuzz::scratch("envelope") / "restored";
  std::error_code ec;
  fs::remove_all(destination, ec);
  atomic_write(archive, bytes);
  try {
    Workspace::restore(archive, destination);
  } catch (const std::exception&) {
    // Every refusal must leave nothing at the destination.
    if (fs::exists(destination)) __builtin_trap();
  }
  fs::remove_all(destination, ec);
  return 0;
}
