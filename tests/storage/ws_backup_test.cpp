// Plain workspace backups: the archive format, the round trip, and every refusal of a restore,
// each reached with a real backup file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "core/config.h"
#include "io/files.h"
#include "io/zip.h"
#include "storage/envelope.h"
#include "storage/service.h"
#include "storage/store.h"
#include "storage/workspace.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

using Members = std::vector<std::pair<std::string, std::string>>;

// Unpacks an archive into name and content pairs in archive order. The tests rely on that order:
// the ledger is at index 0 and the manifest is last.
Members members_of(const std::string& bytes) {
  zip::Reader reader(bytes);
  Members out;
  // The member's own stated size is passed as the read limit, so each one is read whole.
  for (const zip::Member& m : reader.members()) out.emplace_back(m.name, reader.read(m, m.size));
  return out;
}

// Writes the members just as given, with no manifest added and no check of names, so a test can
// build archives that a backup would not produce.
std::string zip_of(const Members& members) {
  zip::Writer writer;
  for (const auto& [name, data] : members) writer.add(name, data);
  return writer.finish();
}

// The members followed by a correct manifest over them.
std::string backup_of(const Members& members) {
  Json manifest = {{"format", "corvalen-backup-1"}, {"created_at", "2026-08-01T00:00:00+00:00"}};
  manifest["files"] = Json::object();
  // Digests are taken from the data as passed in. A test that changes a member first and calls
  // this afterwards gets past the digest check and reaches the later ones.
  for (const auto& [name, data] : members) manifest["files"][name] = digest(data);
  Members all = members;
  // The manifest goes last and does not list itself.
  all.emplace_back("manifest.json", canonical(manifest));
  return zip_of(all);
}

// Grows a database file to `bytes` (whole pages) by listing the new pages as free pages. They are
// holes of the file: a database of gigabytes that takes neither room nor time to make, and that the
// database's own integrity check accepts.
void grow_with_free_pages(const fs::path& file, std::uint64_t bytes) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The first 100 bytes of an SQLite file are its header. Its numbers are stored high byte first,
  // hence the two helpers below.
  unsigned char header[100];
  ASSERT_EQ(::pread(fd, header, sizeof header, 0), 100);
  const auto get = [&](int at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
           std::uint32_t{header[at + 2]} << 8 | header[at + 3];
  };
  const auto put = [](unsigned char* to, std::uint32_t value) {
    to[0] = static_cast<unsigned char>(value >> 24);
    to[1] = static_cast<unsigned char>(value >> 16);
    to[2] = static_cast<unsigned char>(value >> 8);
    to[3] = static_cast<unsigned char>(value);
  };
  // The page size is a two-byte number at offset 16. As 65536 does not fit there, it is stored as
  // 1; the bytes 10 00 mean 4096.
  const std::uint32_t page_size =
      header[16] == 0 && header[17] == 1 ? 65536u : (header[16] << 8 | header[17]);
  ASSERT_EQ(bytes % page_size, 0u);
  const auto pages = static_cast<std::uint32_t>(bytes / page_size);
  // Offset 28 holds the database's size in pages. New pages are numbered from the one after it.
  const std::uint32_t have = get(28);
  // The list head and count are overwritten below, so a list that was already there would be lost
  // and its pages would belong to nothing.
  ASSERT_EQ(get(36), 0u) << "the database already has free pages";
  ASSERT_GT(pages, have);
  // A trunk page holds a next pointer, a count and then leaf numbers, four bytes each. Taking 8
  // off instead of 2 leaves the last six slots empty, as SQLite itself does. With 4096-byte pages
  // and nothing reserved that is 1024 - 8 = 1016 leaves.
  const std::uint32_t per_trunk = (page_size - header[20]) / 4 - 8;
  // The page holding the byte at 1 GiB is the database's lock page: never used, never free.
  const std::uint32_t lock_page = 1073741824u / page_size + 1;
  std::vector<std::uint32_t> free_pages;
  for (std::uint32_t page = have + 1; page <= pages; ++page)
    if (page != lock_page) free_pages.push_back(page);
  std::vector<unsigned char> trunk(page_size);
  // Each round takes one trunk page and up to per_trunk leaves after it, so with 1016 leaves the
  // trunks are entries 0, 1017, 2034 and so on of free_pages.
  for (std::size_t at = 0; at < free_pages.size(); at += per_trunk + 1) {
    // The last trunk takes whatever remains, which may be no leaves at all.
    const std::size_t leaves = std::min<std::size_t>(per_trunk, free_pages.size() - at - 1);
    const std::size_t next = at + leaves + 1;
    std::fill(trunk.begin(), trunk.end(), 0);
    // The first word is the page number of the next trunk; 0 ends the chain.
    put(trunk.data(), next < free_pages.size() ? free_pages[next] : 0);
    put(trunk.data() + 4, static_cast<std::uint32_t>(leaves));
    for (std::size_t k = 0; k < leaves; ++k) put(trunk.data() + 8 + 4 * k, free_pages[at + 1 + k]);
    // Page n begins at (n - 1) * page_size. Only trunk pages are written, so the leaves stay holes
    // of the file.
    ASSERT_EQ(
        ::pwrite(fd, trunk.data(), page_size, static_cast<off_t>(free_pages[at] - 1) * page_size),
        static_cast<ssize_t>(page_size));
  }
  // Size, first trunk and free page count must agree with the pages just written, or the integrity
  // check would report the difference. The rest of the header goes back as it was read.
  put(header + 28, pages);
  put(header + 32, free_pages.empty() ? 0 : free_pages[0]);
  put(header + 36, static_cast<std::uint32_t>(free_pages.size()));
  // The file is extended to its full length because its last pages may be leaves, which nothing
  // has written; the file must be as long as the header says.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(pages) * page_size), 0);
  ASSERT_EQ(::pwrite(fd, header, sizeof header, 0), 100);
  ::close(fd);
}

