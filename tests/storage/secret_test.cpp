// Passphrase files: read with one trailing line feed dropped, and never beyond what the longest
// allowed passphrase can need.
#include <gtest/gtest.h>

#include <string>

#include "storage/encrypted.h"
#include "storage/envelope.h"
#include "storage/secret.h"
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
