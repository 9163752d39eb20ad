// Members cut out of an object's canonical text, re-indented on a few threads.
#include "storage/package_text.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (done_) {
      pos_ = buffer_.size();
      return {};  // no top-level line follows
    }
    fill();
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

namespace {

// The bytes of the text handed to one member's writer: a part of a piece read, or the value part
// of its key line.
struct Segment {
  std::shared_ptr<const std::string> buffer;
  std::size_t begin = 0;
  std::size_t size = 0;
  bool lines = false;  // whole member lines, still indented; else the key line's value part

  std::string_view view() const { return std::string_view(*buffer).substr(begin, size); }
};

// What the reading thread and the members' writers share.
struct Cutting {
  // Bytes read and not yet re-indented: the reading waits while there are more.
  static constexpr std::size_t IN_FLIGHT = std::size_t{32} << 20;
  // Bytes of one member re-indented and hashed, not yet written to its file.
  static constexpr std::size_t TO_WRITE = std::size_t{16} << 20;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_flight = 0;
  bool failed = false;
  std::exception_ptr failure;

  void fail(std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failed) failure = std::move(error);
      failed = true;
    }
    changed.notify_all();
  }
};

// Thrown inside a writer that stops because another part of the cutting failed.
struct Stopped {};

// One member's writer, on two threads of its own: one re-indents the member's lines and hashes
// them, the other writes and syncs its file, so that hashing and writing overlap.
class MemberWriter {
 public:
  MemberWriter(Cutting& cutting, std::string key, MemberPlace place)
      : cutting_(cutting), key_(std::move(key)), place_(std::move(place)) {
    cutter_ = std::thread([this] { cut(); });
    try {
      filer_ = std::thread([this] { file(); });
    } catch (...) {
      cutting_.fail(std::current_exception());
      cutter_.join();
      throw;
    }
  }
  ~MemberWriter() { join(); }
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  // Queues a segment once the bytes in flight leave room for it; false when the cutting failed.
  bool push(Segment segment) {
    std::unique_lock<std::mutex> lock(cutting_.mutex);
    cutting_.changed.wait(
        lock, [this] { return cutting_.failed || cutting_.in_flight < Cutting::IN_FLIGHT; });
    if (cutting_.failed) return false;
    cutting_.in_flight += segment.size;
    segments_.push_back(std::move(segment));
    cutting_.changed.notify_all();
    return true;
  }

  // No segment follows.
  void close() {
    {
      std::lock_guard<std::mutex> lock(cutting_.mutex);
      closed_ = true;
    }
    cutting_.changed.notify_all();
  }

  void join() {
    if (cutter_.joinable()) cutter_.join();
    if (filer_.joinable()) filer_.join();
  }

  // The member written (only once joined, and when the cutting did not fail).
  MemberFile take() {
    return MemberFile{key_, std::move(sha256_), std::move(*file_), std::move(text_),
                      std::move(line_)};
  }

 private:
  // Re-indents and hashes the member's segments, in order.
  void cut() {
    try {
      Sha256 sha;
      const auto hand = [&](std::string block) {
        sha.update(block);
        if (place_.keep_text) text_.append(block);
        if (!place_.line_prefix.empty()) look_for_line(block);
        std::unique_lock<std::mutex> lock(cutting_.mutex);
        cutting_.changed.wait(lock,
                              [this] { return cutting_.failed || to_write_ < Cutting::TO_WRITE; });
        if (cutting_.failed) throw Stopped{};
        to_write_ += block.size();
        blocks_.push_back(std::move(block));
        cutting_.changed.notify_all();
      };
      // The member's last two bytes are held back until its end is known: its last line loses
      // the comma that separates it from the next member.
      std::string held;
      for (;;) {
        Segment segment;
        {
          std::unique_lock<std::mutex> lock(cutting_.mutex);
          cutting_.changed.wait(
              lock, [this] { return cutting_.failed || closed_ || !segments_.empty(); });
          if (cutting_.failed) throw Stopped{};
          if (segments_.empty()) break;
          segment = std::move(segments_.front());
          segments_.pop_front();
        }
        std::string out = std::move(held);
        if (segment.lines) {
          unindent_lines(segment.view(), out);
        } else {
          out.append(segment.view());
        }
        {
          std::lock_guard<std::mutex> lock(cutting_.mutex);
          cutting_.in_flight -= segment.size;
        }
        cutting_.changed.notify_all();
        segment = Segment();
        const std::size_t back = std::min<std::size_t>(2, out.size());
        held.assign(out, out.size() - back, back);
        out.resize(out.size() - back);
        hand(std::move(out));
      }
      if (held.size() == 2 && held[0] == ',') held.erase(0, 1);
      hand(std::move(held));
      sha256_ = sha.hex();
      std::lock_guard<std::mutex> lock(cutting_.mutex);
      cut_done_ = true;
    } catch (const Stopped&) {
      // Another part failed: it told why.
    } catch (...) {
      cutting_.fail(std::current_exception());
    }
    cutting_.changed.notify_all();
  }

