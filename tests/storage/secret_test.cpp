// Passphrase files: read with one trailing line feed dropped, and never beyond what the longest
// allowed passphrase can need.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "storage/encrypted.h"
#include "storage/envelope.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/workspace.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::message_of;
using testing::TempDir;

TEST(PassphraseFile, ReadsAtMostWhatTheLongestPassphraseNeeds) {
  TempDir dir;
  // 4096 characters of four bytes each: the longest passphrase there is.
  std::string longest;
  for (int i = 0; i < 4096; ++i) longest += "\xF0\x9F\x94\x91";
  testing::write_bytes(dir / "longest", longest + "\n");
  const Secret read = read_passphrase_file((dir / "longest").string());
  EXPECT_EQ(read.view(), longest);
  EXPECT_NO_THROW(archive_key(read));
  EXPECT_NO_THROW(envelope::password_bytes(&read, true));

  // A file without end stops the reading, and what was read is refused by the length rules.
  const Secret endless = read_passphrase_file("/dev/zero");
  EXPECT_LE(endless.size(), longest.size() + 2);
  EXPECT_EQ(message_of([&] { archive_key(endless); }),
            "Use an archive passphrase of 12 to 4096 characters");
  EXPECT_EQ(message_of([&] { envelope::password_bytes(&endless, false); }),
            "A backup password of at most 4096 characters is required");

  // One character more than allowed is refused as it always was, however large the file.
  testing::write_bytes(dir / "longer", longest + "\xF0\x9F\x94\x91" + std::string(1 << 20, 'a'));
  const Secret longer = read_passphrase_file((dir / "longer").string());
  EXPECT_EQ(message_of([&] { archive_key(longer); }),
            "Use an archive passphrase of 12 to 4096 characters");
}

}  // namespace
}  // namespace corvalen

namespace corvalen {
namespace {

// Whether the stack below the caller's frame, as the next call finds it, holds `needle`.
// Reading the never-written area is the point: it holds what earlier calls left on the stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((noinline)) bool stack_holds(std::string_view needle) {
  volatile unsigned char area[256 * 1024];
  const unsigned char* begin = const_cast<const unsigned char*>(area);
  return memmem(begin, sizeof area, needle.data(), needle.size()) != nullptr;
}
#pragma GCC diagnostic pop

// A passphrase given on standard input is read past no buffer of the C library, and the key
// material made from passphrases is left on no stack.
TEST(PassphraseMemory, NoCopyOutlivesItsUse) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string typed = "standard input passphrase 4242";
  ASSERT_EQ(::write(fds[1], (typed + "\n").data(), typed.size() + 1),
            static_cast<ssize_t>(typed.size() + 1));
  ::close(fds[1]);
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(fds[0]);
  const Secret from_stdin = read_passphrase_file("-");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(from_stdin.view(), typed);
  // glibc's buffer of standard input, when one was made, holds no copy.
  if (stdin->_IO_buf_base != nullptr) {
    EXPECT_EQ(memmem(stdin->_IO_buf_base,
                     static_cast<std::size_t>(stdin->_IO_buf_end - stdin->_IO_buf_base),
                     "passphrase 4242", 15),
              nullptr);
  }

  // Backups and restores of a protected workspace, with a new passphrase too.
  TempDir dir;
  const Secret passphrase("workspace passphrase 1357");
  const Secret other("the backup passphrase 2468");
  {
    ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", passphrase);
    ws.backup(dir / "b.cvvault", &other);
  }
  EXPECT_FALSE(stack_holds("passphrase v1:")) << "after a backup";
  restore_workspace(dir / "b.cvvault", dir / "r", BackupKind::Protected, &other, &passphrase);
  EXPECT_FALSE(stack_holds("passphrase v1:")) << "after a restore";
  EXPECT_FALSE(stack_holds("passphrase 2468")) << "after a restore";
  EXPECT_FALSE(stack_holds("passphrase 1357")) << "after a restore";
}

}  // namespace
}  // namespace corvalen