// A workspace with two runs, two drafts, a submission and staffing drafts.
struct Fixture {
  // Members are built in this order and destroyed in reverse, so the folder exists before the
  // workspace opens in it and outlives the workspace.
  TempDir dir;
  fs::path root = dir / "w";
  Workspace ws{root};
  // Index 0 is the run of C-1, which also has the submission, and index 1 is the run of C-2.
  std::vector<std::string> run_ids;

  Fixture() {
    run_ids.push_back(ws.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                   {})["compliance_summary"]["run_id"]);
    run_ids.push_back(
        ws.calculate(contract("C-2"), {payroll_file(dir.path(), "2")},
                     {payroll_file(dir.path(), "3")})["compliance_summary"]["run_id"]);
    ws.record_submission(run_ids[0], "REF-1");
    // The staffing drafts are put in through a connection of their own, not through the workspace.
    Connection db(ws.db_path());
    add_staffing_drafts(db, {R"({"workers": []})", R"({"contractor": {"name": "Ex\u00e9mple"}})"});
  }

  // Makes a new backup at each call, so it reflects the workspace as it is then. The result is the
  // ledger, two contract drafts and the manifest, in that order.
  Members plain_members() { return members_of(read_bytes(ws.backup(dir / "plain.zip"))); }
  // Drops the last member, the manifest, so that a test can alter the rest and have backup_of
  // write a matching one.
  Members without_manifest() {
    Members m = plain_members();
    m.pop_back();
    return m;
  }
};

TEST(WsBackup, ArchiveLayoutAndManifest) {
  Fixture f;
  // The folder "out" does not exist yet; the backup has to create it.
  const fs::path written = f.ws.backup(f.dir / "out" / "b.cvbackup");
  // The returned path has its links resolved, so the expected one is built from the canonical
  // temporary folder.
  EXPECT_EQ(written, fs::canonical(f.dir.path()) / "out" / "b.cvbackup");
  const std::string bytes = read_bytes(written);
  zip::Reader reader(bytes);
  std::vector<std::string> names;
  for (const zip::Member& m : reader.members()) names.push_back(m.name);
  const Json drafts = f.ws.drafts();
  // The expected order is the ledger, the drafts as drafts() lists them, then the manifest.
  std::vector<std::string> expected{"ledger.sqlite"};
  for (const Json& d : drafts) {
    expected.push_back("contracts/" + fs::path(d["path"].get<std::string>()).filename().string());
  }
  expected.push_back("manifest.json");
  EXPECT_EQ(names, expected);
  const Json manifest = load_json(reader.read("manifest.json", 1 << 20));
  EXPECT_EQ(manifest["format"], "corvalen-backup-1");
  EXPECT_TRUE(manifest["created_at"].get<std::string>().ends_with("+00:00"));
  // One less than the number of members, because the manifest has no entry for itself.
  EXPECT_EQ(manifest["files"].size(), expected.size() - 1);
  for (const zip::Member& m : reader.members()) {
    if (m.name == "manifest.json") continue;
    EXPECT_EQ(manifest["files"][m.name], digest(reader.read(m, m.size))) << m.name;
    // Small or incompressible data may grow when packed; fewer than 64 bytes of growth are
    // accepted.
    EXPECT_LT(m.compressed_size, m.size + 64) << m.name;
  }
  // The database image is a complete SQLite file.
  EXPECT_EQ(reader.read("ledger.sqlite", 1 << 30).substr(0, 16),
            std::string("SQLite format 3\0", 16));
}

TEST(WsBackup, RoundTripReproducesTheArchive) {
  Fixture f;
  const Secret passphrase("a long backup passphrase");
  const fs::path sealed = f.ws.backup(f.dir / "b.cvbackup", &passphrase);
  EXPECT_TRUE(envelope::is_encrypted_backup(sealed));
  const Workspace restored = Workspace::restore(sealed, f.dir / "restored", &passphrase);
  // The exact listing also shows that restore leaves no working files in the new workspace.
  EXPECT_EQ(entries(restored.directory()),
            (std::vector<std::string>{"contracts", "ledger.sqlite"}));
  EXPECT_EQ(tree(restored.directory() / "contracts"), tree(f.root / "contracts"));
  EXPECT_EQ(restored.history(), f.ws.history());
  for (const std::string& run_id : f.run_ids) {
    // The run is replayed from the restored database and compared with the package in the original
    // workspace, so both its inputs and its result must have survived.
    const Json replayed = replay(restored.db_path(), run_id);
    EXPECT_EQ(canonical(replayed), canonical(f.ws.package(run_id)));
  }
  Connection a(f.ws.db_path(), OpenMode::read_only);
  Connection b(restored.db_path(), OpenMode::read_only);
  // Staffing drafts live in the ledger itself, so they are compared through the two databases and
  // not as files.
  EXPECT_EQ(staffing_rows(b), staffing_rows(a));
  EXPECT_EQ(staffing_rows(b).size(), 2u);
  EXPECT_EQ(b.query_text("SELECT reference FROM submissions"), "REF-1");
}

