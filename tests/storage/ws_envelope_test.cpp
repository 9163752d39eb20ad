// The encrypted backup envelope: password rule, layout, tampering, and interoperability with an
// independent scrypt / AES-GCM implementation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "storage/envelope.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::message_of;
using testing::NO_ERROR;

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Checks the backup envelope from both sides: what sealing and opening accept, and which message a
// refusal carries. The tests rest on one layout: a 13-byte magic, a 16-byte salt, a 12-byte nonce,
// the ciphertext and a 16-byte tag, so offsets such as 13, 29 and 41 recur below. Failures are
// compared by exact text through message_of, and the four constants hold those texts. The last
// test hands files to a Python script and back, so that a mistake made equally in sealing and
// opening would still show.
const std::string REQUIRED = "A backup password of at most 4096 characters is required";
const std::string TOO_SHORT = "Use a backup passphrase of at least 12 characters";
const std::string UNSUPPORTED = "Unsupported or truncated encrypted backup";
const std::string DAMAGED = "Incorrect backup password or damaged encrypted backup";

// The count is in units, not bytes: a two-byte unit repeated 4096 times gives 8192 bytes. A count
// of zero or less gives an empty string.
std::string repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(WsEnvelopePassword, LengthRuleCountsCodePoints) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    bool creating;
    std::string expected;  // "" means accepted
  };
  // The upper limit of 4096 holds in both modes, but the minimum of 12 applies only when creating,
  // so the same 11 characters are refused in one row and accepted in the next.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, false, REQUIRED},
      {"empty", std::string(), false, REQUIRED},
      {"11 chars when creating", std::string(11, 'a'), true, TOO_SHORT},
      {"11 chars when opening", std::string(11, 'a'), false, ""},
      {"12 chars when creating", std::string(12, 'a'), true, ""},
      {"4096 chars", std::string(4096, 'a'), true, ""},
      {"4097 chars", std::string(4097, 'a'), false, REQUIRED},
      {"4096 two-byte chars", repeat("\xc3\xa9", 4096), true, ""},
      {"4097 two-byte chars", repeat("\xc3\xa9", 4097), false, REQUIRED},
      // 6 code points but 12 bytes: too short although long enough in bytes.
      {"6 two-byte chars when creating", repeat("\xc3\xa9", 6), true, TOO_SHORT},
      {"not UTF-8", std::string("abcdefghijkl\xff"), false, REQUIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Secret> secret;
    if (c.password) secret.emplace(*c.password);
    // A null pointer stands for an absent password, which is a different input from a Secret
    // holding an empty string, though both must give the same message.
    const Secret* p = secret ? &*secret : nullptr;
    if (c.expected.empty()) {
      // An accepted password must come back byte for byte, with no normalisation, or another
      // implementation would derive a different key from it.
      EXPECT_EQ(envelope::password_bytes(p, c.creating).view(), *c.password);
    } else {
      EXPECT_EQ(message_of([&] { envelope::password_bytes(p, c.creating); }), c.expected);
    }
  }
}

TEST(WsEnvelope, SealsWithFreshSaltAndNonceAndOpens) {
  const Secret password("correct horse battery");
  const std::string data = "PK\x03\x04 some backup bytes";
  const std::string a = envelope::encrypt_backup(data, &password);
  const std::string b = envelope::encrypt_backup(data, &password);
  // The overhead is 13 + 16 + 12 bytes of header plus the 16-byte tag, 57 in all, and the
  // ciphertext is as long as the data.
  EXPECT_EQ(a.size(), data.size() + 57);
  // The explicit length keeps the trailing NUL, which is the thirteenth byte of the magic; a plain
  // literal would stop after twelve.
  EXPECT_EQ(a.substr(0, 13), std::string("CORVALENENC1\0", 13));
  EXPECT_NE(a.substr(13, 16), b.substr(13, 16));  // salt
  EXPECT_NE(a.substr(29, 12), b.substr(29, 12));  // nonce
  EXPECT_EQ(envelope::decrypt_backup(a, &password), data);
  EXPECT_EQ(envelope::decrypt_backup(b, &password), data);
}

