// Members cut out of an object's canonical text without parsing it: each member's own canonical
// text is the value part of its key line and the lines after it, two spaces less indented.
#pragma once

#include <filesystem>
#include <functional>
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

// The lines of a text read in pieces (a stored value read through `read`), one at a time.
class TextLines {
 public:
  // Appends up to `length` bytes from `offset` to `out`; answers how many (0 at the end).
  using Read = std::function<std::size_t(std::size_t offset, std::size_t length, std::string& out)>;
  explicit TextLines(Read read) : read_(std::move(read)) {}

  // The next line with its line feed (the last one may lack it); empty at the end. Valid until
  // the next call.
  std::string_view next();
  // Passes over lines up to the next one that begins with two spaces and a quote, or with "}" (a
  // top-level line of a canonical object), and returns that line as next() would (empty at the
  // end). The lines passed over are found by searching, not split.
  std::string_view next_top_level();

 private:
  // Reads another piece into the buffer; false at the end.
  bool fill();

  Read read_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t offset_ = 0;
  bool done_ = false;
};

// The members of an object's canonical text read line by line, one after the other, each
// member's own canonical text handed on in pieces: nothing of the text is held beyond a few
// megabytes. Top-level members are the only lines that begin with two spaces and a quote. Throws
// Error when the text is not laid out so.
class MemberCutter {
 public:
  explicit MemberCutter(TextLines& lines);
  // The key of the next member, its text not yet read; nothing after the last one.
  std::optional<std::string> next_key();
  // Hands the current member's canonical text to `sink`; a member whose text was not asked for
  // is passed over by next_key.
  void write(const ByteSink& sink);

 private:
  TextLines& lines_;
  std::string pending_;  // the line after the current member's last line
  std::string first_;    // the current member's first line after its key, without line feed
  bool open_ = false;    // a member whose lines are still unread
};

// One member of an object's canonical text, written into a file of its own by
// write_member_files.
struct MemberFile {
  std::string key;
  std::string sha256;  // of the member's canonical text
  PendingFile file;    // written and synced under a temporary name, not yet published
  std::string text;    // the member's canonical text, when its place asked for it
  std::string line;    // the line its place asked for, without its line feed; "" when none
};

// Where write_member_files writes a member, and whether its text is kept as well.
struct MemberPlace {
  std::filesystem::path path;
  bool keep_text = false;
  // When not empty, the first line of the member's canonical text after its first that begins
  // with this is kept (MemberFile::line), found as the text is written.
  std::string line_prefix;
};

// Reads an object's canonical text in pieces through `read` and writes each member's own
// canonical text into a pending file, the members on threads of their own while the text is read
// on, so that the re-indenting, hashing, writing and syncing of the members overlap; nothing of
// the text is held beyond a few tens of megabytes. `place` is asked for each member's place in
// text order, on the calling thread; what it throws refuses the text. The files come back in
// text order, with the same bytes and digests whatever the threads did. Throws Error when the
// text is not laid out as canonical text, or what a member's writing threw; no file is left then.
std::vector<MemberFile> write_member_files(
    const TextLines::Read& read, const std::function<MemberPlace(const std::string& key)>& place);

}  // namespace corvalen
