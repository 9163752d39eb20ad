// Secret bytes that never outlive their owner in readable form.
#include "storage/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <iterator>

#include <openssl/crypto.h>

#include "core/errors.h"
#include "core/text.h"

// LeakSanitizer stops the process with ptrace to scan it at exit, which an undumpable process
// refuses; sanitizer builds keep the core size limit alone.
#if defined(__SANITIZE_ADDRESS__)
#define CORVALEN_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALEN_LEAK_CHECKER 1
#endif
#endif

namespace corvalen {

void wipe(std::string& bytes) {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  // Wipe the spare capacity too: a shorter value may have left bytes behind.
  bytes.resize(bytes.capacity());
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  bytes.clear();
}

Secret::Secret(std::string_view bytes) {
  // Reserve first so that the bytes are written once and never reallocated.
  bytes_.reserve(bytes.size() < 16 ? 16 : bytes.size());
  bytes_.assign(bytes.data(), bytes.size());
}

Secret::Secret(const Secret& other) : Secret(other.view()) {}

Secret::Secret(Secret&& other) noexcept : Secret(other.view()) { other.clear(); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    clear();
    bytes_.reserve(other.size() < 16 ? 16 : other.size());
    bytes_.assign(other.data(), other.size());
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    *this = static_cast<const Secret&>(other);
    other.clear();
  }
  return *this;
}

Secret::~Secret() { clear(); }

void Secret::clear() { wipe(bytes_); }

bool passphrase_fits(const Secret& passphrase, std::size_t min_characters,
                     std::size_t max_characters) {
  try {
    validate_utf8(passphrase.view());
  } catch (const Error&) {
    return false;  // bytes that are not text are no passphrase
  }
  const std::size_t length = utf8_length(passphrase.view());
  return length >= min_characters && length <= max_characters;
}

void disable_core_dumps() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) throw Error("Cannot turn core dumps off");
#if !defined(CORVALEN_LEAK_CHECKER)
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) throw Error("Cannot turn core dumps off");
#endif
}

Secret read_passphrase_file(const std::string& path) {
  std::string bytes;
  bytes.reserve(4096);
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw Error("Cannot read passphrase file: " + path);
  }
  // The longest passphrase allowed is 4096 characters of at most four bytes each, plus the line
  // feed. One byte more is read, so that a longer file is refused by the length rule of whoever
  // takes the passphrase, and a file without end (/dev/zero) stops here.
  constexpr std::size_t LIMIT = 4 * 4096 + 1 + 1;
  int c;
  while (bytes.size() < LIMIT && (c = std::fgetc(file)) != EOF) {
    if (bytes.size() == bytes.capacity()) {
      // Grow by hand so that no old buffer with secret bytes is left unwiped.
      std::string bigger;
      bigger.reserve(bytes.capacity() * 2);
      bigger.assign(bytes);
      wipe(bytes);
      bytes.swap(bigger);
    }
    bytes.push_back(static_cast<char>(c));
  }
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    wipe(bytes);
    throw Error("Cannot read passphrase file: " + path);
  }
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  Secret secret(bytes);
  wipe(bytes);
  return secret;
}

}  // namespace corvalen