TEST(WsEnvelope, EmptyPlaintextGivesTheSmallestEnvelope) {
  const Secret password("twelve chars");
  const std::string sealed = envelope::encrypt_backup("", &password);
  // With no ciphertext only the header and tag remain, so 57 bytes is also the shortest length
  // that opening can accept.
  EXPECT_EQ(sealed.size(), 57u);
  EXPECT_EQ(envelope::decrypt_backup(sealed, &password), "");
}

TEST(WsEnvelope, CreationRefusesShortPasswordBeforeAnyWork) {
  // Eleven characters, one under the minimum for creation.
  const Secret short_password("elevenchars");
  EXPECT_EQ(message_of([&] { envelope::encrypt_backup("x", &short_password); }), TOO_SHORT);
  EXPECT_EQ(message_of([&] { envelope::encrypt_backup("x", nullptr); }), REQUIRED);
}

TEST(WsEnvelope, AnyChangedByteOrWrongPasswordGivesOneMessage) {
  const Secret password("correct horse battery");
  const std::string sealed = envelope::encrypt_backup("the archive bytes", &password);
  struct Case {
    const char* name;
    std::size_t offset;
  };
  // Salt, nonce, ciphertext and tag.
  for (const Case& c : {Case{"salt", 13}, Case{"nonce", 40}, Case{"ciphertext", 45},
                        Case{"tag", sealed.size() - 1}}) {
    SCOPED_TRACE(c.name);
    std::string damaged = sealed;
    // Flipping one bit guarantees that the byte differs from the original, whatever random value
    // it had. Each case starts from a fresh copy, so exactly one byte is wrong at a time.
    damaged[c.offset] = static_cast<char>(damaged[c.offset] ^ 0x01);
    EXPECT_EQ(message_of([&] { envelope::decrypt_backup(damaged, &password); }), DAMAGED);
  }
  // Only the last letter differs. The message matches the one for damage, so a caller cannot tell
  // the two causes apart.
  const Secret wrong("correct horse batterz");
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup(sealed, &wrong); }), DAMAGED);
}

TEST(WsEnvelope, HeaderAndLengthAreCheckedBeforeThePassword) {
  const std::string magic("CORVALENENC1\0", 13);
  // 56 bytes in total, one under the minimum, while the next string has exactly 57. Both carry a
  // valid magic, so length alone separates them.
  const std::string too_short = magic + std::string(56 - 13, 'x');
  const std::string shortest = magic + std::string(57 - 13, 'x');
  std::string other_version = shortest;
  // Index 11 is the version digit, between the eleven-letter prefix and the NUL.
  other_version[11] = '2';
  const Secret password("correct horse battery");
  // The password is missing too, so getting the layout message shows that the length is checked
  // first.
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup(too_short, nullptr); }), UNSUPPORTED);
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup(too_short, &password); }), UNSUPPORTED);
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup(other_version, &password); }), UNSUPPORTED);
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup("PK\x03\x04", &password); }), UNSUPPORTED);
  // The layout now passes, so the missing password is reported. Nothing is decrypted, which is why
  // filler after the magic is enough.
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup(shortest, nullptr); }), REQUIRED);
  const Secret empty("");
  EXPECT_EQ(message_of([&] { envelope::decrypt_backup(shortest, &empty); }), REQUIRED);
}