  // Follows the member's text for the line its place asks for: a line feed and the prefix,
  // then everything up to the next line feed, wherever the blocks split them.
  void look_for_line(std::string_view block) {
    if (line_found_) return;
    if (!line_open_) {
      seen_.append(block);
      const std::string needle = "\n" + place_.line_prefix;
      const std::size_t at = seen_.find(needle);
      if (at == std::string::npos) {
        if (seen_.size() > needle.size()) seen_.erase(0, seen_.size() - needle.size());
        return;
      }
      seen_.erase(0, at + 1);
      line_open_ = true;
    } else {
      seen_.append(block.substr(0, std::min<std::size_t>(block.size(), 1 << 16)));
    }
    const std::size_t feed = seen_.find('\n');
    if (feed != std::string::npos) {
      line_.assign(seen_, 0, feed);
      line_found_ = true;
      seen_.clear();
      seen_.shrink_to_fit();
    }
  }

  // Writes the blocks cut() made into the member's pending file, which is synced when whole.
  void file() {
    try {
      file_.emplace(place_.path, [this](const ByteSink& sink) {
        for (;;) {
          std::string block;
          {
            std::unique_lock<std::mutex> lock(cutting_.mutex);
            cutting_.changed.wait(
                lock, [this] { return cutting_.failed || cut_done_ || !blocks_.empty(); });
            if (cutting_.failed) throw Stopped{};
            if (blocks_.empty()) return;
            block = std::move(blocks_.front());
            blocks_.pop_front();
            to_write_ -= block.size();
          }
          cutting_.changed.notify_all();
          sink(block);
        }
      });
    } catch (const Stopped&) {
      file_.reset();
    } catch (...) {
      file_.reset();
      cutting_.fail(std::current_exception());
    }
  }

  // The lines of `piece`, each without its first two spaces, appended to `out`.
  static void unindent_lines(std::string_view piece, std::string& out) {
    out.reserve(out.size() + piece.size());
    const char* cursor = piece.data();
    const char* const end = cursor + piece.size();
    while (cursor < end) {
      const char* feed = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
      if (feed == nullptr || feed - cursor < 2 || cursor[0] != ' ' || cursor[1] != ' ') {
        not_canonical();
      }
      out.append(cursor + 2, static_cast<std::size_t>(feed + 1 - (cursor + 2)));
      cursor = feed + 1;
    }
  }

  Cutting& cutting_;
  std::string key_;
  MemberPlace place_;
  std::deque<Segment> segments_;    // read, not yet cut
  bool closed_ = false;             // no segment follows
  std::deque<std::string> blocks_;  // cut and hashed, not yet written
  std::size_t to_write_ = 0;        // their bytes
  bool cut_done_ = false;           // no block follows
  std::optional<PendingFile> file_;
  std::string sha256_;
  std::string text_;
  std::string line_;         // the line asked for, once found
  std::string seen_;         // the end of the text so far, while the line is looked for
  bool line_open_ = false;   // its beginning was found
  bool line_found_ = false;  // and its end
  std::thread cutter_;
  std::thread filer_;
};

// The position of the first line feed in [from, to) that begins a top-level member line (two
// spaces and a quote follow it, all before `to`); `to` when there is none. Nested lines are
// indented further, so the lines of a large member are passed over sixteen bytes at a time.
std::size_t find_key_line(const char* data, std::size_t from, std::size_t to) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i quote = _mm_set1_epi8('"');
  const auto load = [data](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
  };
  for (; i + 19 <= to; i += 16) {
    const __m128i found = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(i), feed), _mm_cmpeq_epi8(load(i + 1), space)),
        _mm_and_si128(_mm_cmpeq_epi8(load(i + 2), space), _mm_cmpeq_epi8(load(i + 3), quote)));
    const int bits = _mm_movemask_epi8(found);
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  for (; i + 4 <= to; ++i) {
    if (data[i] == '\n' && data[i + 1] == ' ' && data[i + 2] == ' ' && data[i + 3] == '"') return i;
  }
  return to;
}

}  // namespace

