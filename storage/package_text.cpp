// Members cut out of an object's canonical text, re-indented on a few threads.
#include "storage/package_text.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "io/sha256.h"

namespace corvalen {

namespace {

constexpr std::size_t MEMBER_BLOCK = 4 << 20;

// The lines of `piece` each two spaces less indented, appended to `out`; the last piece of a
// member loses the separating comma at its end.
void unindent(std::string_view piece, bool last, std::string& out) {
  out.reserve(out.size() + piece.size());
  const char* cursor = piece.data();
  const char* const end = cursor + piece.size();
  while (cursor < end) {
    const char* line_end = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
    if (line_end == nullptr) line_end = end - 1;  // pieces always end with a line feed
    const char* from = cursor + 2;
    std::size_t length = static_cast<std::size_t>(line_end - from);
    if (last && line_end + 1 >= end && length > 0 && from[length - 1] == ',') --length;
    out.append(from, length);
    out.push_back('\n');
    cursor = line_end + 1;
  }
}

// `rest` cut at line starts into pieces of about MEMBER_BLOCK bytes.
std::vector<std::string_view> pieces_of(std::string_view rest) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = rest.size();
    if (rest.size() - pos > MEMBER_BLOCK + MEMBER_BLOCK / 2) {
      const std::size_t feed = rest.find('\n', pos + MEMBER_BLOCK);
      if (feed != std::string_view::npos) end = feed + 1;
    }
    pieces.push_back(rest.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

}  // namespace

void MemberText::write(const ByteSink& sink) const {
  std::string head(first);
  head.push_back('\n');
  const std::vector<std::string_view> pieces = pieces_of(rest);
  if (pieces.size() <= 1) {
    if (!pieces.empty()) unindent(pieces[0], true, head);
    sink(head);
    return;
  }
  sink(head);

  // Pieces are claimed in order by the helper threads and by the caller, never more than
  // `window` ahead of the sink; the caller hands them on in order and makes a piece itself when
  // no helper has claimed it yet, so that it never waits for a thread that could not start.
  const std::size_t count = pieces.size();
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min({hardware, std::size_t{6}, count}) - 1;
  const std::size_t window = helpers + 2;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> made(count);
  std::vector<char> ready(count, 0);
  std::vector<std::string> spare;
  std::size_t claimed = 0;
  std::size_t handed = 0;
  bool stop = false;
  std::exception_ptr failure;
  const auto make = [&](std::size_t index, std::unique_lock<std::mutex>& lock) {
    std::string block;
    if (!spare.empty()) {
      block = std::move(spare.back());
      spare.pop_back();
    }
    lock.unlock();
    std::exception_ptr error;
    try {
      block.clear();
      unindent(pieces[index], index + 1 == count, block);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !failure) failure = error;
    made[index] = std::move(block);
    ready[index] = error ? 2 : 1;
    changed.notify_all();
  };
  const auto helper = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || claimed >= count || claimed < handed + window; });
      if (stop || claimed >= count) return;
      make(claimed++, lock);
    }
  };
  std::vector<std::thread> threads;
  const auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  };
  try {
    for (std::size_t k = 0; k < helpers; ++k) threads.emplace_back(helper);
  } catch (const std::system_error&) {
    // Fewer helpers: the caller makes what they do not.
  }
  try {
    for (std::size_t index = 0; index < count; ++index) {
      std::string block;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (claimed == index) make(claimed++, lock);
        changed.wait(lock, [&] { return ready[index] != 0; });
        if (ready[index] == 2) std::rethrow_exception(failure);
        block = std::move(made[index]);
      }
      sink(block);
      {
        std::lock_guard<std::mutex> lock(mutex);
        handed = index + 1;
        spare.push_back(std::move(block));
      }
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// The members of an object's canonical text, or nothing when the text is not laid out so. Top-level
// members are the only lines that begin with two spaces and a quote: nested lines are indented
// further, and line feeds inside strings are always escaped.
std::optional<std::vector<MemberText>> member_texts(std::string_view text) {
  std::vector<MemberText> members;
  if (text == "{}\n") return members;
  if (!text.starts_with("{\n") || !text.ends_with("\n}\n")) return std::nullopt;
  const std::size_t end = text.size() - 2;  // the closing "}\n"
  std::size_t pos = 2;
  while (pos < end) {
    if (text.compare(pos, 3, "  \"") != 0) return std::nullopt;
    const std::size_t line_end = text.find('\n', pos);
    std::size_t k = pos + 3;
    std::string key;
    while (k < line_end && text[k] != '"') {
      if (text[k] == '\\') return std::nullopt;  // escaped keys are no file names anyway
      key.push_back(text[k++]);
    }
    if (text.compare(k, 3, "\": ") != 0) return std::nullopt;
    std::size_t next = line_end + 1;
    while (next < end && text.compare(next, 3, "  \"") != 0) {
      if (text.compare(next, 2, "  ") != 0) return std::nullopt;
      next = text.find('\n', next) + 1;
    }
    MemberText member;
    member.key = std::move(key);
    member.first = text.substr(k + 3, line_end - k - 3);
    member.rest = text.substr(line_end + 1, next - line_end - 1);
    const bool last = next >= end;
    if (member.rest.empty()) {
      if (!last) {
        if (!member.first.ends_with(',')) return std::nullopt;
        member.first.remove_suffix(1);
      }
    } else if (!last && !member.rest.ends_with(",\n")) {
      return std::nullopt;
    }
    members.push_back(std::move(member));
    pos = next;
  }
  return members;
}

namespace {

constexpr std::size_t LINE_PIECE = std::size_t{4} << 20;

}  // namespace

bool TextLines::fill() {
  if (done_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t got = read_(offset_, LINE_PIECE, buffer_);
  offset_ += got;
  if (got == 0) done_ = true;
  return got > 0;
}

std::string_view TextLines::next_top_level() {
  const auto top_level_at = [this](std::size_t at) {
    return buffer_.compare(at, 3, "  \"") == 0 || (at < buffer_.size() && buffer_[at] == '}');
  };
  for (;;) {
    // The line at the current position, once enough of it is there to tell.
    if (buffer_.size() - pos_ >= 3 || done_) {
      if (top_level_at(pos_) || pos_ >= buffer_.size()) return next();
      break;
    }
    if (!fill()) return next();
  }
  for (;;) {
    const char* const base = buffer_.data();
    const std::size_t size = buffer_.size();
    std::size_t found = std::string::npos;
    for (const char* cursor = base + pos_;;) {
      const void* feed = std::memchr(cursor, '\n', static_cast<std::size_t>(base + size - cursor));
      if (feed == nullptr) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(feed) - base) + 1;
      if (at + 3 > size && !done_) {
        found = std::string::npos;
        pos_ = at - 1;  // kept: the line after it is not whole enough to tell
        break;
      }
      if (top_level_at(at) || at >= size) {
        found = at;
        break;
      }
      cursor = static_cast<const char*>(feed) + 1;
      pos_ = at;
    }
    if (found != std::string::npos) {
      pos_ = found;
      return next();
    }
    if (!fill()) {
      pos_ = buffer_.size();
      return {};
    }
  }
}

std::string_view TextLines::next() {
  constexpr std::size_t PIECE = LINE_PIECE;
  for (;;) {
    const std::size_t feed = buffer_.find('\n', pos_);
    if (feed != std::string::npos) {
      const std::string_view line(buffer_.data() + pos_, feed + 1 - pos_);
      pos_ = feed + 1;
      return line;
    }
    if (done_) {
      const std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
      pos_ = buffer_.size();
      return rest;
    }
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t got = read_(offset_, PIECE, buffer_);
    offset_ += got;
    if (got == 0) done_ = true;
  }
}

namespace {

[[noreturn]] void not_canonical() {
  throw Error("Stored package text is not laid out as canonical text");
}

}  // namespace

MemberCutter::MemberCutter(TextLines& lines) : lines_(lines) {
  const std::string_view first = lines_.next();
  if (first == "{}\n") {
    pending_.clear();
    return;
  }
  if (first != "{\n") not_canonical();
  pending_ = lines_.next();
}

std::optional<std::string> MemberCutter::next_key() {
  if (open_) {
    // A member not asked for is passed over without its lines being split.
    open_ = false;
    first_.clear();
    pending_.assign(lines_.next_top_level());
    if (pending_.empty()) not_canonical();  // the text ended inside a member
  }
  if (pending_.empty()) return std::nullopt;
  if (pending_ == "}\n" || pending_ == "}") {
    if (!lines_.next().empty()) not_canonical();
    pending_.clear();
    return std::nullopt;
  }
  if (!pending_.starts_with("  \"")) not_canonical();
  std::size_t k = 3;
  std::string key;
  while (k < pending_.size() && pending_[k] != '"') {
    if (pending_[k] == '\\') not_canonical();  // escaped keys are no file names anyway
    key.push_back(pending_[k++]);
  }
  if (pending_.compare(k, 3, "\": ") != 0 || !pending_.ends_with('\n')) not_canonical();
  first_.assign(pending_, k + 3, pending_.size() - k - 4);
  open_ = true;
  return key;
}

void MemberCutter::write(const ByteSink& sink) {
  if (!open_) throw Error("No member of the stored package text is open");
  open_ = false;
  constexpr std::size_t PIECE = std::size_t{4} << 20;
  // The member's last line loses its separating comma: it is known to be the last only when
  // the line after it is read, so it is handed on last.
  std::string out = std::move(first_);
  out.push_back('\n');
  std::size_t last_line = 0;
  for (;;) {
    const std::string_view line = lines_.next();
    if (line.empty() || line.starts_with("  \"") || line.starts_with("}")) {
      pending_.assign(line);
      break;
    }
    if (!line.starts_with("  ") || !line.ends_with('\n')) not_canonical();
    if (last_line >= PIECE) {
      sink(std::string_view(out).substr(0, last_line));
      out.erase(0, last_line);
    }
    last_line = out.size();
    out.append(line.substr(2));
  }
  if (pending_.empty()) not_canonical();  // the text ended inside a member
  if (out.size() >= 2 && out[out.size() - 2] == ',') out.erase(out.size() - 2, 1);
  sink(out);
  first_.clear();
}

}  // namespace corvalen