TEST(WsEnvelope, IsEncryptedBackupLooksAtThePrefixOnly) {
  TempDir dir;
  write_bytes(dir / "zip", "PK\x03\x04 rest of an archive");
  write_bytes(dir / "short", "CORVALENEN");
  // The recognised prefix ends before the version digit, so an envelope of another version still
  // counts as encrypted, even though decrypt_backup refuses it as unsupported. Ten of the eleven
  // letters are not enough.
  write_bytes(dir / "v2", std::string("CORVALENENC2\0", 13) + std::string(60, 'x'));
  write_bytes(dir / "prefix", "CORVALENENC");
  EXPECT_FALSE(envelope::is_encrypted_backup(dir / "zip"));
  EXPECT_FALSE(envelope::is_encrypted_backup(dir / "short"));
  EXPECT_TRUE(envelope::is_encrypted_backup(dir / "v2"));
  EXPECT_TRUE(envelope::is_encrypted_backup(dir / "prefix"));
  // A file that cannot be read must raise an error, because a false result would pass it off as an
  // unencrypted backup.
  EXPECT_THROW(envelope::is_encrypted_backup(dir / "missing"), Error);
}

// An independent implementation (Python's cryptography package over its own OpenSSL binding)
// opens our envelopes, and we open its. The password travels through a file, never argv.
const char* const PYTHON_SCRIPT = R"PY(
import sys
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
import os
mode, password_file, inp, out = sys.argv[1:5]
password = open(password_file, 'rb').read()
if mode == 'open':
    data = open(inp, 'rb').read()
    assert data[:13] == b'CORVALENENC1\x00'
    header, salt, nonce = data[:41], data[13:29], data[29:41]
    key = Scrypt(salt=salt, length=32, n=2**17, r=8, p=1).derive(password)
    plain = AESGCM(key).decrypt(nonce, data[41:], header)
    open(out, 'wb').write(plain)
else:
    plain = open(inp, 'rb').read()
    salt, nonce = os.urandom(16), os.urandom(12)
    header = b'CORVALENENC1\x00' + salt + nonce
    key = Scrypt(salt=salt, length=32, n=2**17, r=8, p=1).derive(password)
    open(out, 'wb').write(header + AESGCM(key).encrypt(nonce, plain, header))
)PY";

// The shell splits args into the four values the script unpacks: mode, password file, input and
// output. The result is 0 only when the script finishes, since a failed assertion or a rejected
// tag ends Python with a nonzero status.
int run_python(const TempDir& dir, const std::string& args) {
  write_bytes(dir / "envelope.py", PYTHON_SCRIPT);
  const std::string command = "/usr/bin/python3 " + (dir / "envelope.py").string() + " " + args;
  return std::system(command.c_str());
}

TEST(WsEnvelopeInterop, IndependentImplementationOpensAndSeals) {
  // Importing the module in a trial run covers both a missing interpreter and a missing package;
  // either one skips the test instead of failing it.
  if (std::system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 cryptography not installed";
  }
  TempDir dir;
  const std::string password = "p\xc3\xa4ssword with umlaut";
  write_bytes(dir / "password", password);
  std::string plain;
  // Because 7 and 256 have no common factor, the low byte of i * 7 passes through all 256 values,
  // NUL included, before it repeats.
  for (int i = 0; i < 5000; ++i) plain += static_cast<char>(i * 7);
  write_bytes(dir / "plain", plain);
  const Secret secret(password);
  write_bytes(dir / "ours", envelope::encrypt_backup(plain, &secret));
  ASSERT_EQ(run_python(dir, "open " + (dir / "password").string() + " " + (dir / "ours").string() +
                                " " + (dir / "opened").string()),
            0);
  EXPECT_EQ(read_bytes(dir / "opened"), plain);

  // An 11-character password cannot seal here, but an envelope sealed with it elsewhere opens.
  write_bytes(dir / "short-password", "elevenchars");
  // Sealing happens in Python because encrypt_backup would refuse this password as too short.
  ASSERT_EQ(run_python(dir, "seal " + (dir / "short-password").string() + " " +
                                (dir / "plain").string() + " " + (dir / "theirs").string()),
            0);
  const Secret short_secret("elevenchars");
  EXPECT_EQ(envelope::decrypt_backup(read_bytes(dir / "theirs"), &short_secret), plain);
}

}  // namespace
}  // namespace corvalen
