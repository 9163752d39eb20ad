// A passphrase or key held in memory: its bytes are wiped when it is destroyed or replaced.
#pragma once

#include <string>
#include <string_view>

namespace corvalen {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view bytes);
  Secret(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear();

 private:
  std::string bytes_;
};

// True when the passphrase is UTF-8 text of `min_characters` to `max_characters` code points:
// the one length rule of backup envelopes and archive keys.
bool passphrase_fits(const Secret& passphrase, std::size_t min_characters,
                     std::size_t max_characters);

// Wipes a buffer that held secret bytes.
void wipe(std::string& bytes);

// Wipes the stack below the caller's frame (64 KiB of it), where the libraries that took key
// material (the database's keying, key derivations) may have left copies in their own frames.
void scrub_stack() noexcept;

// Keeps passphrases out of core dumps: turns core dumps off for the whole process (and makes it
// undumpable), once, at the start of each executable.
void disable_core_dumps();

// Reads a passphrase from a file ("-" for standard input), dropping one trailing line feed.
Secret read_passphrase_file(const std::string& path);

}  // namespace corvalen
