// The plain-words forms of a full disk and of a busy workspace.
#include "storage/plain_words.h"

#include <cerrno>
#include <system_error>

#include <sqlcipher/sqlite3.h>

#include "core/errors.h"
#include "io/files.h"
#include "storage/sqlite.h"

namespace corvalen {

namespace {

bool disk_full(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

}  // namespace

std::string disk_full_message(const std::string& what) {
  return "The disk is full: " + what + " was not written; nothing was changed";
}

void rethrow_in_plain_words(std::exception_ptr failure, const std::string& what) {
  // Rethrowing turns the type-erased exception back into a type that the handlers can choose by;
  // one that matches none of them leaves the function unchanged. The pointer must not be null.
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseError& e) {
    // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT, 517,
    // gives 517 & 0xff = 5, which is SQLITE_BUSY.
    const int primary = e.code() & 0xff;
    if (primary == SQLITE_FULL) throw Error(disk_full_message(what));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw Error(WORKSPACE_BUSY);
    throw;
  } catch (const FileError& e) {
    if (disk_full(e.error_number())) throw Error(disk_full_message(what));
    throw;
  } catch (const std::system_error& e) {
    // Numbers of another category could equal ENOSPC by chance, so only these two are compared
    // with errno values.
    if (e.code().category() == std::generic_category() ||
        e.code().category() == std::system_category()) {
      if (disk_full(e.code().value())) throw Error(disk_full_message(what));
    }
    throw;
  }
}

}  // namespace corvalen
