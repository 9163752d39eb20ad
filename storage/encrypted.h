// Opening SQLCipher databases: the key material of a passphrase and a connection that is proven
// encrypted, memory-only for temporary data and keyed correctly before it is handed out.
#pragma once

#include <filesystem>
#include <string_view>

#include "storage/secret.h"
#include "storage/sqlite.h"

namespace corvalen {

// The text that names the key's purpose and version; changing it makes every database unreadable.
inline constexpr std::string_view ARCHIVE_KEY_PREFIX = "Corvalen archive passphrase v1:";
inline constexpr std::size_t MIN_PASSPHRASE_CHARS = 12;
inline constexpr std::size_t MAX_PASSPHRASE_CHARS = 4096;

// ARCHIVE_KEY_PREFIX followed by the passphrase's UTF-8 bytes. Throws Error("Use an archive
// passphrase of 12 to 4096 characters") for text that is not UTF-8 or of the wrong length.
Secret archive_key(const Secret& passphrase);

// An open, verified connection to the encrypted database at `path` (created when missing).
// Empty or plaintext files are refused unchanged; a wrong key or damaged file gives one message.
Connection connect_encrypted(const std::filesystem::path& path, const Secret& passphrase);

// True when the linked SQLite library is built with encryption.
bool encrypted_storage_available();

// Keys an already open connection with the key material (SQLCipher's keying call, never SQL).
void key_connection(Connection& connection, const Secret& key_material);

}  // namespace corvalen