TEST(WsBackup, WorkspaceWithoutStaffingDraftsRestores) {
  TempDir dir;
  const Workspace ws(dir / "w");
  ws.calculate(contract("C-1"), {}, {});
  const Workspace restored = Workspace::restore(ws.backup(dir / "b.zip"), dir / "r");
  Connection db(restored.db_path(), OpenMode::read_only);
  // A missing staffing table is a valid state: restore accepts it and does not create the table.
  EXPECT_FALSE(staffing_drafts::has_table(db));
  EXPECT_FALSE(fs::exists(dir / "r" / "reports"));
}

// A backup is as large as its workspace: a ledger of more than 4 GiB (free pages that are holes
// of the file) backs up into a ZIP64 archive and restores byte for byte.
TEST(WsBackup, BackupsPastFourGibibytesRestore) {
  TempDir dir;
  // 4294967296 + 262144 = 4295229440 bytes, more than a 32-bit size field can hold. As a multiple
  // of 65536 it is a whole number of pages at any SQLite page size.
  constexpr std::uint64_t SIZE = (std::uint64_t{4} << 30) + 4 * 65536;
  // Three times the size is nearly 13 GB. A machine without that room skips the test instead of
  // failing it.
  if (free_space_at(dir.path()) < 3 * SIZE) GTEST_SKIP() << "not enough room for the ledger";
  const Workspace ws(dir / "w");
  // The draft gives the workspace some content that can be looked for after the restore.
  ws.save_draft(contract("C-1"));
  grow_with_free_pages(ws.db_path(), SIZE);
  const fs::path backup = ws.backup(dir / "out" / "big.zip");
  // The folder holds the backup and nothing else, so no partial or temporary file is left next to
  // it.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "out"), fs::directory_iterator()),
            std::vector<fs::path>{backup});
  {
    zip::Reader reader(zip::Reader::FromFile{backup});
    EXPECT_EQ(reader.find("ledger.sqlite")->size, SIZE);
  }
  const Workspace restored = Workspace::restore(backup, dir / "restored");
  // An equal size shows that the free pages were carried over and not compacted away.
  EXPECT_EQ(fs::file_size(restored.db_path()), SIZE);
  EXPECT_EQ(restored.drafts().size(), 1u);
}

// A backup made by the 0.7.1 build (sealed, one run of the practice contract) restores as it was.
TEST(WsRestore, BackupOfAnEarlierBuildRestores) {
  TempDir dir;
  const fs::path backup = fs::path(CORVALEN_TEST_DATA) / "backup" / "made-by-0.7.1.cvbackup";
  const Secret passphrase("an old backup passphrase");
  const Workspace restored = Workspace::restore(backup, dir / "r", &passphrase);
  const Json history = restored.history();
  ASSERT_EQ(history.size(), 1u);
  // The identifier is written out here, so a change in how stored runs are read or identified
  // shows up as a failure.
  EXPECT_EQ(history[0]["run_id"],
            "917e811980511ed75e4f5f53f7908148f6ce77fed0004dfd4812db8fd61b65f6");
  EXPECT_EQ(history[0]["status"], "COMPLIANT");
  EXPECT_EQ(history[0]["contract_id"], "PRACTICE-26-C-0815");
  EXPECT_EQ(restored.package(history[0]["run_id"])["compliance_summary"]["run_id"],
            history[0]["run_id"]);
  EXPECT_EQ(restored.drafts().size(), 1u);
}

TEST(WsBackup, RefusalsWriteNothing) {
  Fixture f;
  // Eleven characters, one short of the minimum.
  const Secret eleven("elevenchars");
  EXPECT_EQ(message_of([&] { f.ws.backup(f.dir / "new" / "b", &eleven); }),
            "Use a backup passphrase of at least 12 characters");
  // The passphrase is checked before the destination's folder is created.
  EXPECT_FALSE(fs::exists(f.dir / "new"));
  EXPECT_EQ(message_of([&] { f.ws.backup(f.root / "inside.zip"); }),
            "Choose a backup destination outside the active workspace");
  EXPECT_EQ(message_of([&] { f.ws.backup(f.root); }),
            "Choose a backup destination outside the active workspace");
  // The link lies outside the workspace but leads into it, so the destination must be resolved
  // before it is compared with the workspace folder.
  fs::create_symlink(f.root, f.dir / "link");
  EXPECT_EQ(message_of([&] { f.ws.backup(f.dir / "link" / "x.zip"); }),
            "Choose a backup destination outside the active workspace");
  EXPECT_FALSE(fs::exists(f.root / "x.zip"));

  // A damaged staffing draft ends the backup; the existing file stays as it was.
  write_bytes(f.dir / "old.zip", "previous");
  {
    Connection db(f.ws.db_path());
    // The digest keeps its value but changes its case; the check compares the text exactly, so
    // this counts as damage.
    db.exec("UPDATE staffing_drafts SET sha256 = upper(sha256)");
  }
  EXPECT_EQ(message_of([&] { f.ws.backup(f.dir / "old.zip"); }),
            "Staffing draft integrity check failed");
  EXPECT_EQ(read_bytes(f.dir / "old.zip"), "previous");
  write_bytes(f.root / "contracts" / "broken.json", "[1,");
  // The wording is left open here. What matters is that the backup fails and old.zip keeps its
  // bytes.
  EXPECT_NE(message_of([&] { f.ws.backup(f.dir / "old.zip"); }), NO_ERROR);
  EXPECT_EQ(read_bytes(f.dir / "old.zip"), "previous");
  // Working files are named with the prefix .corvalen-, so none may remain after the failures
  // above.
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvalen-"));
  }
}

