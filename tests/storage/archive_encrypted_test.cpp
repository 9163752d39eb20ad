// Encrypted archive connections: passphrase rules, refusals that leave files unchanged, the
// settings in force after opening, and files that the SQLCipher shell reads only with the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/errors.h"
#include "storage/encrypted.h"
#include "storage/store.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::message_of;
using testing::NO_ERROR;

namespace fs = std::filesystem;
using testing::TempDir;

// Creates encrypted archives in temporary folders, closes them, and checks the raw bytes as well
// as what a later opening does. An empty or plaintext file has a refusal of its own, while a wrong
// passphrase, a changed byte and plain junk share the other message. Connections and stores that
// write live in inner blocks, so that a file is closed before its bytes are read or altered. One
// test needs the sqlcipher shell and is skipped without it; another writes more than 4 GiB to the
// temporary folder.
const Secret PASSPHRASE("correct horse battery");
constexpr const char* REFUSED = "Incorrect archive passphrase or damaged encrypted archive";
constexpr const char* PLAINTEXT =
    "Encrypted archive opening cannot convert an empty or plaintext database";

// The count is of units, not bytes: twelve times the two bytes of é makes 24 bytes but 12
// characters.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Runs the SQLCipher shell on `path` with `script` on its standard input; returns its output.
std::string sqlcipher_shell(const fs::path& path, const std::string& script, const fs::path& out) {
  // Standard error goes into the same file, because the shell's refusals are part of what the
  // tests look for. The file is read only after pclose has waited for the shell to end.
  const std::string command = "sqlcipher '" + path.string() + "' > '" + out.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (pipe == nullptr) return "(no shell)";
  std::fwrite(script.data(), 1, script.size(), pipe);
  ::pclose(pipe);
  return testing::read_bytes(out);
}

