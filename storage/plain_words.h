// Failures every workspace operation can meet, told in plain words: a full disk and a workspace
// held by another operation past the busy time-out, in place of the database's or the file
// system's own text (which names internal temporary paths).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace corvalen {

// What another operation holding the workspace reads.
inline constexpr const char* WORKSPACE_BUSY =
    "Another Corvalen operation is using this workspace; try again when it has finished";

// "The disk is full: {what} was not written; nothing was changed".
std::string disk_full_message(const std::string& what);

// Rethrows `failure` as Error(disk_full_message(what)) when it is a full disk (ENOSPC, EDQUOT,
// SQLITE_FULL), as Error(WORKSPACE_BUSY) when the database stayed busy or locked, and unchanged
// otherwise. Only for operations that change nothing when they fail.
[[noreturn]] void rethrow_in_plain_words(std::exception_ptr failure, const std::string& what);

// Runs `action`, its failures told by rethrow_in_plain_words.
template <typename Action>
decltype(auto) in_plain_words(const std::string& what, Action&& action) {
  try {
    return std::forward<Action>(action)();
  } catch (...) {
    rethrow_in_plain_words(std::current_exception(), what);
  }
}

}  // namespace corvalen
