// libFuzzer target of the restore of a protected backup. A small protected database (a draft and
// one calculated run) is made once and its pages are decrypted into a plaintext image. Each input
// patches bytes of that image (five bytes a patch: a little-endian offset, then the new byte), or
// is a whole image when it begins with the database header. The image is checked as a restore
// checks a backup; one that passes is encrypted page by page into a backup file that holds exactly
// those pages, and the restore must then accept it whole.
//
// The pages are encrypted here in the archive's page format (SQLCipher 4: AES-256-CBC, a 16-byte
// IV and a 64-byte HMAC-SHA512 at the end of each page, the salt in place of the first 16 bytes of
// the file) so that the backup carries the fuzzed bytes as they are: a logical copy would rebuild
// the tables from their SQL text and test the copy instead of the image. The format is checked at
// start: decrypting and re-encrypting the database the workspace wrote gives back its bytes.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlcipher/sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The archive's page format.
constexpr std::size_t PAGE = 4096;
constexpr std::size_t RESERVE = 80;  // IV and HMAC
constexpr std::size_t IV = 16;
constexpr std::size_t MAC = 64;
constexpr std::size_t SALT = 16;
constexpr std::size_t DATA = PAGE - RESERVE;  // the encrypted part ends here; the IV follows
constexpr int KDF_ROUNDS = 256000;
const std::string_view HEADER("SQLite format 3\0", 16);

struct PageKeys {
  std::string salt;
  unsigned char cipher[32];
  unsigned char mac[32];
};

// The page keys of the archive passphrase with `salt`, as the library derives them.
PageKeys page_keys(const std::string& salt) {
  PageKeys keys;
  keys.salt = salt;
  const Secret material = archive_key(passphrase());
  const auto* salt_bytes = reinterpret_cast<const unsigned char*>(salt.data());
  if (PKCS5_PBKDF2_HMAC(material.data(), static_cast<int>(material.size()), salt_bytes, SALT,
                        KDF_ROUNDS, EVP_sha512(), 32, keys.cipher) != 1) {
    fail("page key derivation failed");
  }
  unsigned char mac_salt[SALT];
  for (std::size_t i = 0; i < SALT; ++i) mac_salt[i] = salt_bytes[i] ^ 0x3a;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(keys.cipher), 32, mac_salt, SALT, 2,
                        EVP_sha512(), 32, keys.mac) != 1) {
    fail("page key derivation failed");
  }
  return keys;
}

// The HMAC of a page: over its encrypted bytes and IV, then the page number (little-endian).
void page_mac(const PageKeys& keys, const unsigned char* from, std::size_t length,
              std::uint32_t number, unsigned char* out) {
  unsigned char message[PAGE + 4];
  std::memcpy(message, from, length);
  for (int i = 0; i < 4; ++i) message[length + i] = static_cast<unsigned char>(number >> (8 * i));
  unsigned int written = 0;
  if (HMAC(EVP_sha512(), keys.mac, 32, message, length + 4, out, &written) == nullptr ||
      written != MAC) {
    fail("page HMAC failed");
  }
}

void page_cipher(const PageKeys& keys, bool encrypt, const unsigned char* iv,
                 const unsigned char* from, std::size_t length, unsigned char* to) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  int last = 0;
  if (ctx == nullptr ||
      EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.cipher, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_CipherUpdate(ctx, to, &out, from, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(ctx, to + out, &last) != 1 || out + last != static_cast<int>(length)) {
    fail("page cipher failed");
  }
  EVP_CIPHER_CTX_free(ctx);
}

// The plaintext image of an encrypted database file; every page's HMAC must hold.
std::string decrypt_file(const PageKeys& keys, const std::string& file) {
  if (file.size() % PAGE != 0 || file.compare(0, SALT, keys.salt) != 0) fail("unexpected file");
  std::string image(file.size(), '\0');
  for (std::size_t page = 0; page * PAGE < file.size(); ++page) {
    const auto* in = reinterpret_cast<const unsigned char*>(file.data()) + page * PAGE;
    auto* out = reinterpret_cast<unsigned char*>(image.data()) + page * PAGE;
    const std::size_t skip = page == 0 ? SALT : 0;
    unsigned char mac[MAC];
    page_mac(keys, in + skip, DATA + IV - skip, static_cast<std::uint32_t>(page + 1), mac);
    if (std::memcmp(mac, in + DATA + IV, MAC) != 0) fail("page HMAC mismatch");
    page_cipher(keys, false, in + DATA, in + skip, DATA - skip, out + skip);
    std::memcpy(out + DATA, in + DATA, RESERVE);
  }
  std::memcpy(image.data(), HEADER.data(), SALT);
  return image;
}

