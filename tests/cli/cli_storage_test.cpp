// corvalen-cli run, replay, package, snapshot, verify and fingerprint, run as the built program.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/json.h"
#include "storage/archive_fixtures.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using StorageRun = testing::CliRun;

// Uses the defaults of run_cli, so no address-space limit is set, and an omitted input means the
// child reads an empty standard input.
StorageRun run_storage_cli(const std::vector<std::string>& args, const std::string& input = "") {
  return testing::run_cli(args, input);
}

// dir is declared first because members are initialised in declaration order and the path
// initialisers below use it. The constructor writes the three input files but no database, so db
// names a file that does not exist until a command makes it.
struct Files {
  TempDir dir;
  std::string db = (dir / "ledger.sqlite").string();
  std::string contract = (dir / "contract.json").string();
  std::string payroll = (dir / "payroll.csv").string();
  std::string subcontractors = (dir / "ap.csv").string();
  Files() {
    testing::write_bytes(contract, canonical(testing::archive_contract()));
    testing::write_bytes(payroll, testing::archive_payroll_csv());
    testing::write_bytes(subcontractors, testing::archive_subcontractors_csv());
  }
};

TEST(CliStorage, FingerprintNamesTheBuild) {
  const StorageRun run = run_storage_cli({"fingerprint"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json result = load_json(run.out);
  EXPECT_EQ(result.size(), 2u);
  EXPECT_EQ(result["version"], "0.7.1");
  const std::string fingerprint = result["engine_fingerprint"];
  EXPECT_EQ(fingerprint.size(), 64u);
  // find_first_not_of gives npos when no character lies outside the set, so together with the
  // length check this means 64 lowercase hex digits; an uppercase digit would fail.
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Serialising the parsed object again and comparing bytes also fixes key order and spacing,
  // which the field checks above cannot see.
  EXPECT_EQ(run.out, canonical(result));
}

TEST(CliStorage, RunThenReplayPackageSnapshotAndVerify) {
  Files f;
  const std::string output = (f.dir / "out").string();
  const StorageRun run =
      run_storage_cli({"run", "--db", f.db, "--contract", f.contract, "--payroll", f.payroll,
                       "--subcontractors", f.subcontractors, "--output", output});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json package = load_json(run.out, true);
  // The id comes from the printed package and is the key for the later commands, so they all work
  // on the run just stored.
  const std::string run_id = package["compliance_summary"]["run_id"];

  const StorageRun replayed = run_storage_cli({"replay", "--db", f.db, run_id});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  // Compared as bytes, not as parsed JSON: a replay must print exactly what the original run
  // printed.
  EXPECT_EQ(replayed.out, run.out);

  // A second folder, written by package rather than by run, so that the verify loop below covers
  // both ways of exporting.
  const std::string exported = (f.dir / "exported").string();
  const StorageRun stored =
      run_storage_cli({"package", "--db", f.db, run_id, "--output", exported});
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, run.out);

  const StorageRun snapshot = run_storage_cli({"snapshot", "--db", f.db, run_id});
  ASSERT_EQ(snapshot.status, 0) << snapshot.err;
  EXPECT_EQ(load_json(snapshot.out, true)["run_id"], run_id);

  for (const std::string& folder : {output, exported}) {
    const StorageRun verified = run_storage_cli({"verify", folder});
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(load_json(verified.out)["integrity"], "VERIFIED");
    EXPECT_EQ(load_json(verified.out)["run_id"], run_id);
  }
}

TEST(CliStorage, EncryptedArchiveWithPassphraseOnStandardInput) {
  Files f;
  const std::string db = (f.dir / "vault.sqlcipher").string();
  const std::string passphrase = "correct horse battery\n";
  const StorageRun run =
      run_storage_cli({"run", "--db", db, "--passphrase-file", "-", "--contract", f.contract,
                       "--payroll", f.payroll, "--subcontractors", f.subcontractors},
                      passphrase);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string run_id = load_json(run.out, true)["compliance_summary"]["run_id"];
  // The run id is a real one from this database, so the refusal can only come from the passphrase
  // and not from an unknown run.
  const StorageRun wrong = run_storage_cli({"replay", "--db", db, "--passphrase-file", "-", run_id},
                                           "another passphrase");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Incorrect archive passphrase or damaged encrypted archive\n");
  const std::string bytes = testing::read_bytes(db);
  // The length 16 is given because the literal holds a NUL after its 15 visible characters.
  // Without it the string would end at the NUL, and a 15-character text would differ from the 16
  // bytes read even for a plain SQLite file.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
}

TEST(CliStorage, FailuresAndUsageErrors) {
  Files f;
  const StorageRun unknown = run_storage_cli({"replay", "--db", f.db, std::string(64, '0')});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Unknown archived run\n");
  EXPECT_EQ(unknown.out, "");

  const StorageRun missing = run_storage_cli({"verify", (f.dir / "none").string()});
  EXPECT_EQ(missing.status, 1);
  // Searches for the system's text instead of comparing the whole message, which leaves the rest
  // of its wording free.
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;

  // In order: no store named, two stores named at once, no run id, a run id without a store, and
  // no folder. Such mistakes exit with 2, while the failures above, where the arguments were well
  // formed, exit with 1.
  const std::vector<std::vector<std::string>> usage = {
      {"run", "--contract", f.contract},
      {"run", "--db", f.db, "--workspace", f.dir.path().string(), "--contract", f.contract},
      {"replay", "--db", f.db},
      {"snapshot", std::string(64, '0')},
      {"verify"},
  };
  for (const auto& args : usage) {
    const StorageRun run = run_storage_cli(args);
    EXPECT_EQ(run.status, 2) << args[0] << " " << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace corvalen
