// The libzip layer: round trips, lookups, caps, CRC and damaged archives.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "io/zip.h"
#include "support/temp_dir.h"

namespace corvalen::zip {
namespace {

// Builds small archives in memory with Writer, opens them with Reader and checks sizes, lookups,
// read limits and refusals; the last test works on files, moving a member between archives with
// replace_members. sample_archive() supplies the shared input: a stored member, a highly
// compressible deflated one and an empty one, in an order that is not alphabetical. A Writer takes
// its members first and gives its bytes at finish(). Damage is made by editing or cutting those
// bytes before a Reader sees them.
std::string sample_archive() {
  Writer w;
  w.add("b.txt", "second member, stored", Compression::Store, {2026, 12, 18, 10, 30, 4}, 0100600);
  w.add("a/x.xml", std::string(10000, 'x'), Compression::Deflate);
  w.add("empty", "", Compression::Store);
  return w.finish();
}

TEST(ImportZip, WriterKeepsOrderAndReaderSeesDeclaredSizes) {
  std::string bytes = sample_archive();
  Reader r(bytes);
  ASSERT_EQ(r.members().size(), 3u);
  EXPECT_EQ(r.members()[0].name, "b.txt");
  EXPECT_EQ(r.members()[1].name, "a/x.xml");
  EXPECT_EQ(r.members()[1].size, 10000u);
  EXPECT_LT(r.members()[1].compressed_size, 1000u);                // deflated
  EXPECT_EQ(r.members()[0].compressed_size, r.members()[0].size);  // stored
  // The stored text is 21 bytes long and the empty member adds nothing.
  EXPECT_EQ(r.declared_total(), 10000u + 21u);
  EXPECT_EQ(r.read("b.txt", 100), "second member, stored");
  // The limit is inclusive: 10,000 bytes may be read with a limit of 10,000, and the empty member
  // with a limit of 0.
  EXPECT_EQ(r.read("a/x.xml", 10000), std::string(10000, 'x'));
  EXPECT_EQ(r.read("empty", 0), "");
}

TEST(ImportZip, WrittenBytesAreDeterministic) {
  EXPECT_EQ(sample_archive(), sample_archive());
  // A Writer with no members still has to produce bytes that open as an archive.
  Writer empty;
  std::string bytes = empty.finish();
  Reader r(bytes);
  EXPECT_TRUE(r.members().empty());
}

// Neither case, a leading slash nor a folder prefix is adjusted: "a" is not found although
// "a/x.xml" exists. find() reports a miss as null, read() by throwing.
TEST(ImportZip, LookupIsExact) {
  std::string bytes = sample_archive();
  Reader r(bytes);
  EXPECT_NE(r.find("b.txt"), nullptr);
  EXPECT_EQ(r.find("B.TXT"), nullptr);
  EXPECT_EQ(r.find("/b.txt"), nullptr);
  EXPECT_EQ(r.find("a"), nullptr);
  EXPECT_THROW(r.read("missing.xml", 10), Error);
}

TEST(ImportZip, CapRefusesBeforeInflating) {
  std::string bytes = sample_archive();
  Reader r(bytes);
  try {
    // One byte less than the member's declared size.
    r.read("a/x.xml", 9999);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("a/x.xml"), std::string::npos);
  }
}

TEST(ImportZip, StreamStopsAtDeclaredSize) {
  std::string bytes = sample_archive();
  Reader r(bytes);
  MemberStream s = r.open(*r.find("a/x.xml"));
  std::string got;
  // 333 does not divide 10,000 (30 full buffers make 9,990), so the end does not line up with a
  // row of full buffers.
  char buf[333];
  while (std::size_t n = s.read(buf, sizeof buf)) got.append(buf, n);
  EXPECT_EQ(got.size(), 10000u);
  // Reading on after the end keeps giving 0.
  EXPECT_EQ(s.read(buf, sizeof buf), 0u);
}

TEST(ImportZip, CrcMismatchIsAnError) {
  Writer w;
  // Stored, so that the text can be found and altered in the archive's bytes.
  w.add("m.txt", "hello world", Compression::Store);
  std::string bytes = w.finish();
  std::size_t at = bytes.find("hello world");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'j';  // stored data changed, CRC left as it was
  // Opening succeeds, since the directory is intact; the mismatch comes out when the member is
  // read.
  Reader r(bytes);
  EXPECT_THROW(r.read("m.txt", 100), Error);
}

TEST(ImportZip, DamagedArchivesAreRefused) {
  for (std::string bytes :
       {std::string(), std::string("not a zip at all"), std::string("PK\x03\x04 truncated", 14)}) {
    EXPECT_THROW(Reader r(bytes), Error) << bytes;
  }
  std::string good = sample_archive();
  // The record that closes a ZIP archive takes 22 bytes without a comment, so cutting 30 removes
  // it along with the end of the directory.
  EXPECT_THROW(Reader r(good.substr(0, good.size() - 30)), Error);
}

TEST(ImportZip, DuplicateNamesRefused) {
  Writer w;
  w.add("same", "1");
  // Refused at the second add, without waiting for finish().
  EXPECT_THROW(w.add("same", "2"), Error);
}

// Members taken over from other archives keep their compressed bytes (a member deflated at level 1
// stays exactly as large) and their place; the others stay as they were.
TEST(ImportZip, ReplacedMembersAreCopiedAsCompressed) {
  corvalen::testing::TempDir dir;
  std::string text;
  for (int k = 0; k < 20000; ++k)
    text += "<c r=\"A" + std::to_string(k) + "\"><v>" + std::to_string(k * 7 % 1013) + "</v></c>";
  {
    Writer target(dir / "target.zip");
    target.add("first.xml", "kept");
    target.add("sheet.xml", "placeholder");
    target.add("last.txt", "stored", Compression::Store);
    target.finish();
    Writer source(dir / "source.zip");
    source.add("other", "not taken");
    source.add("sheet.xml", text, Compression::DeflateFast);
    source.finish();
  }
  const std::string source_bytes = corvalen::testing::read_bytes(dir / "source.zip");
  const std::uint64_t fast_size = Reader(source_bytes).find("sheet.xml")->compressed_size;
  Writer deflated;
  deflated.add("sheet.xml", text);
  const std::string deflated_bytes = deflated.finish();
  // Makes the size a usable sign: recompressing the text at the default level would give another
  // size than copying the fast-deflated bytes.
  ASSERT_NE(Reader(deflated_bytes).find("sheet.xml")->compressed_size, fast_size);

  replace_members(dir / "target.zip", {{"sheet.xml", dir / "source.zip"}});
  const std::string bytes = corvalen::testing::read_bytes(dir / "target.zip");
  const Reader replaced(bytes);
  ASSERT_EQ(replaced.members().size(), 3u);
  EXPECT_EQ(replaced.members()[0].name, "first.xml");
  EXPECT_EQ(replaced.members()[1].name, "sheet.xml");
  EXPECT_EQ(replaced.members()[2].name, "last.txt");
  EXPECT_EQ(replaced.members()[1].compressed_size, fast_size);
  EXPECT_EQ(replaced.read("sheet.xml", text.size()), text);
  EXPECT_EQ(replaced.read("first.xml", 100), "kept");
  EXPECT_EQ(replaced.read("last.txt", 100), "stored");

  // A member missing on either side is refused and the archive left as it was.
  for (const char* name : {"other", "absent"}) {
    // "other" exists in the source alone, "absent" in neither archive.
    EXPECT_THROW(replace_members(dir / "target.zip", {{name, dir / "source.zip"}}), Error) << name;
    EXPECT_EQ(corvalen::testing::read_bytes(dir / "target.zip"), bytes) << name;
  }
}

}  // namespace
}  // namespace corvalen::zip
