// Incremental SHA-256 over OpenSSL's EVP interface.
#include "io/sha256.h"

#include <openssl/evp.h>

#include "core/errors.h"

namespace corvalen {

// Feeds bytes to one OpenSSL digest context, made in the constructor and freed in the destructor,
// and turns the final digest into hexadecimal text.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context goes here; freeing
    // null does nothing.
    EVP_MD_CTX_free(context_);
    throw Error("SHA-256 is unavailable");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) throw Error("SHA-256 failed");
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, md, &length) != 1) throw Error("SHA-256 failed");
  static const char* digits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 gives "a", then "7".
    text.push_back(digits[md[i] >> 4]);
    text.push_back(digits[md[i] & 0x0f]);
  }
  return text;
}

}  // namespace corvalen
