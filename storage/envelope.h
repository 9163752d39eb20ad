// The encrypted backup envelope: a versioned header, a scrypt-derived key and AES-256-GCM over
// the bytes of a plain workspace backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/secret.h"

namespace corvalen::envelope {

// "CORVALENENC1" and a zero byte; the first 11 bytes mark an envelope of any version.
inline constexpr std::string_view MAGIC{"CORVALENENC1\0", 13};
inline constexpr std::string_view PREFIX{"CORVALENENC", 11};
inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t HEADER_SIZE = 41;
inline constexpr std::size_t MIN_SIZE = HEADER_SIZE + TAG_SIZE;
inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t MAX_PASSWORD_CHARACTERS = 4096;
inline constexpr std::size_t MIN_CREATION_CHARACTERS = 12;

// scrypt cost: 128 * r * N bytes = 128 MiB of working memory per derivation.
inline constexpr std::uint64_t SCRYPT_N = 131072;
inline constexpr std::uint32_t SCRYPT_R = 8;
inline constexpr std::uint32_t SCRYPT_P = 1;

// The password's UTF-8 bytes after the length rule (1 to 4096 code points; at least 12 when
// creating). A null password counts as absent; bytes that are not UTF-8 text are refused too.
Secret password_bytes(const Secret* password, bool creating);

// The 32-byte scrypt key of the password and a salt (no creation minimum).
Secret key_for(const Secret* password, std::string_view salt);

// Seals bytes under a password with a fresh salt and nonce.
std::string encrypt_backup(std::string_view data, const Secret* password);

// Opens an envelope; a wrong password and any changed byte fail with one message.
std::string decrypt_backup(std::string_view data, const Secret* password);

// encrypt_backup from the file `plain` into the new file `sealed`, piece by piece, so that memory
// does not grow with the size. `sealed` is not synced; the caller places it.
void encrypt_backup_file(const std::filesystem::path& plain, const std::filesystem::path& sealed,
                         const Secret* password);

// decrypt_backup from the file `sealed` into the new file `plain`, piece by piece. The plaintext
// file exists afterwards only when the whole envelope authenticated; any failure removes it.
void decrypt_backup_file(const std::filesystem::path& sealed, const std::filesystem::path& plain,
                         const Secret* password);

// True when the file begins with PREFIX; a file that cannot be opened throws Error.
bool is_encrypted_backup(const std::filesystem::path& path);

}  // namespace corvalen::envelope