// The encrypted file of a plaintext image; each page takes the IV its reserve bytes hold.
std::string encrypt_image(const PageKeys& keys, const std::string& image) {
  std::string file(image.size(), '\0');
  for (std::size_t page = 0; page * PAGE < image.size(); ++page) {
    const auto* in = reinterpret_cast<const unsigned char*>(image.data()) + page * PAGE;
    auto* out = reinterpret_cast<unsigned char*>(file.data()) + page * PAGE;
    const std::size_t skip = page == 0 ? SALT : 0;
    std::memcpy(out + DATA, in + DATA, IV);
    page_cipher(keys, true, out + DATA, in + skip, DATA - skip, out + skip);
    page_mac(keys, out + skip, DATA + IV - skip, static_cast<std::uint32_t>(page + 1),
             out + DATA + IV);
  }
  std::memcpy(file.data(), keys.salt.data(), SALT);
  return file;
}

// A contract of one employee, one subcontractor and one government payment, and one source row
// for each: a real calculation whose run, files, entities and aliases fill every table the restore
// checks, in an image of a few pages.
const char* const CONTRACT = R"(
{
  "applicability_confirmed": true,
  "applicability_evidence": "Clause I.52",
  "calculation_basis": "payments",
  "category": "services",
  "clause_version": "OCT2022",
  "compliance_period": {"basis": "base", "end": "2026-08-31", "start": "2025-09-01"},
  "contract_id": "C-1",
  "contract_naics": "541611",
  "coverage": {
    "government_payments": {"complete": true, "end": "2026-08-31", "evidence": "Deposit log", "start": "2025-09-01"},
    "payroll": {"complete": true, "end": "2026-08-31", "evidence": "Register", "start": "2026-08-01"},
    "subcontractors": {"complete": true, "end": "2026-08-31", "evidence": "AP ledger", "start": "2025-09-01"}
  },
  "currency": "USD",
  "entities": [
    {"active_from": "2024-03-04", "active_to": null, "aliases": [{"external_key": "1001", "source_system": "PAY"}], "id": "E-1", "kind": "employee", "name": "Morgan Ellis", "reporting_classification": "Manager"},
    {"active_from": "2025-09-01", "active_to": null, "aliases": [{"external_key": "V-1", "source_system": "AP"}], "id": "V-1", "kind": "subcontractor", "name": "Northwind Inc.", "reporting_classification": "Subcontractor", "sse_verification": {"assigned_naics": "", "evidence": "Questionnaire", "first_tier": null, "program_status": "", "size_evidence": "", "small_under_assigned_naics": null, "status": "VERIFIED_NON_SSE", "valid_from": "2025-09-01", "valid_to": "2026-12-31", "verified_by": "Morgan Ellis"}}
  ],
  "government_payments": [
    {"amount": "30000.00", "contract_id": "C-1", "date": "2026-08-14", "evidence": "Deposit", "id": "R-1", "materials": "0.00"}
  ],
  "import_profiles": {
    "payroll": {"columns": {"contract_id": "Contract", "date": "Date", "entity_key": "Employee", "hours": "Hours", "labor_cost": "Labor", "record_id": "Line"}, "date_format": "%Y-%m-%d", "delimiter": ",", "header_row": 1, "sheet": "Labor", "source_system": "PAY"},
    "subcontractors": {"columns": {"amount_paid": "Paid", "contract_id": "Contract", "date": "Date", "entity_key": "Vendor", "further_subcontracted": "Lower", "hours": "Hours", "materials": "Materials", "record_id": "Payment", "work_date": "Period"}, "date_format": "%Y-%m-%d", "delimiter": ",", "header_row": 1, "sheet": "AP", "source_system": "AP"}
  },
  "joint_venture": false,
  "mixed_contract": false,
  "nonmanufacturer": false,
  "period_evidence": "Section F.2",
  "prime_program_status": "small_business",
  "prime_small_business_verified": true,
  "prime_status_evidence": "SAM record",
  "reporting_month": "2026-08",
  "schema_version": "1",
  "warning_margin_percentage_points": "5.00"
})";
const char* const PAYROLL =
    "Contract,Employee,Labor,Hours,Line,Date\n"
    "C-1,1001,2740,40,P-1,2026-08-03\n";
const char* const SUBCONTRACTORS =
    "Paid,Contract,Hours,Lower,Materials,Date,Payment,Period,Vendor\n"
    "6200,C-1,56,0,0,2026-08-12,A-1,2026-07-31,V-1\n";

struct Base {
  PageKeys keys;
  std::string image;  // plaintext pages with their IVs in the reserve bytes
};

