// Encrypted archive connections: keyed through SQLCipher's keying call, checked before use.
#include "storage/encrypted.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"
#include "io/files.h"

namespace fs = std::filesystem;

namespace corvalen {

namespace {

constexpr const char* PASSPHRASE_MESSAGE = "Use an archive passphrase of 12 to 4096 characters";
constexpr const char* REFUSED_MESSAGE = "Incorrect archive passphrase or damaged encrypted archive";
constexpr const char* PLAINTEXT_MESSAGE =
    "Encrypted archive opening cannot convert an empty or plaintext database";
constexpr char PLAINTEXT_HEADER[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                       'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Up to 16 leading bytes; nothing when nothing exists at the path.
std::optional<std::string> read_header(const fs::path& path) {
  try {
    return read_prefix(path, 16);
  } catch (const FileError& error) {
    if (error.error_number() == ENOENT) return std::nullopt;
    throw;
  }
}

// Whether every page of the keyed database passes its authentication check. SQLCipher 4.6's
// cipher_integrity_check computes a page's offset in 32 bits: from the first page past 4 GiB on it
// reads another page than the one it checks, and reports each of them as failed although the
// file is sound. Any other report refuses the file. When the check reports pages past 4 GiB, the
// database's own integrity check reads every page in use instead (every b-tree and overflow page,
// each authenticated by the pager as it decrypts it; a page that fails makes it fail).
bool pages_authenticate(Connection& connection) {
  constexpr std::string_view FAILED_PAGE = "HMAC verification failed for page ";
  const std::int64_t page_size = std::stoll(connection.query_text("PRAGMA cipher_page_size"));
  if (page_size <= 0) return false;
  const std::int64_t checked_right = (std::int64_t{1} << 32) / page_size;
  bool past_4_gib = false;
  {
    Statement check(connection, "PRAGMA cipher_integrity_check");
    while (check.step()) {
      const std::string row = check.column_text(0);
      if (row.rfind(FAILED_PAGE, 0) != 0) return false;
      const std::string_view number = std::string_view(row).substr(FAILED_PAGE.size());
      std::int64_t page = 0;
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), page);
      if (error != std::errc() || end != number.data() + number.size() || page <= checked_right)
        return false;
      past_4_gib = true;
    }
  }
  if (!past_4_gib) return true;
  Statement pages(connection, "PRAGMA integrity_check");
  return pages.step() && pages.column_text(0) == "ok" && !pages.step();
}

}  // namespace

Secret archive_key(const Secret& passphrase) {
  if (!passphrase_fits(passphrase, MIN_PASSPHRASE_CHARS, MAX_PASSPHRASE_CHARS)) {
    throw Error(PASSPHRASE_MESSAGE);
  }
  std::string material;
  material.reserve(ARCHIVE_KEY_PREFIX.size() + passphrase.size());
  material.append(ARCHIVE_KEY_PREFIX);
  material.append(passphrase.view());
  Secret key(material);
  wipe(material);
  return key;
}

bool encrypted_storage_available() { return sqlite3_compileoption_used("SQLITE_HAS_CODEC") != 0; }

void key_connection(Connection& connection, const Secret& key_material) {
  const int rc =
      sqlite3_key(connection.handle(), key_material.data(), static_cast<int>(key_material.size()));
  connection.check(rc);
}

Connection connect_encrypted(const fs::path& path, const Secret& passphrase) {
  // A bad passphrase fails before the file is looked at.
  const Secret key = archive_key(passphrase);
  // This build always links SQLCipher, so encrypted archives are always supported.
  // The absolute path with symbolic links resolved.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path));
  // Never convert an empty or plaintext file; leave it as it is.
  const std::optional<std::string> header = read_header(resolved);
  if (header && (header->empty() || (header->size() == 16 &&
                                     std::memcmp(header->data(), PLAINTEXT_HEADER, 16) == 0))) {
    throw Error(PLAINTEXT_MESSAGE);
  }
  const bool existing = header.has_value();
  // Create the folder and open (a missing file is created).
  create_private_folders(resolved.parent_path());
  Connection connection(resolved, OpenMode::create);
  try {
    // The runtime must be SQLCipher 4.
    if (connection.query_text("PRAGMA cipher_version").rfind("4.", 0) != 0) {
      connection.close();
      throw Error("Unsupported SQLCipher runtime; encryption was not established");
    }
    // Key through the C interface, SQLCipher 4 settings, temporary data in memory.
    key_connection(connection, key);
    connection.exec("PRAGMA cipher_compatibility = 4");
    connection.exec("PRAGMA temp_store = MEMORY");
    // Read through the key once: a wrong key or damaged file fails here.
    connection.query_text("SELECT count(*) FROM sqlite_master");
    // Encryption must be in force. Community builds do not answer cipher_status; there a
    // codec attached to the main database is what answers cipher_provider.
    Statement status(connection, "PRAGMA cipher_status");
    bool active = false;
    if (status.step()) {
      active = status.column_text(0) == "1";
    } else {
      active = !connection.query_text("PRAGMA cipher_provider").empty();
    }
    if (!active) {
      connection.close();
      throw Error("Archive encryption is not active");
    }
    // Temporary storage must stay in memory.
    if (connection.query_text("PRAGMA temp_store") != "2") {
      connection.close();
      throw Error("Encrypted archive temporary storage must remain in memory");
    }
    // Every page of an existing file must pass its authentication check.
    if (existing && !pages_authenticate(connection)) {
      connection.close();
      throw Error(REFUSED_MESSAGE);
    }
    // Durable commits.
    connection.exec("PRAGMA journal_mode = DELETE");
    connection.exec("PRAGMA synchronous = FULL");
  } catch (const DatabaseError& e) {
    connection.close();
    scrub_stack();
    // A busy database or a full disk is no wrong passphrase.
    const int primary = e.code() & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL) throw;
    throw Error(REFUSED_MESSAGE);
  } catch (...) {
    scrub_stack();
    throw;
  }
  scrub_stack();
  return connection;
}

}  // namespace corvalen
