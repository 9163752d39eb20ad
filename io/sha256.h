// Incremental SHA-256 for bytes that arrive in pieces; the same text as digest() gives for the
// whole (64 lowercase hexadecimal digits).
#pragma once

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace corvalen {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  std::string hex();

 private:
  evp_md_ctx_st* context_;
};

}  // namespace corvalen
