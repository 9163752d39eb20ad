// Failures told in plain words: a full disk, a workspace another operation holds, an archive whose
// directory names a member it cannot find.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <sqlcipher/sqlite3.h>

#include "io/files.h"
#include "io/zip.h"
#include "storage/plain_words.h"
#include "storage/sqlite.h"
#include "storage/workspace.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::TempDir;
using testing::write_bytes;

TEST(WsPlainWords, FullDisksAndBusyWorkspacesAreToldPlainly) {
  // Four failures of different types and error codes share this text. None of the internal paths
  // they carry may reach the user.
  const std::string full = "The disk is full: the backup was not written; nothing was changed";
  struct Case {
    const char* name;
    // Holding the failures as exception pointers lets unrelated exception types share one table.
    std::exception_ptr failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"database full",
       std::make_exception_ptr(DatabaseError("database or disk is full", SQLITE_FULL)), full},
      {"file full", std::make_exception_ptr(FileError(ENOSPC, "/home/u/backups/.corvalen-Ab12Cd")),
       full},
      {"quota", std::make_exception_ptr(FileError(EDQUOT, "/home/u/.corvalen-Ab12Cd")), full},
      {"folder full",
       std::make_exception_ptr(std::filesystem::filesystem_error(
           "create_directories", std::make_error_code(std::errc::no_space_on_device))),
       full},
      {"busy", std::make_exception_ptr(DatabaseError("database is locked", SQLITE_BUSY)),
       "Another Corvalen operation is using this workspace; try again when it has finished"},
      {"other", std::make_exception_ptr(FileError(EACCES, "/x")), "Permission denied: /x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument names what was being written and is placed in the disk-full text. The
    // busy text does not use it, and a failure of another kind, such as EACCES, keeps its own
    // message and path.
    EXPECT_EQ(message_of([&] { rethrow_in_plain_words(c.failure, "the backup"); }), c.expected);
  }
}

// Another process holding the workspace past the busy time-out.
TEST(WsPlainWords, AHeldWorkspaceIsNamedAsSuch) {
  TempDir dir;
  { const Workspace ws(dir / "w"); }
  // SQLite locks also work between two connections of one process, so no second process is needed.
  Connection holder(dir / "w" / "ledger.sqlite", OpenMode::read_write);
  // Takes the lock at once, whereas a plain BEGIN would take none until the first statement that
  // needs it.
  holder.exec("BEGIN EXCLUSIVE");
  EXPECT_EQ(message_of([&] { open_workspace(dir / "w", {}, MissingFolder::Refuse); }),
            "Another Corvalen operation is using this workspace; try again when it has finished");
  holder.exec("ROLLBACK");
}

TEST(WsPlainWords, AMemberDeclaringFourGigabytesIsADamagedArchive) {
  TempDir dir;
  zip::Writer writer;
  writer.add("ledger.sqlite", std::string(100, 'x'));
  writer.add("manifest.json", "{}");
  std::string bytes = writer.finish();
  // The central directory's uncompressed size, without the extension that would hold it.
  const std::size_t at = bytes.find("PK\x01\x02");
  ASSERT_NE(at, std::string::npos);
  // The first match is the record of ledger.sqlite, the first member added. Its size field is the
  // four bytes at offsets 24 to 27, and filling them with FF gives 4294967295, the value by which
  // ZIP says that the real size is in a Zip64 extra field. There is no such field here.
  for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = '\xFF';
  write_bytes(dir / "b.cvbackup", bytes);
  EXPECT_EQ(message_of([&] { restore_workspace(dir / "b.cvbackup", dir / "r", nullptr); }),
            "The archive is damaged: its directory lists a member that cannot be found; nothing "
            "was changed");
  // The damage must be found before a destination folder is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

}  // namespace
}  // namespace corvalen
