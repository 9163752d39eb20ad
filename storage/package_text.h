// Members cut out of an object's canonical text without parsing it: each member's own canonical
// text is the value part of its key line and the lines after it, two spaces less indented.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/files.h"
#include "io/sha256.h"

namespace corvalen {

// One member of an object's canonical text: its own canonical text is the value part of its key
// line and the following lines, each two spaces less indented, without the separating comma.
struct MemberText {
  std::string key;
  std::string_view first;  // the value's first line, without line feed or comma
  std::string_view rest;   // the following lines with their line feeds, still indented

  // Hands the member's canonical text to `sink` in order, in blocks of a few megabytes. The
  // blocks are made on a few threads ahead of the sink, so that the sink (hashing, writing) is
  // seldom kept waiting; what reaches it does not depend on how many threads ran.
  void write(const ByteSink& sink) const;

  // The SHA-256 digest of the member's canonical text.
  std::string digest_hex() const {
    Sha256 sha;
    write([&sha](std::string_view piece) { sha.update(piece); });
    return sha.hex();
  }
};

// The members of an object's canonical text, or nothing when the text is not laid out so.
std::optional<std::vector<MemberText>> member_texts(std::string_view text);

}  // namespace corvalen
