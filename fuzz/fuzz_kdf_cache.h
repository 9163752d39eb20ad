// For fuzz targets that open SQLCipher databases: every opening derives the page key from the
// passphrase and the file's salt with many thousand rounds of PBKDF2, which costs far more than
// all the checks an input exercises. This header, included by one translation unit of a fuzz
// target, puts two definitions in front of the crypto library's:
//  - PKCS5_PBKDF2_HMAC answers from a cache of earlier answers for the same passphrase, salt,
//    rounds, digest and length, and asks the library's own function otherwise. The key is the
//    same one the library would derive; only repeated work is saved.
//  - RAND_bytes gives a fixed stream of bytes that starts again with each input (reset_random()),
//    so that the salts of the files an input creates repeat from input to input and their keys
//    come from the cache. Nothing these targets check depends on the salts being unpredictable.
// The program's own build is untouched: the definitions exist only in the fuzz executable.
#pragma once

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

namespace corvalen::fuzz {

inline std::uint64_t& random_state() {
  static std::uint64_t state = 0;
  return state;
}

// Starts the byte stream of RAND_bytes again.
inline void reset_random() { random_state() = 0x6a09e667f3bcc908ULL; }

// splitmix64: a fixed, well-spread sequence.
inline std::uint64_t next_random() {
  std::uint64_t z = (random_state() += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace corvalen::fuzz

extern "C" int RAND_bytes(unsigned char* buffer, int count) {
  for (int i = 0; i < count; i += 8) {
    const std::uint64_t word = corvalen::fuzz::next_random();
    std::memcpy(buffer + i, &word, static_cast<std::size_t>(count - i < 8 ? count - i : 8));
  }
  return 1;
}

extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt,
                                 int saltlen, int iter, const EVP_MD* digest, int keylen,
                                 unsigned char* out) {
  using Derive =
      int (*)(const char*, int, const unsigned char*, int, int, const EVP_MD*, int, unsigned char*);
  static const Derive derive = [] {
    void* found = ::dlvsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC", "OPENSSL_3.0.0");
    if (found == nullptr) found = ::dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC");
    if (found == nullptr) {
      std::fprintf(stderr, "PKCS5_PBKDF2_HMAC not found in the crypto library\n");
      std::abort();
    }
    return reinterpret_cast<Derive>(found);
  }();
  using Key = std::tuple<std::string, std::string, int, const EVP_MD*, int>;
  static std::map<Key, std::string> cache;
  Key key{std::string(pass, static_cast<std::size_t>(passlen)),
          std::string(reinterpret_cast<const char*>(salt), static_cast<std::size_t>(saltlen)), iter,
          digest, keylen};
  const auto found = cache.find(key);
  if (found != cache.end()) {
    std::memcpy(out, found->second.data(), found->second.size());
    return 1;
  }
  const int rc = derive(pass, passlen, salt, saltlen, iter, digest, keylen, out);
  if (rc == 1 && cache.size() < 4096) {
    cache.emplace(std::move(key), std::string(reinterpret_cast<const char*>(out),
                                              static_cast<std::size_t>(keylen)));
  }
  return rc;
}