std::vector<MemberFile> write_member_files(
    const TextLines::Read& read, const std::function<MemberPlace(const std::string& key)>& place) {
  Cutting cutting;
  std::vector<std::unique_ptr<MemberWriter>> writers;
  // Every writer is stopped and joined on the way out, whatever happened.
  struct Stop {
    Cutting& cutting;
    std::vector<std::unique_ptr<MemberWriter>>& writers;
    bool done = false;
    ~Stop() {
      if (!done) cutting.fail(nullptr);
      for (auto& writer : writers) {
        writer->close();
        writer->join();
      }
    }
  } stop{cutting, writers};

  const auto push = [&](Segment segment) {
    if (writers.empty()) not_canonical();  // lines before the first member
    if (!writers.back()->push(std::move(segment))) std::rethrow_exception(cutting.failure);
  };
  // The lines of `buffer` in [from, to), which begins and ends at line starts, handed to the
  // writers of their members; a key line begins a member.
  const auto route = [&](const std::shared_ptr<const std::string>& buffer, std::size_t from,
                         std::size_t to) {
    const std::string_view text(*buffer);
    std::size_t pos = from;
    while (pos < to) {
      if (text.compare(pos, 3, "  \"") == 0) {
        const std::size_t line_end = text.find('\n', pos);
        std::size_t k = pos + 3;
        std::string key;
        while (k < line_end && text[k] != '"') {
          if (text[k] == '\\') not_canonical();  // escaped keys are no file names anyway
          key.push_back(text[k++]);
        }
        if (text.compare(k, 3, "\": ") != 0) not_canonical();
        auto first = std::make_shared<std::string>(text.substr(k + 3, line_end - k - 3));
        first->push_back('\n');
        MemberPlace where = place(key);
        if (!writers.empty()) writers.back()->close();
        writers.push_back(
            std::make_unique<MemberWriter>(cutting, std::move(key), std::move(where)));
        const std::size_t size = first->size();
        push(Segment{std::move(first), 0, size, false});
        pos = line_end + 1;
        continue;
      }
      const std::size_t feed = find_key_line(text.data(), pos, to);
      const std::size_t next = feed == to ? to : feed + 1;
      push(Segment{buffer, pos, next - pos, true});
      pos = next;
    }
  };

  constexpr std::size_t PIECE = std::size_t{4} << 20;
  std::string carry;  // the lines read and not yet handed on
  std::size_t offset = 0;
  bool opened = false;
  for (;;) {
    auto buffer = std::make_shared<std::string>();
    buffer->reserve(carry.size() + PIECE);
    buffer->append(carry);
    const std::size_t got = read(offset, PIECE, *buffer);
    offset += got;
    const bool end = got == 0;
    const std::string_view text(*buffer);
    std::size_t from = 0;
    if (!opened) {
      // The first line opens the object, or is the whole text of one without members.
      if (text.find('\n') == std::string_view::npos && !end) {
        carry.assign(text);
        continue;
      }
      if (text.starts_with("{}\n")) {
        if (text.size() > 3) not_canonical();
        if (end) break;
        carry.assign(text);
        continue;
      }
      if (!text.starts_with("{\n")) not_canonical();
      from = 2;
      opened = true;
    }
    if (end) {
      // The rest ends with the object's closing line.
      if (text.size() < from + 2 || !text.ends_with("}\n") ||
          (text.size() - 2 != from && text[text.size() - 3] != '\n')) {
        not_canonical();
      }
      route(buffer, from, text.size() - 2);
      break;
    }
    // Whole lines are handed on but the last, which only the text's end tells to be the closing
    // line or not.
    const std::size_t last_feed = text.rfind('\n');
    const std::size_t cut = last_feed == std::string_view::npos || last_feed == 0
                                ? std::string_view::npos
                                : text.rfind('\n', last_feed - 1);
    if (cut == std::string_view::npos || cut + 1 <= from) {
      carry.assign(text.substr(from));
      continue;
    }
    route(buffer, from, cut + 1);
    carry.assign(text.substr(cut + 1));
  }
  if (!writers.empty()) writers.back()->close();
  for (auto& writer : writers) writer->join();
  if (cutting.failed) std::rethrow_exception(cutting.failure);
  stop.done = true;
  std::vector<MemberFile> files;
  files.reserve(writers.size());
  for (auto& writer : writers) files.push_back(writer->take());
  return files;
}

}  // namespace corvalen