// The protected database that holds the contract's draft and its run, decrypted. The clock and
// the fuzz target's random bytes are fixed, so every fuzzing process starts from the same bytes.
const Base& base() {
  static const Base made = [] {
    const fs::path root = fuzz::scratch("protected-restore");
    write_all(root / "payroll.csv", PAYROLL);
    write_all(root / "subcontractors.csv", SUBCONTRACTORS);
    fuzz::reset_random();
    const Clock clock = [] { return std::string("2026-08-06T14:03:27.123456+00:00"); };
    ProtectedWorkspace origin = ProtectedWorkspace::create(root / "origin", passphrase(), clock);
    const Json config = load_json(CONTRACT);
    origin.save_draft(config);
    origin.calculate(config, {root / "payroll.csv"}, {root / "subcontractors.csv"});
    const std::string file = read_all(origin.db_path());
    Base base{page_keys(file.substr(0, SALT)), {}};
    base.image = decrypt_file(base.keys, file);
    if (encrypt_image(base.keys, base.image) != file) fail("page format check failed");
    return base;
  }();
  return made;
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

// Whether an encrypted backup can hold the image byte for byte: whole pages of the archive's page
// size with its reserve, the reserve being where the IV and HMAC go.
bool fits_page_format(const std::string& image) {
  if (image.empty() || image.size() % PAGE != 0) return false;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(image[at]); };
  return (byte(16) << 8 | byte(17)) == PAGE && byte(20) == RESERVE;
}

// What a restore can tell apart in an image: the image without its IVs and HMAC places and
// without the unallocated space of its b-tree pages (between the cell pointers and the cell
// content), which nothing reads. Images that differ only there take the round trip once.
std::string restore_key(std::string image) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(image[at]); };
  for (std::size_t start = 0; start < image.size(); start += PAGE) {
    image.replace(start + DATA, RESERVE, RESERVE, '\0');
    const std::size_t header = start + (start == 0 ? 100 : 0);
    const unsigned char type = byte(header);
    if (type != 2 && type != 5 && type != 10 && type != 13) continue;
    const std::size_t cells = byte(header + 3) << 8 | byte(header + 4);
    const std::size_t content = start + (byte(header + 5) << 8 | byte(header + 6));
    const std::size_t gap = header + (type == 2 || type == 5 ? 12 : 8) + 2 * cells;
    if (gap < content && content <= start + DATA)
      image.replace(gap, content - gap, content - gap, '\0');
  }
  return image;
}

// The images that took the round trip, by the first 64 bits of their digest, in a table made
// before fuzzing starts: an input that adds one allocates nothing that outlives it, so the fuzzer
// does not take the new entry for a leak and run the input again to look for one.
class SeenImages {
 public:
  SeenImages() : slots_(std::size_t{1} << 22, 0) {}
  // False when the image was seen before; once the table is full every image counts as seen.
  bool insert(const std::string& image) {
    const std::uint64_t key = std::stoull(digest(image).substr(0, 16), nullptr, 16) | 1;
    const std::size_t mask = slots_.size() - 1;
    if (used_ * 4 >= slots_.size() * 3) return false;
    for (std::size_t at = key & mask;; at = (at + 1) & mask) {
      if (slots_[at] == key) return false;
      if (slots_[at] == 0) {
        slots_[at] = key;
        ++used_;
        return true;
      }
    }
  }

 private:
  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

SeenImages& restored_before() {
  static SeenImages seen;
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path root = fuzz::scratch("protected-restore");
  const fs::path backup = root / "base.cvvault";
  write_all(backup, encrypt_image(base().keys, base().image));
  restored_before();
  // The unchanged image restores: the page format and the checks agree before fuzzing starts.
  if (!ProtectedWorkspace::restore(backup, root / "base-restored", passphrase()).drafts().size()) {
    fail("the base backup restored without its draft");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_random();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string image;
  if (input.starts_with(HEADER)) {
    image = std::string(input);
  } else {
    image = base().image;
    for (std::size_t at = 0; at + 5 <= size; at += 5) {
      std::uint32_t offset = 0;
      std::memcpy(&offset, data + at, 4);
      image[offset % image.size()] = static_cast<char>(data[at + 4]);
    }
  }
  if (!fits_page_format(image)) return 0;
  // The HMAC takes the place of the reserve's last bytes: what they held never reaches a backup.
  for (std::size_t page = 0; page * PAGE < image.size(); ++page) {
    image.replace(page * PAGE + DATA + IV, MAC, MAC, '\0');
  }
  if (!validates(image)) return 0;
  // Each valid image the restore can tell apart takes the encrypted round trip once.
  if (!restored_before().insert(restore_key(image))) return 0;

  const fs::path root = fuzz::scratch("protected-restore");
  const fs::path backup = root / "backup.cvvault";
  const fs::path restored = root / "restored";
  std::error_code ec;
  fs::remove_all(restored, ec);
  write_all(backup, encrypt_image(base().keys, image));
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