// Restore refusals of the archive itself; each leaves nothing at the destination.
TEST(WsRestore, ArchiveRefusals) {
  Fixture f;
  const Members good = f.without_manifest();
  // Applies a change to the good members and then writes a manifest that matches them, so the
  // refusal comes from the change itself and not from a digest.
  const auto with = [&](std::function<void(Members&)> change) {
    Members m = good;
    change(m);
    return backup_of(m);
  };
  const std::string draft_name = good[1].first;
  std::string unlisted;
  {
    Members m = good;
    m.emplace_back("notes.txt", "hello");
    std::string manifest_zip = backup_of(good);
    Members all = members_of(manifest_zip);
    // Inserted before the last member, which keeps the manifest at the end; the manifest was made
    // earlier and does not mention the new file.
    all.insert(all.end() - 1, {"notes.txt", "hello"});
    unlisted = zip_of(all);
  }
  std::string wrong_digest;
  {
    Members all = members_of(backup_of(good));
    // One bit of the ledger is flipped after the manifest was made. zip_of packs the changed bytes
    // afresh, so the archive is sound as a ZIP and only the manifest's digest disagrees.
    all[0].second[100] ^= 1;
    wrong_digest = zip_of(all);
  }
  // Takes a manifest written by the test, so its format and file list can be wrong while the
  // members are good.
  const auto manifest_zip = [&](const Json& manifest) {
    Members all = good;
    all.emplace_back("manifest.json", canonical(manifest));
    return zip_of(all);
  };
  Json files = Json::object();
  for (const auto& [name, data] : good) files[name] = digest(data);
  Json no_ledger_files = files;
  // The ledger is still in the archive; only its entry in the manifest is missing.
  no_ledger_files.erase("ledger.sqlite");

  // The correct file name for a draft of contract C-9, since a draft is named by the digest of its
  // identifier. The cases below put wrong content under this valid name, so the name check passes
  // and the content is what fails.
  const std::string other_digest_name = "contracts/" + digest(std::string("C-9")) + ".json";
  struct Case {
    const char* name;
    std::string bytes;
    // Left empty when any error will do and its text is not compared.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"not a zip", "just some bytes that are no archive", ""},
      {"no manifest", zip_of(good), "Invalid or oversized backup"},
      {"wrong format", manifest_zip({{"format", "corvalen-backup-2"}, {"files", files}}),
       "Unsupported backup format"},
      {"manifest not an object", manifest_zip(Json::array()), "Unsupported backup format"},
      {"manifest with a fraction",
       manifest_zip({{"format", "corvalen-backup-1"}, {"files", files}, {"x", 1.5}}),
       "Use quoted decimal strings for fractional JSON amounts to preserve exact precision"},
      {"files without ledger",
       manifest_zip({{"format", "corvalen-backup-1"}, {"files", no_ledger_files}}),
       "Backup manifest does not match its contents"},
      {"unlisted member", unlisted, "Backup manifest does not match its contents"},
      {"listed extra member", with([](Members& m) { m.emplace_back("notes.txt", "hello"); }),
       "Unexpected backup entry"},
      {"upper-case draft name", with([](Members& m) {
         // The name has the right length and only the wrong case: draft names are lower-case
         // digests.
         m.emplace_back("contracts/" + std::string(64, 'A') + ".json", "{}");
       }),
       "Unexpected backup entry"},
      {"folder entry", with([](Members& m) { m.emplace_back("contracts/", ""); }),
       "Unexpected backup entry"},
      {"digest differs", wrong_digest, "Backup integrity check failed"},
      {"draft not an object", with([&](Members& m) { m.emplace_back(other_digest_name, "[]"); }),
       "Invalid contract draft in backup"},
      {"draft identifier untrimmed",
       with([&](Members& m) { m.emplace_back(other_digest_name, "{\"contract_id\": \" C-9\"}"); }),
       "Identifiers must be nonblank exact text without surrounding whitespace"},
      {"draft under another name",
       with([&](Members& m) { m.emplace_back(other_digest_name, "{\"contract_id\": \"C-8\"}"); }),
       "Contract draft identity does not match its backup filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(f.dir / "case.zip", c.bytes);
    // Each case restores to the same folder, so one that left something there would also disturb
    // the cases after it.
    const std::string message =
        message_of([&] { Workspace::restore(f.dir / "case.zip", f.dir / "r"); });
    if (c.expected.empty()) {
      EXPECT_NE(message, NO_ERROR);
    } else {
      EXPECT_EQ(message, c.expected);
    }
    EXPECT_FALSE(fs::exists(f.dir / "r"));
  }
  (void)draft_name;
  // Only the fixture's own files remain beside the destination: no temporary folders.
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvalen-"));
  }
}

