// Sealing and opening of encrypted backups with OpenSSL: scrypt for the key, AES-256-GCM with the
// header as associated data.
#include "storage/envelope.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "core/errors.h"
#include "core/text.h"
#include "io/files.h"

namespace corvalen::envelope {
namespace {

const char* const PASSWORD_REQUIRED = "A backup password of at most 4096 characters is required";
const char* const PASSWORD_TOO_SHORT = "Use a backup passphrase of at least 12 characters";
const char* const UNSUPPORTED = "Unsupported or truncated encrypted backup";
const char* const AUTHENTICATION_FAILED = "Incorrect backup password or damaged encrypted backup";

// OpenSSL counts the scrypt block buffers beside the 128 * r * N table, so the limit gets a small
// allowance above 128 MiB.
constexpr std::uint64_t SCRYPT_MAXMEM = 128ull * SCRYPT_R * SCRYPT_N + 1024 * 1024;

// These deleters let unique_ptr free the OpenSSL objects on the many throwing paths below, so an
// error exit needs no cleanup code of its own.
struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
// Freeing a cipher context also clears the key schedule held in it.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

std::unique_ptr<EVP_CIPHER, CipherDeleter> aes_gcm() {
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) {
    throw Error("AES-256-GCM is not available in this OpenSSL build");
  }
  return cipher;
}

// A non-const string gives a writable pointer into its own buffer, while const strings and views
// take the read-only overload below. Resizing the string makes the pointer invalid.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP update calls take int lengths; larger inputs are fed in pieces.
constexpr std::size_t CHUNK = 1 << 30;

}  // namespace

// The general range is tested first, so a missing, empty or overlong password gives
// PASSWORD_REQUIRED, and a short one gives PASSWORD_TOO_SHORT only when creating. With creating
// false the short one passes: the creation minimum does not apply to opening. The null test must
// stay in front, since the second operand dereferences the pointer.
Secret password_bytes(const Secret* password, bool creating) {
  if (password == nullptr || !passphrase_fits(*password, 1, MAX_PASSWORD_CHARACTERS)) {
    throw Error(PASSWORD_REQUIRED);
  }
  if (creating && !passphrase_fits(*password, MIN_CREATION_CHARACTERS, MAX_PASSWORD_CHARACTERS)) {
    throw Error(PASSWORD_TOO_SHORT);
  }
  return Secret(password->view());
}

// Derives the AES key from the password and the salt stored in the header, so sealing and opening
// reach the same key only with equal password, salt and scrypt costs. It checks the password with
// creating false; the sealing functions therefore call password_bytes with true themselves
// beforehand.
Secret key_for(const Secret* password, std::string_view salt) {
  const Secret secret = password_bytes(password, false);
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  if (!kdf) {
    throw Error("scrypt is not available in this OpenSSL build");
  }
  std::unique_ptr<EVP_KDF_CTX, KdfContextDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) {
    throw Error("Cannot start the scrypt key derivation");
  }
  // OSSL_PARAM entries hold addresses, not values, so these locals must outlive the EVP_KDF_derive
  // call. Their widths must match the constructors used below: 64 bits for n and maxmem, 32 bits
  // for r and p.
  std::uint64_t n = SCRYPT_N;
  std::uint32_t r = SCRYPT_R;
  std::uint32_t p = SCRYPT_P;
  std::uint64_t maxmem = SCRYPT_MAXMEM;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  // The raw key lies in an ordinary string for a moment, which is why both the failure path and
  // the normal path overwrite it.
  std::string key(KEY_SIZE, '\0');
  const int ok = EVP_KDF_derive(ctx.get(), bytes(key), key.size(), params);
  if (ok != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    throw Error("The scrypt key derivation failed");
  }
  // The Secret must be built before the string is cleansed, or it would hold zero bytes.
  Secret result(key);
  OPENSSL_cleanse(key.data(), key.size());
  scrub_stack();
  return result;
}