TEST(ArchiveEncrypted, PassphraseLengthsCountCharacters) {
  const std::string message = "Use an archive passphrase of 12 to 4096 characters";
  struct Case {
    std::string passphrase;
    bool accepted;
  };
  // The two-byte é tells characters from bytes: 11 of them are 22 bytes and still too short, 4096
  // of them are 8192 bytes and still accepted. The last case has twelve good characters, so its
  // length alone would not refuse it.
  const Case cases[] = {
      {repeat("a", 11), false},         {repeat("a", 12), true},
      {repeat("a", 4096), true},        {repeat("a", 4097), false},
      {repeat("\xc3\xa9", 12), true},   {repeat("\xc3\xa9", 11), false},
      {repeat("\xc3\xa9", 4096), true}, {"", false},
      {"twelve chars\xff", false},  // not UTF-8
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      const Secret key = archive_key(Secret(c.passphrase));
      // The passphrase follows the prefix unchanged; any difference here would give another key
      // and leave existing archives unreadable.
      EXPECT_EQ(key.view(), std::string(ARCHIVE_KEY_PREFIX) + c.passphrase);
    } else {
      EXPECT_EQ(message_of([&] { archive_key(Secret(c.passphrase)); }), message)
          << c.passphrase.size();
    }
  }
  EXPECT_EQ(ARCHIVE_KEY_PREFIX.size(), 31u);
  // A bad passphrase fails before the path is looked at: nothing is created.
  TempDir dir;
  // The folder in the path is missing on purpose: with a valid passphrase it would be created, so
  // its absence afterwards shows which check came first.
  EXPECT_EQ(
      message_of([&] { connect_encrypted(dir / "new" / "w.sqlcipher", Secret(repeat("a", 11))); }),
      message);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(ArchiveEncrypted, EmptyAndPlaintextFilesAreRefusedUnchanged) {
  TempDir dir;
  const auto plain = dir / "ledger.sqlite";
  { Store store(plain); }
  const std::string before = testing::read_bytes(plain);
  EXPECT_EQ(message_of([&] { connect_encrypted(plain, PASSPHRASE); }), PLAINTEXT);
  EXPECT_EQ(message_of([&] { Store store(plain, {}, &PASSPHRASE); }), PLAINTEXT);
  EXPECT_EQ(testing::read_bytes(plain), before);

  const auto empty = dir / "empty.sqlcipher";
  // SQLite itself takes a file of zero bytes for a new database, so this case needs a refusal of
  // its own.
  testing::write_bytes(empty, "");
  EXPECT_EQ(message_of([&] { connect_encrypted(empty, PASSPHRASE); }), PLAINTEXT);
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST(ArchiveEncrypted, NewDatabaseIsEncryptedWithItsSettingsInForce) {
  TempDir dir;
  // Neither folder exists yet; opening has to create both.
  const auto path = dir / "sub" / "folder" / "workspace.sqlcipher";
  {
    Connection db = connect_encrypted(path, PASSPHRASE);
    EXPECT_EQ(db.query_text("PRAGMA journal_mode"), "delete");
    // Value 2 keeps temporary tables in memory, so their content is not written to disk in the
    // clear.
    EXPECT_EQ(db.query_text("PRAGMA temp_store"), "2");
    // Value 2 is FULL, which waits for the data to reach the disk at each critical point. The
    // timeout below is in milliseconds.
    EXPECT_EQ(db.query_text("PRAGMA synchronous"), "2");
    EXPECT_EQ(db.query_text("PRAGMA busy_timeout"), "5000");
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES ('secret value');");
  }
  const std::string bytes = testing::read_bytes(path);
  ASSERT_GE(bytes.size(), 16u);
  // The length is given because the header ends in a zero byte, which a plain C string would drop.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("secret value"), std::string::npos);

  // Reopening with the same passphrase reads the data (and passes the integrity check).
  Connection again = connect_encrypted(path, PASSPHRASE);
  EXPECT_EQ(again.query_text("SELECT x FROM t"), "secret value");
}

TEST(ArchiveEncrypted, WrongPassphraseAndDamageGiveOneMessage) {
  TempDir dir;
  const auto path = dir / "w.sqlcipher";
  {
    Store store(path, {}, &PASSPHRASE);
    store.archive(std::string(20000, 'x'));  // several pages
  }
  const std::string before = testing::read_bytes(path);
  EXPECT_EQ(message_of([&] { connect_encrypted(path, Secret("another passphrase")); }), REFUSED);
  EXPECT_EQ(testing::read_bytes(path), before);

  // One flipped byte inside a later page: the first read may pass, the page check does not.
  std::string damaged = before;
  // This is byte 8292, 100 bytes into the third page of 4096. Flipping a bit with XOR is certain
  // to change the byte, whatever it was.
  damaged[4096 * 2 + 100] = static_cast<char>(damaged[4096 * 2 + 100] ^ 0x01);
  const auto copy = dir / "damaged.sqlcipher";
  testing::write_bytes(copy, damaged);
  EXPECT_EQ(message_of([&] { connect_encrypted(copy, PASSPHRASE); }), REFUSED);

  // Bytes that are neither plaintext SQLite nor an SQLCipher file.
  const auto junk = dir / "junk.sqlcipher";
  // 5000 bytes are more than one page, so the file is not refused merely for being too short.
  testing::write_bytes(junk, std::string(5000, 'j'));
  EXPECT_EQ(message_of([&] { connect_encrypted(junk, PASSPHRASE); }), REFUSED);
}

// An archive larger than 4 GiB opens, and its pages past 4 GiB are still authenticated: one
// changed byte near its end refuses it, as a changed byte in its first pages does.
TEST(ArchiveEncrypted, AnArchivePast4GiBOpensAndEveryPageIsStillChecked) {
  TempDir dir;
  const auto path = dir / "large.sqlcipher";
  {
    Connection db = connect_encrypted(path, PASSPHRASE);
    // Five blobs of 900,000,000 bytes make 4.5 billion, above the 4,294,967,296 of 4 GiB. Several
    // rows are needed because SQLite limits a single value to one billion bytes by default.
    db.exec(
        "CREATE TABLE t (b BLOB); BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
        "FROM n WHERE i < 5) INSERT INTO t SELECT zeroblob(900000000) FROM n; COMMIT;");
  }
  const std::uintmax_t size = fs::file_size(path);
  ASSERT_GT(size, std::uintmax_t{1} << 32);
  EXPECT_EQ(message_of([&] {
              Connection again = connect_encrypted(path, PASSPHRASE);
              EXPECT_EQ(again.query_text("SELECT count(*) FROM t"), "5");
            }),
            NO_ERROR);

  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // The changed byte lies in the third page from the end, and so beyond the 4 GiB mark.
    const auto at = static_cast<std::streamoff>(size - 4096 * 3 + 100);
    file.seekg(at);
    const char byte = static_cast<char>(file.get());
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing anyway.
    file.seekp(at);
    file.put(static_cast<char>(byte ^ 0x01));
  }
  EXPECT_EQ(message_of([&] { connect_encrypted(path, PASSPHRASE); }), REFUSED);
}

TEST(ArchiveEncrypted, ShellOpensTheFileWithTheKeyMaterialOnly) {
  if (std::system("command -v sqlcipher > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no sqlcipher shell";
  TempDir dir;
  const auto path = dir / "w.sqlcipher";
  {
    Connection db = connect_encrypted(path, PASSPHRASE);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES ('visible with key');");
  }
  // The same key text that archive_key builds opens the file in the ordinary shell, so the archive
  // depends on no settings beyond the key.
  const std::string with_key = sqlcipher_shell(
      path,
      "PRAGMA key = '" + std::string(archive_key(PASSPHRASE).view()) + "';\nSELECT x FROM t;\n",
      dir / "out1.txt");
  EXPECT_NE(with_key.find("visible with key"), std::string::npos) << with_key;

  // The passphrase without its prefix is a different key, so the shell must not show the row.
  const std::string bare_passphrase = sqlcipher_shell(
      path, "PRAGMA key = '" + std::string(PASSPHRASE.view()) + "';\nSELECT x FROM t;\n",
      dir / "out2.txt");
  EXPECT_EQ(bare_passphrase.find("visible with key"), std::string::npos);
  const std::string no_key = sqlcipher_shell(path, "SELECT x FROM t;\n", dir / "out3.txt");
  EXPECT_EQ(no_key.find("visible with key"), std::string::npos);
  EXPECT_NE(no_key.find("file is not a database"), std::string::npos) << no_key;
}

}  // namespace
}  // namespace corvalen
