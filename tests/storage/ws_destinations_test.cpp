// Every destination a user names (backups, package folders, restored, migrated and new
// workspaces) refuses a symbolic link planted at its name; package members are read only as
// regular files within the largest size a run writes; everything made for customer data is
// owner-only whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/limits.h"
#include "io/files.h"
#include "storage/protected_workspace.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "storage/workspace.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Locks the protected workspace and its backup alike, so the protected restore below can open the
// vault with the same passphrase.
const Secret PASSPHRASE("destination passphrase");

// Builds the whole refusal text, with the path spelled as the test passed it, so the comparison
// also checks that the user is shown the name they gave.
std::string linked_message(const fs::path& path) {
  return "The destination is a symbolic link, which Corvalen does not write through: " +
         path.string() + "; nothing was written";
}

// Uses lstat so that a link would report its own mode and not its target's. The mask 07777 keeps
// the setuid, setgid and sticky bits, so a comparison with 0700 fails if one of those is set. If
// lstat fails, the expectation records it and the zeroed struct gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs each writer against a link of the kind it could be fooled by: a link to a file for backups,
// a link to a folder for exports, and a dangling link for operations that want a new folder. The
// writer must fail with a known message, leave the link in place and leave the target untouched.
TEST(WsDestinations, APlantedLinkIsRefusedAtEveryDestination) {
  TempDir dir;
  const Workspace plain(dir / "w");
  const std::string run_id = plain.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                             {})["compliance_summary"]["run_id"];
  // The backup and the vault are made before the links are planted, because the two restore cases
  // need good archives as input. Their refusal then comes from the destination and not from the
  // archive.
  const fs::path backup = plain.backup(dir / "good.cvbackup");
  ProtectedWorkspace locked = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  const fs::path vault = locked.backup(dir / "good.cvvault", &PASSPHRASE);
  write_bytes(dir / "victim-file", "kept");
  fs::create_directories(dir / "victim-folder");
  fs::create_symlink(dir / "victim-file", dir / "to-file");
  fs::create_symlink(dir / "victim-folder", dir / "to-folder");
  // The target of this link does not exist, so a check that follows links, such as fs::exists,
  // reports the name as free. Creating a folder there without looking at the link itself is what
  // these cases rule out.
  fs::create_symlink(dir / "victim-new", dir / "dangling");
  struct Case {
    const char* name;
    fs::path link;
    std::function<void(const fs::path&)> write;
  };
  const std::vector<Case> cases = {
      {"plain backup", dir / "to-file", [&](const fs::path& to) { plain.backup(to); }},
      {"sealed backup", dir / "to-file",
       [&](const fs::path& to) { plain.backup(to, &PASSPHRASE); }},
      {"protected backup", dir / "to-file",
       [&](const fs::path& to) { locked.backup(to, &PASSPHRASE); }},
      {"package export", dir / "to-folder",
       [&](const fs::path& to) { plain.export_run(run_id, to); }},
      {"protected package export", dir / "to-folder",
       [&](const fs::path& to) { locked.write_package(plain.package(run_id), to); }},
      {"run output", dir / "dangling",
       [&](const fs::path& to) {
         // The inputs of the run go beside the links under names of their own, so writing them
         // cannot disturb the victims checked at the end.
         write_bytes(dir / "contract.json", canonical(contract("C-2")));
         run(dir / "contract.json", {payroll_file(dir.path(), "2")}, {}, dir / "ledger.sqlite", to);
       }},
      {"restore", dir / "dangling",
       [&](const fs::path& to) { restore_workspace(backup, to, nullptr); }},
      {"protected restore", dir / "dangling",
       [&](const fs::path& to) { restore_workspace(vault, to, &PASSPHRASE); }},
      {"new protected workspace", dir / "dangling",
       [&](const fs::path& to) { create_protected_workspace(to, PASSPHRASE); }},
      {"migration", dir / "dangling",
       [&](const fs::path& to) { migrate_workspace(plain.directory(), to, PASSPHRASE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = message_of([&] { c.write(c.link); });
    // Restores and new folders meet the link as an existing entry and refuse it as such.
    EXPECT_TRUE(message == linked_message(c.link) ||
                message == "Restore requires a new, nonexistent workspace folder" ||
                message == "Protected workspace creation requires a new folder" ||
                message == "Migration requires a new folder outside the legacy workspace")
        << message;
    // Putting a new file in place by rename would spare the target but replace the link, and this
    // check catches that. Several cases share one link, so it must also survive for the next case.
    EXPECT_TRUE(fs::is_symlink(c.link));
  }
  // Checked once after the loop, since the cases share these targets: a write through a link in
  // any of them would show here.
  EXPECT_EQ(read_bytes(dir / "victim-file"), "kept");
  EXPECT_TRUE(fs::is_empty(dir / "victim-folder"));
  // This name would exist if an operation had created its folder through the dangling link.
  EXPECT_FALSE(fs::exists(dir / "victim-new"));
}

// A member that is a FIFO, a device, a link or larger than any run writes is refused before it is
// read: verification neither hangs nor reads without bound.
TEST(WsDestinations, PackageMembersAreRegularFilesWithinTheLargestRun) {
  TempDir dir;
  const Workspace plain(dir / "w");
  const std::string run_id = plain.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                             {})["compliance_summary"]["run_id"];
  const fs::path good = dir / "package";
  plain.export_run(run_id, good);
  // A baseline: the untouched package verifies, so the refusals below come from the planted
  // member. The assertion is fatal because the cases mean nothing without it.
  ASSERT_EQ(verify_package(good)["integrity"], "VERIFIED");
  const std::string member = "exceptions.json";
  struct Case {
    const char* name;
    // Called with the member's path after the genuine file was removed, so it can create its own
    // entry there. A failed ASSERT in a plant leaves that function and not the test.
    std::function<void(const fs::path&)> plant;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Package member is not a regular file: " + member},
      {"device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "Package member is a symbolic link: " + member},
      {"link to a good copy",
       [&](const fs::path& at) {
         // The bytes are those of the good member, so the kind of entry is the sole reason for
         // refusal. The copy lies outside the package folder and adds no extra member to it.
         fs::copy_file(good / member, dir / "copy.json");
         fs::create_symlink(dir / "copy.json", at);
       },
       "Package member is a symbolic link: " + member},
      {"sparse",
       [](const fs::path& at) {
         // An empty file is stretched to one byte past the limit, the smallest size that must be
         // refused. Stretching writes no data, so on file systems with sparse files the case costs
         // almost no disk space.
         write_bytes(at, "");
         fs::resize_file(at, MAX_REPORT_FILE_BYTES + 1);
       },
       "Package member is larger than 1024 MiB, more than any run writes: " + member +
           "; it was not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder named after the case gives each case a fresh copy, so one planted member cannot
    // affect the next.
    const fs::path folder = dir / c.name;
    fs::copy(good, folder);
    fs::remove(folder / member);
    c.plant(folder / member);
    EXPECT_EQ(message_of([&] { verify_package(folder); }), c.expected);
  }
  fs::remove(dir / "copy.json");
}

TEST(WsDestinations, CustomerDataIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 the system removes no permission bits, so the modes seen below are the ones
  // the code asked for. The umask belongs to the whole process and is put back after the block.
  const mode_t old = ::umask(0);
  {
    TempDir dir;
    const Workspace plain(dir / "w");
    const std::string run_id = plain.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                               {})["compliance_summary"]["run_id"];
    // Two levels are missing here, so the export has to create the parent folder too, and the
    // parent is checked for 0700 along with the package folder.
    plain.export_run(run_id, dir / "exports" / "one");
    const fs::path backup = plain.backup(dir / "b.cvbackup");
    ProtectedWorkspace locked = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
    const fs::path vault = locked.backup(dir / "b.cvvault", &PASSPHRASE);
    for (const fs::path& folder :
         {dir / "w", dir / "w" / "contracts", dir / "w" / "reports", dir / "w" / "reports" / run_id,
          dir / "exports", dir / "exports" / "one", dir / "p"})
      EXPECT_EQ(mode_of(folder), 0700u) << folder;
    for (const fs::path& file :
         {dir / "w" / "ledger.sqlite", dir / "exports" / "one" / "manifest.json", backup, vault,
          dir / "p" / "workspace.sqlcipher"})
      EXPECT_EQ(mode_of(file), 0600u) << file;

    // Folders an older build made readable by everyone become owner-only on opening.
    for (const fs::path& path : {dir / "w", dir / "w" / "contracts", dir / "w" / "reports",
                                 dir / "w" / "reports" / run_id, dir / "p"})
      fs::permissions(path, fs::perms::all);
    // Both databases were just found to be 0600; widening them to 0644 means that the checks after
    // reopening pass only if opening narrows them again.
    fs::permissions(dir / "w" / "ledger.sqlite", fs::perms(0644));
    fs::permissions(dir / "p" / "workspace.sqlcipher", fs::perms(0644));
    // Opening is the one thing done between widening the modes and checking them. The list below
    // goes down to the folder of a single run, so narrowing the top folder alone would not pass.
    const Workspace reopened(dir / "w");
    const ProtectedWorkspace unlocked(dir / "p", &PASSPHRASE);
    for (const fs::path& path : {dir / "w", dir / "w" / "contracts", dir / "w" / "reports",
                                 dir / "w" / "reports" / run_id, dir / "p"})
      EXPECT_EQ(mode_of(path), 0700u) << path;
    EXPECT_EQ(mode_of(dir / "w" / "ledger.sqlite"), 0600u);
    EXPECT_EQ(mode_of(dir / "p" / "workspace.sqlcipher"), 0600u);
  }
  ::umask(old);
}

}  // namespace
}  // namespace corvalen