namespace {

// The magic text followed by a fresh random salt and nonce.
std::string new_header() {
  std::string header(MAGIC);
  // Growing the string makes room for the salt and nonce directly behind the magic, so one random
  // draw fills both.
  header.resize(HEADER_SIZE);
  // The salt must be fresh for each backup, as it gives the same password a new key; GCM loses its
  // protection when a key and nonce pair is used twice.
  if (RAND_bytes(bytes(header) + MAGIC.size(), static_cast<int>(SALT_SIZE + NONCE_SIZE)) != 1) {
    throw Error("The system's secure random source failed");
  }
  return header;
}

// Starts AES-256-GCM in either direction with the key and nonce, the header bytes as associated
// data; false when any step fails.
bool start_gcm(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, bool encrypt, const Secret& key,
               std::string_view nonce, std::string_view header) {
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  int len = 0;
  if (encrypt) {
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, because OpenSSL reads as many nonce bytes as were set. An update with a
    // null output buffer adds its input as associated data: the header is authenticated but not
    // encrypted.
    return EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
           EVP_EncryptInit_ex2(ctx, nullptr, key_bytes, bytes(nonce), nullptr) == 1 &&
           EVP_EncryptUpdate(ctx, nullptr, &len, bytes(header), static_cast<int>(HEADER_SIZE)) == 1;
  }
  return EVP_DecryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) == 1 &&
         EVP_DecryptInit_ex2(ctx, nullptr, key_bytes, bytes(nonce), nullptr) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &len, bytes(header), static_cast<int>(HEADER_SIZE)) == 1;
}

}  // namespace

// Returns header, ciphertext and tag in one string. The result of password_bytes is dropped here;
// the call serves to refuse a password too short for a new backup before any other work.
std::string encrypt_backup(std::string_view data, const Secret* password) {
  password_bytes(password, true);
  const std::string header = new_header();
  const std::string_view salt = std::string_view(header).substr(MAGIC.size(), SALT_SIZE);
  const std::string_view nonce =
      std::string_view(header).substr(MAGIC.size() + SALT_SIZE, NONCE_SIZE);
  const Secret key = key_for(password, salt);

  const auto cipher = aes_gcm();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("Cannot start the backup encryption");
  std::string out;
  out.reserve(HEADER_SIZE + data.size() + TAG_SIZE);
  out.append(header);
  // The final size is set at once, so the pointers into the buffer stay valid while the pieces are
  // written behind the header.
  out.resize(HEADER_SIZE + data.size() + TAG_SIZE);
  int len = 0;
  bool ok = start_gcm(ctx.get(), cipher.get(), true, key, nonce, header);
  std::size_t written = HEADER_SIZE;
  // Each piece fits an int. For 2.5 GiB of data the offsets are 0, 1 GiB and 2 GiB, and the last
  // piece is 0.5 GiB. Empty data skips the loop and still gets a tag over the header.
  for (std::size_t offset = 0; ok && offset < data.size(); offset += CHUNK) {
    const std::size_t piece = std::min(CHUNK, data.size() - offset);
    ok = EVP_EncryptUpdate(ctx.get(), bytes(out) + written, &len, bytes(data) + offset,
                           static_cast<int>(piece)) == 1;
    written += static_cast<std::size_t>(len);
  }
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), bytes(out) + written, &len) == 1;
  if (ok) written += static_cast<std::size_t>(len);
  // GCM ciphertext is as long as its plaintext, so the count must come out exact before the tag is
  // put into the last TAG_SIZE bytes.
  ok = ok && written == HEADER_SIZE + data.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, bytes(out) + written) == 1;
  if (!ok) {
    throw Error("The backup encryption failed");
  }
  return out;
}