// Patches every occurrence of `from` in the bytes (local header and central directory alike).
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  // Both texts must have the same length, because the offsets recorded in a ZIP would otherwise no
  // longer point at its headers.
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
  return bytes;
}

TEST(WsRestore, RepeatedNamesAreRefused) {
  Fixture f;
  Members m = f.without_manifest();
  // "manifesX.json" has 13 characters, as many as "manifest.json", so it can be renamed in the
  // finished bytes. The archive then has two entries called manifest.json.
  m.emplace_back("manifesX.json", "{}");
  const std::string twice = patched(backup_of(m), "manifesX.json", "manifest.json");
  write_bytes(f.dir / "twice.zip", twice);
  EXPECT_EQ(message_of([&] { Workspace::restore(f.dir / "twice.zip", f.dir / "r"); }),
            "Invalid or oversized backup");

  EXPECT_FALSE(fs::exists(f.dir / "r"));
}

// A ZIP written byte by byte, its members stored. A member's `declared` size, when given, is what
// the central directory says of it (in a ZIP64 field); ZIP64 end records are written when asked.
struct RawMember {
  std::string name;
  std::string data;
  // When absent, the directory gives the data's real size. When present, it changes only what is
  // claimed, not the data written.
  std::optional<std::uint64_t> declared;
};

// The checksum that ZIP uses, worked out bit by bit without a table. Empty input gives 0: the
// start value is all ones and the result is inverted.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the lowest `bytes` bytes of the value, low byte first: 45 in two bytes becomes 2D 00.
// Higher bytes are dropped silently, so the caller picks a width that fits. At most 8 makes sense
// for a 64-bit value.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

void write_raw_zip(const fs::path& path, std::size_t count,
                   const std::function<RawMember(std::size_t)>& member, bool zip64_end) {
  // Local headers and data go to the file as they are made, while the directory is collected in
  // memory and written after them. The member callback is asked for one member at a time, so a
  // large archive need not exist as a list.
  std::ofstream out(path, std::ios::binary);
  std::string directory;
  // Where the next local header starts; after the loop it is where the directory starts.
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const RawMember m = member(k);
    const std::uint32_t crc = crc32_of(m.data);
    std::string local("PK\x03\x04", 4);
    // Version 4.5 of the format, the one that brought ZIP64. The zeros that follow are the flags,
    // the method (stored) and the time.
    put_le(local, 45, 2);
    put_le(local, 0, 2);
    put_le(local, 0, 2);
    put_le(local, 0, 2);
    // A packed date of 1 January 1980: day 1 plus month 1 shifted by five bits is 0x21, and the
    // year counts from 1980.
    put_le(local, 0x21, 2);
    put_le(local, crc, 4);
    // Stored data has the same size packed and unpacked. The local header states the real size
    // even when the directory will declare another.
    put_le(local, m.data.size(), 4);
    put_le(local, m.data.size(), 4);
    put_le(local, m.name.size(), 2);
    put_le(local, 0, 2);
    local += m.name;
    out << local << m.data;
    std::string extra;
    if (m.declared) {
      // The ZIP64 extra field: identifier 1, a length of 8, then the eight-byte size.
      put_le(extra, 1, 2);
      put_le(extra, 8, 2);
      put_le(extra, *m.declared, 8);
    }
    directory.append("PK\x01\x02", 4);
    put_le(directory, 0x031E, 2);
    put_le(directory, 45, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0x21, 2);
    put_le(directory, crc, 4);
    put_le(directory, m.data.size(), 4);
    // All ones in the 32-bit field sends the reader to the ZIP64 field for the size. The packed
    // size before it stays the true one.
    put_le(directory, m.declared ? 0xFFFFFFFFu : m.data.size(), 4);
    put_le(directory, m.name.size(), 2);
    put_le(directory, extra.size(), 2);
    put_le(directory, 0, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0, 2);
    put_le(directory, 0, 4);
    // The offset has four bytes and no ZIP64 form here, so local headers must start below 4 GiB.
    put_le(directory, offset, 4);
    directory += m.name;
    directory += extra;
    // Only what has been written to the file counts; the directory's bytes are still in memory.
    offset += local.size() + m.data.size();
  }
  out << directory;
  std::string end;
  if (zip64_end) {
    end.append("PK\x06\x06", 4);
    // The length of the rest of the record, without its signature and this field: 2 + 2 + 4 + 4 +
    // 8 + 8 + 8 + 8 = 44.
    put_le(end, 44, 8);
    put_le(end, 45, 2);
    put_le(end, 45, 2);
    put_le(end, 0, 4);
    put_le(end, 0, 4);
    put_le(end, count, 8);
    put_le(end, count, 8);
    put_le(end, directory.size(), 8);
    put_le(end, offset, 8);
    // The locator, through which a reader coming from the end of the file finds the ZIP64 record.
    // That record starts right after the directory, at offset + directory.size().
    end.append("PK\x06\x07", 4);
    put_le(end, 0, 4);
    put_le(end, offset + directory.size(), 8);
    put_le(end, 1, 4);
  }
  end.append("PK\x05\x06", 4);
  put_le(end, 0, 4);
  // All ones in the old end record mean that the ZIP64 record holds the real value. Without that
  // record the count has to fit in two bytes.
  put_le(end, zip64_end ? 0xFFFF : count, 2);
  put_le(end, zip64_end ? 0xFFFF : count, 2);
  put_le(end, zip64_end ? 0xFFFFFFFFu : directory.size(), 4);
  put_le(end, zip64_end ? 0xFFFFFFFFu : offset, 4);
  put_le(end, 0, 2);
  out << end;
}

