// libFuzzer target of the restore of a protected backup. A valid protected database (drafts and a
// calculated run) is made once; each input patches bytes of its plaintext image (five bytes a
// patch: a little-endian offset, then the new byte), or is a whole image when it begins with the
// database header. The image is checked as a restore checks a backup; one that passes is
// encrypted into a real backup file, which the restore must then accept whole.
#include <sqlcipher/sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "fuzz_kdf_cache.h"
#include "fuzz_scratch.h"
#include "storage/encrypted.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/sqlite.h"

namespace fs = std::filesystem;
using namespace corvalen;

namespace {

const Secret& passphrase() {
  static const Secret secret("fuzzing passphrase, not secret");
  return secret;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The plaintext image of a protected database that holds drafts and one run.
const std::string& base_image() {
  static const std::string image = [] {
    const fs::path root = fuzz::scratch("protected-restore");
    const fs::path samples = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "practice";
    ProtectedWorkspace origin = ProtectedWorkspace::create(root / "origin", passphrase());
    const Json config = load_json(read_all(samples / "contract.json"));
    origin.save_draft(config);
    origin.calculate(config, {samples / "payroll.xlsx"}, {samples / "subcontractors.xlsx"});
    {
      Connection db = connect_encrypted(origin.db_path(), passphrase());
      db.exec("ATTACH DATABASE '" + (root / "plain.db").string() + "' AS plain KEY ''");
      db.query_text("SELECT sqlcipher_export('plain')");
      db.exec("DETACH DATABASE plain");
      db.close();
    }
    return read_all(root / "plain.db");
  }();
  return image;
}

// validate_protected over an image held in memory.
bool validates(const std::string& image) {
  Connection db = Connection::open_memory();
  auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, image.data(), image.size());
  if (sqlite3_deserialize(db.handle(), "main", buffer, static_cast<sqlite3_int64>(image.size()),
                          static_cast<sqlite3_int64>(image.size()),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
      SQLITE_OK) {
    return false;
  }
  try {
    validate_protected(db);
  } catch (const Error&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base_image();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_random();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string image;
  if (input.starts_with(std::string_view("SQLite format 3\0", 16))) {
    image = std::string(input);
  } else {
    image = base_image();
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
      std::uint32_t offset = 0;
      std::memcpy(&offset, data + at, 4);
      image[offset % image.size()] = static_cast<char>(data[at + 4]);
    }
  }
  if (!validates(image)) return 0;
  // Each valid image takes the encrypted round trip once.
  static std::set<std::string> restored_before;
  if (!restored_before.insert(digest(image)).second) return 0;

  const fs::path root = fuzz::scratch("protected-restore");
  const fs::path plain = root / "image.db";
  const fs::path backup = root / "backup.cvvault";
  const fs::path restored = root / "restored";
  std::error_code ec;
  fs::remove(backup, ec);
  fs::remove_all(restored, ec);
  write_all(plain, image);
  try {
    Connection db = connect_encrypted(backup, passphrase());
    db.exec("ATTACH DATABASE '" + plain.string() + "' AS plain KEY ''");
    db.query_text("SELECT sqlcipher_export('main', 'plain')");
    db.exec("DETACH DATABASE plain");
    db.close();
  } catch (const Error&) {
    return 0;  // an image SQLite reads but cannot export: nothing to restore
  }
  // What passed the restore's checks in the clear must restore whole once encrypted.
  try {
    ProtectedWorkspace workspace = ProtectedWorkspace::restore(backup, restored, passphrase());
    workspace.drafts();
  } catch (const Error& error) {
    std::fprintf(stderr, "valid image refused on restore: %s\n", error.what());
    std::abort();
  }
  fs::remove_all(restored, ec);
  return 0;
}
