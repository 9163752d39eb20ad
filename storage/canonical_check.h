// Tells, while a JSON text goes by in pieces, whether it is exactly the canonical text of the
// value it holds, and takes what a package's verification needs out of it on the way: the text of
// a few members, whole or as a digest. Nothing of the text is held beyond a line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/sha256.h"

namespace corvalen {

class CanonicalCheck {
 public:
  // What is taken of a member found at `path` (object member names from the top-level object):
  // its own canonical text (the value's lines, as canonical(value) would write it alone), or that
  // text's SHA-256.
  enum class Take { text, digest };
  struct Watch {
    std::vector<std::string> path;
    Take take = Take::text;
  };

  // `text_limit`: the most bytes of a container's taken text; a longer one makes found() false and
  // overflowed() true, and is not held. A scalar (one line) is taken whole.
  explicit CanonicalCheck(std::vector<Watch> watches,
                          std::size_t text_limit = std::size_t{1} << 20);

  void feed(std::string_view piece);
  // After the last piece: whether the whole text was canonical. True means that the strict loader,
  // fractional numbers allowed, accepts the text and that canonical() of the value it reads is the
  // text again, byte for byte. False tells nothing about the text (a line too long to check, for
  // instance).
  bool finish();

  // The top-level value: '{', '[' or 's' (a scalar); '\0' before any.
  char top() const { return top_; }
  // For the k-th watch, once finish() said true: whether its member was there, and what was taken.
  bool found(std::size_t k) const { return results_[k].found; }
  bool overflowed(std::size_t k) const { return results_[k].overflow; }
  const std::string& taken(std::size_t k) const { return results_[k].value; }

 private:
  struct Frame {
    bool object = false;
    bool any = false;         // an element was read
    bool more = false;        // the last element ended with a comma
    bool via_member = false;  // opened as the value of an object member (not an array element)
    std::string key;          // for an object: the last member's decoded name
    std::string via_key;      // the member name it was opened under
  };
  struct Result {
    bool found = false;
    bool overflow = false;
    std::string value;  // the text, or the digest's hex
  };

  void line(std::string_view text);
  // Reads one value token at the start of `text`: its length and kind ('{' or '[' opening a
  // container, 'o' and 'a' for "{}" and "[]", 's' for a scalar); false when it is not canonical.
  bool value_token(std::string_view text, std::size_t& length, char& kind);
  void start_watch(std::size_t k, std::size_t level, std::string_view first);
  void watch_line(std::string_view text, std::size_t strip, bool last);
  void end_watch();
  void fail() { ok_ = false; }

  std::vector<Watch> watches_;
  std::size_t watch_depth_ = 0;  // the longest watched path
  std::size_t text_limit_;
  std::vector<Result> results_;
  std::vector<Frame> stack_;
  std::string carry_;
  std::string decoded_;
  bool ok_ = true;
  bool done_ = false;
  char top_ = '\0';

  // The member being taken.
  std::optional<std::size_t> active_;
  std::size_t active_level_ = 0;  // the stack size its container's closing line leaves
  std::string block_;
  std::optional<Sha256> hasher_;
};

}  // namespace corvalen