// Members that declare more than the destination's file system holds are refused before
// anything is written, in the file system's own words; the folder beside it is left as it was.
TEST(WsRestore, DestinationWithoutRoomIsRefusedFirst) {
  Fixture f;
  Members m = f.plain_members();
  std::vector<RawMember> raw;
  for (auto& [name, data] : m) raw.push_back({name, data, std::nullopt});
  // Only the ledger claims 2 to the power of 60 bytes, far beyond the room on a test machine. Its
  // real data is small, so the archive itself stays small.
  raw[0].declared = std::uint64_t{1} << 60;
  write_raw_zip(
      f.dir / "vast.zip", raw.size(), [&](std::size_t k) { return raw[k]; }, true);
  // The parent folder is made beforehand, so its being empty afterwards shows that restore created
  // nothing in it.
  fs::create_directories(f.dir / "dest");
  const std::string message =
      message_of([&] { Workspace::restore(f.dir / "vast.zip", f.dir / "dest" / "r"); });
  // The amount needed is the claimed ledger size plus the real sizes of the two drafts and the
  // manifest. The free space that follows differs between machines, so only the start and the end
  // of the message are compared.
  EXPECT_TRUE(message.starts_with("No space left on device: The restored workspace needs " +
                                  std::to_string(raw[0].declared.value() + m[1].second.size() +
                                                 m[2].second.size() + m[3].second.size()) +
                                  " bytes and "))
      << message;
  EXPECT_TRUE(message.ends_with(" free; nothing was written")) << message;
  EXPECT_TRUE(fs::is_empty(f.dir / "dest"));
}

// A ZIP of a million empty members is refused from its end record, in bounded memory: under an
// address-space limit of 1 GiB the process ends on the refusal, never on an abort.
TEST(WsRestore, MillionMembersRefusedFromTheEndRecord) {
  TempDir dir;
  write_raw_zip(
      dir / "million.zip", 1000000,
      [](std::size_t k) {
        // Names such as m/999999 keep each header short, so all million offsets fit the four-byte
        // field.
        return RawMember{"m/" + std::to_string(k), "", std::nullopt};
      },
      true);
  // The memory limit must not touch the test process, and a crash must not end it, so the restore
  // runs in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both the soft and the hard limit are set to 1 GiB.
    rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    // The exit code tells the parent what happened: 0 is the expected refusal, 1 another Error, 2
    // any other exception, such as failed allocation, and 3 a restore that went through. The child
    // leaves by _exit, so it does not run the parent's cleanup, which would delete the shared
    // temporary folder, or go on with the other tests.
    int code = 3;
    try {
      Workspace::restore(dir / "million.zip", dir / "r");
    } catch (const Error& e) {
      code = std::string(e.what()) == "Invalid or oversized backup" ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An abort ends the child by a signal instead of an exit code, and is reported as such.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(dir / "r"));
}

// A draft is held to the contract bound: one that declares more is refused before it is inflated.
TEST(WsRestore, DraftOverTheContractBoundIsRefused) {
  Fixture f;
  Members m = f.without_manifest();
  Json big = contract("C-big");
  // The note alone is as long as the whole contract may be, so the draft is over the bound once
  // its other keys and quotes are added.
  big["note"] = std::string(MAX_CONTRACT_BYTES, 'x');
  // The file name and the manifest's digest are both right for this draft, which leaves its size
  // as the reason for refusal.
  m.emplace_back("contracts/" + draft_file_name("C-big"), canonical(big));
  write_bytes(f.dir / "big.zip", backup_of(m));
  EXPECT_EQ(message_of([&] { Workspace::restore(f.dir / "big.zip", f.dir / "r"); }),
            "Invalid contract draft in backup");
  EXPECT_FALSE(fs::exists(f.dir / "r"));
}

