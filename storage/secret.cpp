// Secret bytes that never outlive their owner in readable form.
#include "storage/secret.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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

__attribute__((noinline)) void scrub_stack() noexcept {
  unsigned char area[64 * 1024];
  OPENSSL_cleanse(area, sizeof area);
  // Keeps the wipe from being dropped as a store to memory that is never read.
  __asm__ __volatile__("" : : "r"(area) : "memory");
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
  // The longest passphrase allowed is 4096 characters of at most four bytes each, plus the line
  // feed. One byte more is read, so that a longer file is refused by the length rule of whoever
  // takes the passphrase, and a file without end (/dev/zero) stops here.
  constexpr std::size_t LIMIT = 4 * 4096 + 1 + 1;
  // Read with read(2) straight into one buffer made large enough beforehand: no stdio buffer (of
  // standard input either) ever holds the bytes, and the buffer never moves, so the one wipe below
  // reaches every copy.
  std::string bytes(LIMIT, '\0');
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("Cannot read passphrase file: " + path);
  }
  std::size_t taken = 0;
  bool failed = false;
  while (taken < LIMIT) {
    const ssize_t got = ::read(fd, bytes.data() + taken, LIMIT - taken);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    taken += static_cast<std::size_t>(got);
  }
  if (!from_stdin) ::close(fd);
  if (failed) {
    wipe(bytes);
    throw Error("Cannot read passphrase file: " + path);
  }
  if (taken > 0 && bytes[taken - 1] == '\n') --taken;
  Secret secret(std::string_view(bytes.data(), taken));
  wipe(bytes);
  return secret;
}

}  // namespace corvalen