std::string decrypt_backup(std::string_view data, const Secret* password) {
  // The length test comes first and guards the slicing below: with less than MIN_SIZE bytes,
  // data.size() - MIN_SIZE would wrap around.
  if (data.size() < MIN_SIZE || data.substr(0, MAGIC.size()) != MAGIC) {
    throw Error(UNSUPPORTED);
  }
  const std::string_view header = data.substr(0, HEADER_SIZE);
  const std::string_view salt = data.substr(MAGIC.size(), SALT_SIZE);
  const std::string_view nonce = data.substr(MAGIC.size() + SALT_SIZE, NONCE_SIZE);
  const std::string_view body = data.substr(HEADER_SIZE, data.size() - MIN_SIZE);
  // The tag is copied because the control call takes a non-const pointer and the input is a
  // read-only view.
  std::string tag(data.substr(data.size() - TAG_SIZE));
  const Secret key = key_for(password, salt);

  const auto cipher = aes_gcm();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("Cannot start the backup decryption");
  std::string out(body.size(), '\0');
  int len = 0;
  bool ok = start_gcm(ctx.get(), cipher.get(), false, key, nonce, header);
  std::size_t written = 0;
  for (std::size_t offset = 0; ok && offset < body.size(); offset += CHUNK) {
    const std::size_t piece = std::min(CHUNK, body.size() - offset);
    ok = EVP_DecryptUpdate(ctx.get(), bytes(out) + written, &len, bytes(body) + offset,
                           static_cast<int>(piece)) == 1;
    written += static_cast<std::size_t>(len);
  }
  // The expected tag has to be set before the final call, which compares it with the one computed
  // over header and body. A wrong password and a damaged byte both end as a mismatch here, hence
  // the one message for both.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, bytes(tag)) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), bytes(out) + written, &len) == 1;
  if (!ok) {
    // No unauthenticated plaintext leaves this function.
    OPENSSL_cleanse(out.data(), out.size());
    throw Error(AUTHENTICATION_FAILED);
  }
  return out;
}