TEST(WsRestore, FileAndEnvelopeRefusals) {
  Fixture f;
  const fs::path plain = f.ws.backup(f.dir / "plain.zip");
  fs::create_directories(f.dir / "exists");
  // Even an empty folder is refused: the destination must not exist at all.
  EXPECT_EQ(message_of([&] { Workspace::restore(plain, f.dir / "exists"); }),
            "Restore requires a new, nonexistent workspace folder");
  EXPECT_EQ(message_of([&] { Workspace::restore(plain, f.root); }),
            "Restore requires a new, nonexistent workspace folder");
  EXPECT_EQ(message_of([&] { Workspace::restore(f.dir / "missing.zip", f.dir / "r"); }),
            "No such file or directory: " + (f.dir / "missing.zip").string());
  {
    const int fd = ::open((f.dir / "huge.zip").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte more than 512 MiB (536870912 + 1). Extending the file leaves a hole, so it takes
    // almost no room on disk.
    ASSERT_EQ(::ftruncate(fd, off_t{536870913}), 0);
    ::close(fd);
  }
  EXPECT_EQ(message_of([&] { Workspace::restore(f.dir / "huge.zip", f.dir / "r"); }),
            "Invalid or oversized backup");
  const Secret passphrase("a long backup passphrase");
  const Secret other("another long passphrase");
  const fs::path sealed = f.ws.backup(f.dir / "sealed.cvbackup", &passphrase);
  // Without a passphrase the sealed file is recognised and a password is asked for; it is not
  // tried as a ZIP.
  EXPECT_EQ(message_of([&] { Workspace::restore(sealed, f.dir / "r"); }),
            "A backup password of at most 4096 characters is required");
  EXPECT_EQ(message_of([&] { Workspace::restore(sealed, f.dir / "r", &other); }),
            "Incorrect backup password or damaged encrypted backup");
  // The marker is 12 characters and a NUL, so its length 13 is given explicitly. One more byte
  // makes a file that is recognised as sealed but ends too early to be opened.
  write_bytes(f.dir / "short.cvbackup", std::string("CORVALENENC1\0", 13) + "x");
  EXPECT_EQ(
      message_of([&] { Workspace::restore(f.dir / "short.cvbackup", f.dir / "r", &passphrase); }),
      "Unsupported or truncated encrypted backup");
  // A passphrase given for a plain archive is not used.
  EXPECT_NO_THROW(Workspace::restore(plain, f.dir / "r", &other));
  // This restore succeeds and creates the folder "r", so it has to stay after the refusals that
  // use the same destination.
  EXPECT_TRUE(fs::exists(f.dir / "r" / "ledger.sqlite"));
}

// The summary index lists what the stored packages say: made as each run is stored, dropped by
// restore (a backup's index is no proof of anything) and made again from the packages as the
// history is read.
TEST(WsRestore, SummaryIndexIsMadeAgainFromThePackages) {
  Fixture f;
  const Json history = f.ws.history();
  ASSERT_EQ(history.size(), 2u);
  Members m = f.without_manifest();
  // The ledger's bytes are written out as a file, so that SQLite can open and edit them.
  write_bytes(f.dir / "forged.sqlite", m[0].second);
  {
    // The block closes this connection before the file is read back, so the edit is complete in
    // the bytes that go into the backup.
    Connection db(f.dir / "forged.sqlite", OpenMode::read_write);
    EXPECT_EQ(db.query_text("SELECT count(*) FROM run_summaries"), "2");
    // Both rows get the same false summary. The packages are not touched, so index and packages
    // now disagree.
    db.exec("UPDATE run_summaries SET summary = '{\"status\": \"COMPLIANT\"}'");
  }
  m[0].second = read_bytes(f.dir / "forged.sqlite");
  // The manifest is made over the forged ledger, so its digest agrees and the restore goes
  // through.
  write_bytes(f.dir / "forged.zip", backup_of(m));
  const Workspace restored = Workspace::restore(f.dir / "forged.zip", f.dir / "r");
  {
    Connection db(restored.db_path(), OpenMode::read_only);
    // Checked before the first history call, because that call makes the table again.
    EXPECT_FALSE(db.query_has_row("SELECT 1 FROM sqlite_master WHERE name = 'run_summaries'"));
  }
  // Equal to the history of the original workspace, so nothing of the forged summaries shows. This
  // read also fills the index that is counted next.
  EXPECT_EQ(restored.history(), history);
  Connection db(restored.db_path(), OpenMode::read_only);
  EXPECT_EQ(db.query_text("SELECT count(*) FROM run_summaries"), "2");
  // With the index in place, a second read must give the same result as the one that made it.
  EXPECT_EQ(restored.history(), history);
  // Each summary as the index keeps it: the package's summary without its contribution lists.
  for (const Json& run : run_summaries(restored.db_path(), std::nullopt)) {
    Json expected = restored.package(run["run_id"])["compliance_summary"];
    // Erasing returns the iterator to the next element, so the loop advances by itself only when
    // it keeps a key.
    for (auto it = expected.begin(); it != expected.end();) {
      it = it.key().ends_with("_contributions") ? expected.erase(it) : std::next(it);
    }
    EXPECT_EQ(canonical(run["summary"]), canonical(expected));
  }
}

// The staged database's checks, each reached with a changed copy of a real archive.
TEST(WsRestore, DatabaseRefusals) {
  Fixture f;
  const Members good = f.without_manifest();
  const fs::path base = f.dir / "base.sqlite";
  // The unchanged ledger, from which each case starts.
  write_bytes(base, good[0].second);
  struct Case {
    const char* name;
    std::string sql;
    std::string expected;
  };
  // The run of C-1, used where a case must damage one particular run.
  const std::string run = f.run_ids[0];
  // Each statement makes one change to a valid ledger. The changed snapshot stays valid JSON with
  // one key renamed, so it must be caught by its hash, while the next case is not JSON at all and
  // gives the same message. The broken reference names a run of 64 letters e, which does not
  // exist.
  const std::vector<Case> cases = {
      {"staffing draft damaged", "UPDATE staffing_drafts SET data = CAST('{}' AS BLOB)",
       "Staffing draft integrity check failed"},
      {"staffing schema", "ALTER TABLE staffing_drafts ADD COLUMN note TEXT",
       "Unsupported staffing draft schema"},
      {"schema version", "UPDATE metadata SET value = '2' WHERE key = 'schema_version'",
       "Unsupported backup database version"},
      {"schema version missing", "DELETE FROM metadata", "Unsupported backup database version"},
      {"no submissions", "DROP TABLE submissions",
       "Backup is missing the supported archive schema"},
      {"extra column", "ALTER TABLE runs ADD COLUMN note TEXT",
       "Backup is missing the supported archive schema"},
      {"trigger",
       "CREATE TRIGGER falsify AFTER INSERT ON runs BEGIN UPDATE runs SET month = '1999-01' "
       "WHERE id = new.id; END",
       "The backup holds the trigger \"falsify\" on the table runs, which Corvalen does not "
       "create; nothing was changed"},
      {"view", "CREATE VIEW recent AS SELECT id FROM runs",
       "The backup holds the view \"recent\", which Corvalen does not create; nothing was "
       "changed"},
      {"foreign index", "CREATE INDEX runs_month ON runs(month)",
       "The backup holds the index \"runs_month\" on the table runs, which Corvalen does not "
       "create; nothing was changed"},
      {"trigger on a further table",
       "CREATE TABLE notes (a TEXT); CREATE TRIGGER quiet AFTER INSERT ON notes BEGIN DELETE "
       "FROM submissions; END",
       "The backup holds the trigger \"quiet\" on the table notes, which Corvalen does not "
       "create; nothing was changed"},
      {"broken reference",
       "INSERT INTO submissions VALUES ('" + std::string(64, 'e') + "', 'R', 'now')",
       "Backup contains broken archive references"},
      {"source bytes changed", "UPDATE files SET data = CAST('changed' AS BLOB) WHERE rowid = 1",
       "Backup source content does not match its archived hash"},
      {"snapshot changed",
       "UPDATE runs SET snapshot = replace(snapshot, '\"engine_fingerprint\"', "
       "'\"engine_fingerprint_\"') "
       "WHERE id = '" +
           run + "'",
       "Backup run snapshot integrity check failed"},
      {"snapshot not JSON", "UPDATE runs SET snapshot = '{' WHERE id = '" + run + "'",
       "Backup run snapshot integrity check failed"},
      {"metadata missing", "DROP TABLE metadata", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = f.dir / "case.sqlite";
    // Overwriting the copy undoes the case before, so the changes do not add up.
    fs::copy_file(base, copy, fs::copy_options::overwrite_existing);
    {
      // The connection closes at the end of the block, before the file's bytes are read for the
      // archive.
      Connection db(copy, OpenMode::read_write);
      db.exec(c.sql);
    }
    Members m = good;
    m[0].second = read_bytes(copy);
    // The manifest matches the changed ledger, so the digest check passes and the database's own
    // checks are what refuse it.
    write_bytes(f.dir / "case.zip", backup_of(m));
    const std::string message =
        message_of([&] { Workspace::restore(f.dir / "case.zip", f.dir / "r"); });
    if (c.expected.empty()) {
      EXPECT_NE(message, NO_ERROR);
    } else {
      EXPECT_EQ(message, c.expected);
    }
    EXPECT_FALSE(fs::exists(f.dir / "r"));
  }
  // Bytes that are no database at all fail with the database's own error.
  Members m = good;
  // Two times 4096 letters have no SQLite header. The digest is right, so the bytes get as far as
  // being opened, and the error type is DatabaseError.
  m[0].second = std::string(8192, 'z');
  write_bytes(f.dir / "case.zip", backup_of(m));
  EXPECT_THROW(Workspace::restore(f.dir / "case.zip", f.dir / "r"), DatabaseError);
  EXPECT_FALSE(fs::exists(f.dir / "r"));
}

TEST(WsRestore, DamagedDatabasePagesFailTheIntegrityCheck) {
  TempDir dir;
  const fs::path ledger = dir / "ledger.sqlite";
  {
    // The store creates the normal schema and is closed again before the file is opened directly.
    Store store(ledger);
    store.close();
    Connection db(ledger);
    db.exec("CREATE TABLE filler (a TEXT); CREATE INDEX filler_a ON filler(a);");
    // Enough rows for the order of the index entries to matter when the definition is turned round
    // below.
    for (int i = 0; i < 400; ++i)
      db.exec("INSERT INTO filler VALUES ('row " + std::to_string(i) + "')");
    // The index no longer matches its table (the system's connections refuse such edits).
    ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr), SQLITE_OK);
    // SQLite allows a direct edit of its schema table only with this setting, and ignores the
    // setting while defensive mode is on, so that mode is switched off first.
    db.exec("PRAGMA writable_schema = ON");
    // Only the definition text changes to descending order; the stored entries stay ascending. The
    // file still opens as a database, and the fault shows only when the integrity check compares
    // the index with its definition.
    db.exec(
        "UPDATE sqlite_master SET sql = 'CREATE INDEX filler_a ON filler(a DESC)' WHERE name = "
        "'filler_a'");
  }
  // A ledger and its manifest are a complete backup here; contract drafts are not needed to reach
  // the check.
  write_bytes(dir / "case.zip", backup_of({{"ledger.sqlite", read_bytes(ledger)}}));
  EXPECT_EQ(message_of([&] { Workspace::restore(dir / "case.zip", dir / "r"); }),
            "Backup database integrity check failed");
  EXPECT_FALSE(fs::exists(dir / "r"));
}

}  // namespace
}  // namespace corvalen