namespace {

// The file functions work through 1 MiB at a time, so their memory use does not grow with the
// backup.
constexpr std::size_t PIECE = 1 << 20;

std::ifstream open_input(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot open " + path.string() + ": " + std::strerror(errno));
  return in;
}

// An existing file is refused before the stream is opened, since trunc would empty it.
std::ofstream open_output(const std::filesystem::path& path) {
  std::error_code exists;
  if (std::filesystem::exists(path, exists))
    throw Error("Destination already exists: " + path.string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("Cannot create " + path.string() + ": " + std::strerror(errno));
  return out;
}

// The size is passed separately because the buffers are larger than what a piece fills.
void write_piece(std::ofstream& out, const std::string& piece, std::size_t size,
                 const std::filesystem::path& path) {
  out.write(piece.data(), static_cast<std::streamsize>(size));
  if (!out) throw Error("Cannot write " + path.string());
}

}  // namespace

// Writes the same layout as encrypt_backup, so decrypt_backup can open the result too. Password
// check, key derivation and opening of the source come before the destination is created, so a
// failure in those leaves no file behind.
void encrypt_backup_file(const std::filesystem::path& plain, const std::filesystem::path& sealed,
                         const Secret* password) {
  password_bytes(password, true);
  const std::string header = new_header();
  const std::string_view salt = std::string_view(header).substr(MAGIC.size(), SALT_SIZE);
  const std::string_view nonce =
      std::string_view(header).substr(MAGIC.size() + SALT_SIZE, NONCE_SIZE);
  const Secret key = key_for(password, salt);
  std::ifstream in = open_input(plain);
  std::ofstream out = open_output(sealed);
  const auto cipher = aes_gcm();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("Cannot start the backup encryption");
  int len = 0;
  bool ok = start_gcm(ctx.get(), cipher.get(), true, key, nonce, header);
  if (!ok) throw Error("The backup encryption failed");
  write_piece(out, header, header.size(), sealed);
  std::string input(PIECE, '\0');
  // EVP may ask for up to a block of room beyond the input length; 32 spare bytes cover that.
  std::string output(PIECE + 32, '\0');
  // A short last read puts the stream in a failed state, but gcount still gives its bytes, so they
  // are encrypted before the loop ends. A 2.5 MiB file is read as 1, 1 and 0.5 MiB; a 2 MiB file
  // takes a third read that gets 0 and breaks.
  while (in) {
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (EVP_EncryptUpdate(ctx.get(), bytes(output), &len, bytes(std::string_view(input)),
                          static_cast<int>(got)) != 1)
      throw Error("The backup encryption failed");
    write_piece(out, output, static_cast<std::size_t>(len), sealed);
  }
  // End of file also ends the loop, so a real read error must be told apart here. Without this
  // check a partly read source would be sealed with a valid tag.
  if (in.bad()) throw Error("Cannot read " + plain.string());
  std::string tag(TAG_SIZE, '\0');
  // The tag exists only after the final call has completed the computation.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(output), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, bytes(tag)) != 1)
    throw Error("The backup encryption failed");
  write_piece(out, output, static_cast<std::size_t>(len), sealed);
  write_piece(out, tag, tag.size(), sealed);
  // The stream buffers its output, so a full disk may show up only when close flushes the rest.
  out.close();
  if (!out) throw Error("Cannot write " + sealed.string());
}

// Plaintext goes to disk piece by piece before the tag can be checked, so the destination counts
// as valid only once this function returns normally.
void decrypt_backup_file(const std::filesystem::path& sealed, const std::filesystem::path& plain,
                         const Secret* password) {
  std::ifstream in = open_input(sealed);
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(sealed, error);
  std::string header(HEADER_SIZE, '\0');
  in.read(header.data(), static_cast<std::streamsize>(HEADER_SIZE));
  // The error must be tested before the size: a failed file_size returns the largest value, which
  // would pass the minimum.
  if (error || size < MIN_SIZE || static_cast<std::size_t>(in.gcount()) != HEADER_SIZE ||
      std::string_view(header).substr(0, MAGIC.size()) != MAGIC) {
    throw Error(UNSUPPORTED);
  }
  const std::string_view salt = std::string_view(header).substr(MAGIC.size(), SALT_SIZE);
  const std::string_view nonce =
      std::string_view(header).substr(MAGIC.size() + SALT_SIZE, NONCE_SIZE);
  const Secret key = key_for(password, salt);
  std::string tag(TAG_SIZE, '\0');
  {
    // A second stream fetches the tag from the end, leaving the first one positioned right behind
    // the header. A source whose tag cannot be read is refused before the destination is created.
    std::ifstream tail = open_input(sealed);
    tail.seekg(static_cast<std::streamoff>(size - TAG_SIZE));
    tail.read(tag.data(), static_cast<std::streamsize>(TAG_SIZE));
    if (static_cast<std::size_t>(tail.gcount()) != TAG_SIZE) throw Error(UNSUPPORTED);
  }
  const auto cipher = aes_gcm();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("Cannot start the backup decryption");
  std::ofstream out = open_output(plain);
  // Whatever fails from here, no unauthenticated plaintext stays behind.
  struct Remove {
    const std::filesystem::path& path;
    bool keep = false;
    // The guard is declared after open_output, so a destination refused because it already existed
    // is not deleted. The error_code form of remove does not report failure by throwing, which
    // during unwinding would end the program.
    ~Remove() {
      if (!keep) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    }
  } remove{plain};
  int len = 0;
  bool ok = start_gcm(ctx.get(), cipher.get(), false, key, nonce, header);
  // Counts the ciphertext alone, so the loop stops ahead of the tag. With MIN_SIZE plus 1.5 MiB in
  // the file, it reads 1 MiB, then 0.5 MiB.
  std::uint64_t left = size - MIN_SIZE;
  std::string input(PIECE, '\0');
  std::string output(PIECE + 32, '\0');
  while (ok && left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE));
    in.read(input.data(), static_cast<std::streamsize>(want));
    // The file gave less than its measured size, for instance because it was shortened meanwhile.
    if (static_cast<std::size_t>(in.gcount()) != want) throw Error(UNSUPPORTED);
    left -= want;
    ok = EVP_DecryptUpdate(ctx.get(), bytes(output), &len, bytes(std::string_view(input)),
                           static_cast<int>(want)) == 1;
    if (ok) write_piece(out, output, static_cast<std::size_t>(len), plain);
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, bytes(tag)) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), bytes(output), &len) == 1;
  // The buffer still holds plaintext of the last piece, so it is wiped whether or not the tag
  // matched.
  OPENSSL_cleanse(output.data(), output.size());
  if (!ok) throw Error(AUTHENTICATION_FAILED);
  out.close();
  if (!out) throw Error("Cannot write " + plain.string());
  // Set only after the tag matched and the close succeeded; until then leaving the function
  // deletes the output.
  remove.keep = true;
}

// Compares leading bytes and nothing more: true does not mean that the backup is intact or that a
// password will open it.
bool is_encrypted_backup(const std::filesystem::path& path) {
  return read_prefix(path, PREFIX.size()) == PREFIX;
}

}  // namespace corvalen::envelope
