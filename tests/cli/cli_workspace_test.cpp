// corvalen-cli workspace subcommands, run as the built executable: results as canonical JSON,
// failures as the message alone, usage errors with status 2, passphrases only from files or stdin.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_run.h"
#include "core/json.h"
#include "storage/protected_workspace.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Adds parsing to CliRun without a constructor, so it stays an aggregate. json() parses out again
// on each call and suits output known to be JSON; a test should check status first.
struct Result : testing::CliRun {
  Json json() const { return load_json(out); }
};

// Runs corvalen-cli with `args`, feeding `input` on standard input.
Result cli(const TempDir& /*dir*/, const std::vector<std::string>& args,
           const std::string& input = "") {
  // Aggregate initialisation: the CliRun returned by run_cli fills the base part of Result.
  return Result{testing::run_cli(args, input)};
}

// Holds far fewer settings than validate_config asks for, yet the tests below expect calculating
// with it to succeed: an incomplete contract still gives a stored run with a run_id.
Json contract(const std::string& id) {
  return Json{{"contract_id", id}, {"reporting_month", "2026-07"}, {"category", "services"}};
}

// Two processes calculating one contract at the same moment share its draft file; each run must
// still hold the configuration its own process was given.
TEST(CliWorkspace, ConcurrentRunsOfOneContractEachKeepTheirOwnConfiguration) {
  TempDir dir;
  // The test's own handle on the folder. The children do the calculating, and this handle reads
  // their snapshots back afterwards.
  const Workspace ws(dir / "w");
  const std::string w = (dir / "w").string();
  // Whether the two processes really collide depends on timing, so one round could pass by luck;
  // repeating makes an overlap more likely.
  for (int round = 0; round < 10; ++round) {
    Json configs[2];
    std::vector<std::vector<std::string>> commands;
    for (int side = 0; side < 2; ++side) {
      configs[side] = contract("C-SHARED");
      // This text is the one difference between the two configurations, so it shows whose facts a
      // snapshot holds. The round number also exposes leftovers: "facts of process 1 in round 3"
      // cannot be confused with the text of round 2.
      configs[side]["applicability_evidence"] =
          "facts of process " + std::to_string(side) + " in round " + std::to_string(round);
      // Each side reads its own input file, so a mix-up cannot come from the input and must have
      // happened inside the shared workspace.
      const std::string file = (dir / ("contract" + std::to_string(side) + ".json")).string();
      write_bytes(file, canonical(configs[side]));
      commands.push_back({"run", "--workspace", w, "--contract", file});
    }
    // The results are read by the same index as the commands, so runs[side] belongs to
    // configs[side].
    const std::vector<testing::CliRun> runs = testing::run_cli_together(commands);
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(runs[side].status, 0) << runs[side].err;
      const std::string run_id = load_json(runs[side].out)["compliance_summary"]["run_id"];
      const Json snapshot = ws.snapshot(run_id);
      // A fatal check, so the test stops at the first mismatch and the message names the round and
      // the process whose configuration was lost.
      ASSERT_TRUE(json_equal(snapshot["config"], configs[side]))
          << "round " << round << " process " << side << ": " << snapshot["config"].dump();
      // The digest is taken over the same canonical bytes that were written to this side's
      // contract file, so the id must belong to this side's file as well as the parsed content.
      EXPECT_EQ(snapshot["config_file_id"], digest(canonical(configs[side])));
    }
  }
}

TEST(CliWorkspace, PlainWorkspaceCommands) {
  TempDir dir;
  const Workspace ws(dir / "w");
  // The run is made in this process through the library, so the commands below must find what
  // another process stored. ws also supplies the expected values for them.
  const std::string run_id = ws.calculate(contract("C-1"), {}, {})["compliance_summary"]["run_id"];
  const std::string w = (dir / "w").string();

  Result history = cli(dir, {"history", "--workspace", w});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(history.out, canonical(ws.history()));
  // A contract without runs gives an empty array and not a failure.
  EXPECT_EQ(cli(dir, {"history", "--workspace", w, "--contract", "C-2"}).json(), Json::array());
  // No command created this draft: the calculate call above left it behind.
  Result drafts = cli(dir, {"drafts", "--workspace", w});
  EXPECT_EQ(drafts.json()[0]["contract_id"], "C-1");

  // Spaces around the reference are accepted here, while the reference of blanks alone further
  // down is refused. The run is the same both times, so the reference is what makes the
  // difference.
  Result submit = cli(dir, {"submit", "--workspace", w, run_id, " REF 1 "});
  EXPECT_EQ(submit.status, 0) << submit.err;
  EXPECT_EQ(submit.out, "{}\n");
  Result again = cli(dir, {"submit", "--workspace", w, run_id, "   "});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Customer submission reference required\n");

  // Backup with the passphrase on standard input, restore with it from a file.
  write_bytes(dir / "pass", "backup passphrase 1\n");
  // The passphrase comes from standard input here and from a file in the good restore below; both
  // texts end in a newline, and the two sources must give the same passphrase.
  Result backup = cli(
      dir,
      {"backup", "--workspace", w, (dir / "b.cvbackup").string(), "--backup-passphrase-file", "-"},
      "backup passphrase 1\n");
  ASSERT_EQ(backup.status, 0) << backup.err;
  // The command prints the path with its folder resolved, so the expected value resolves the
  // folder too. Where the temporary folder is reached through a symbolic link, the unresolved path
  // would not match.
  EXPECT_EQ(backup.json()["path"], (fs::canonical(dir.path()) / "b.cvbackup").string());
  // The target folder r is used again by the good restore below, so this refused attempt must not
  // leave anything there that would block it.
  Result wrong = cli(dir,
                     {"restore", (dir / "b.cvbackup").string(), (dir / "r").string(),
                      "--backup-passphrase-file", "-"},
                     "backup passphrase 2");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Incorrect backup password or damaged encrypted backup\n");
  Result restore = cli(dir, {"restore", (dir / "b.cvbackup").string(), (dir / "r").string(),
                             "--backup-passphrase-file", (dir / "pass").string()});
  ASSERT_EQ(restore.status, 0) << restore.err;
  // Opens the folder by the path the command printed, which checks that the path is usable and
  // that the history survived the round trip, including the submission made above.
  EXPECT_EQ(Workspace(restore.json()["path"].get<std::string>()).history(), ws.history());

  // A mistyped folder must fail without being created; otherwise an empty workspace would appear
  // and hide the mistake.
  EXPECT_EQ(cli(dir, {"history", "--workspace", (dir / "none").string()}).status, 1);
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(CliWorkspace, ProtectedWorkspaceCommands) {
  TempDir dir;
  // Stays the reference for the whole test: the histories after migration and after backup and
  // restore are both compared with this one.
  const Workspace plain(dir / "w");
  plain.calculate(contract("C-1"), {}, {});
  write_bytes(dir / "pass", "protected passphrase\n");
  const std::string pass = (dir / "pass").string();

  Result migrated = cli(dir, {"migrate", "--workspace", (dir / "w").string(), (dir / "p").string(),
                              "--passphrase-file", pass});
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  // The later commands use the path printed by migrate instead of building it again, so a wrong
  // path in the output would make them fail.
  const std::string p = migrated.json()["path"];
  Result history = cli(dir, {"history", "--workspace", p, "--passphrase-file", pass});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_TRUE(json_equal(history.json(), plain.history()));
  // The same command as above without the passphrase, so the missing option is the sole cause of
  // the refusal.
  Result locked = cli(dir, {"history", "--workspace", p});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "Unlock the protected workspace first\n");
  // The message differs from the one for a missing passphrase, so a user can tell a locked
  // workspace from a wrong key.
  Result wrong =
      cli(dir, {"drafts", "--workspace", p, "--passphrase-file", "-"}, "not the passphrase");
  EXPECT_EQ(wrong.err, "Incorrect archive passphrase or damaged encrypted archive\n");

  write_bytes(dir / "backup-pass", "vault passphrase");
  // Two separate passphrases are in play: pass unlocks the workspace being read, and backup-pass
  // protects the backup file written from it.
  Result backup =
      cli(dir, {"backup", "--workspace", p, "--passphrase-file", pass, (dir / "b.cvvault").string(),
                "--backup-passphrase-file", (dir / "backup-pass").string()});
  ASSERT_EQ(backup.status, 0) << backup.err;
  // The backup passphrase opens the file, and a third one, read from standard input, becomes the
  // passphrase of the restored workspace. Just one of the two options is given as "-", since both
  // would otherwise need the same input.
  Result restore = cli(
      dir,
      {"restore", "--protected", (dir / "b.cvvault").string(), (dir / "r").string(),
       "--backup-passphrase-file", (dir / "backup-pass").string(), "--new-passphrase-file", "-"},
      "renewed passphrase!");
  ASSERT_EQ(restore.status, 0) << restore.err;
  // Opening with the renewed passphrase shows that the restored workspace took the new one and did
  // not keep that of the source workspace or of the backup.
  EXPECT_EQ(ProtectedWorkspace(dir / "r", Secret("renewed passphrase!")).history(),
            plain.history());

  Result created =
      cli(dir, {"create-protected", (dir / "new").string(), "--passphrase-file", pass});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "workspace.sqlcipher"));
  // The folder now exists from the call before, and creation must refuse it instead of reusing or
  // overwriting it.
  Result exists = cli(dir, {"create-protected", (dir / "new").string(), "--passphrase-file", pass});
  EXPECT_EQ(exists.err, "Protected workspace creation requires a new folder\n");
}

TEST(CliWorkspace, WorkspaceFormsOfRunReplayPackageSnapshot) {
  TempDir dir;
  write_bytes(dir / "contract.json", canonical(contract("C-1")));
  write_bytes(dir / "payroll.csv", "employee_id,work_date,hours\nE-1,2026-07-01,8\n");
  write_bytes(dir / "pass", "protected passphrase\n");
  const std::string pass = (dir / "pass").string();
  // The protected workspace has to be made beforehand, because run on a missing folder makes a
  // plain one. The plain folder w is left out on purpose and comes into being with the first run
  // below.
  ASSERT_EQ(cli(dir, {"create-protected", (dir / "p").string(), "--passphrase-file", pass}).status,
            0);
  for (const std::string& w : {(dir / "w").string(), (dir / "p").string()}) {
    SCOPED_TRACE(w);
    const bool is_protected = w == (dir / "p").string();
    // Stays empty for the plain workspace, so the same steps serve both forms and differ in the
    // appended passphrase option alone.
    std::vector<std::string> unlock;
    if (is_protected) unlock = {"--passphrase-file", pass};
    // Takes args by value because it extends the list; unlock is captured by reference and must
    // stay alive while with is in use.
    const auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), unlock.begin(), unlock.end());
      return cli(dir, args);
    };
    Result run = with({"run", "--workspace", w, "--contract", (dir / "contract.json").string(),
                       "--payroll", (dir / "payroll.csv").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string run_id = run.json()["compliance_summary"]["run_id"];
    // Exactly one draft, since each workspace has seen a single run of a single contract.
    EXPECT_EQ(with({"drafts", "--workspace", w}).json().size(), 1u);
    Result replayed = with({"replay", "--workspace", w, run_id});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, run.out);
    // A folder for each form, so the second pass does not meet the files exported by the first.
    const fs::path out = dir / (is_protected ? "out-p" : "out-w");
    Result package = with({"package", "--workspace", w, run_id, "--output", out.string()});
    ASSERT_EQ(package.status, 0) << package.err;
    EXPECT_EQ(package.out, run.out);
    EXPECT_TRUE(fs::is_regular_file(out / "manifest.json"));
    Result snapshot = with({"snapshot", "--workspace", w, run_id});
    ASSERT_EQ(snapshot.status, 0) << snapshot.err;
    EXPECT_EQ(snapshot.json()["run_id"], run_id);
  }
  // The protected workspace holds only its database; its exports stay outside it.
  EXPECT_EQ(fs::directory_iterator(dir / "p")->path().filename(), "workspace.sqlcipher");
  Result inside = cli(dir, {"replay", "--workspace", (dir / "p").string(), "--passphrase-file",
                            pass, std::string(64, '0'), "--output", (dir / "p" / "x").string()});
  EXPECT_EQ(inside.status, 1);
  // The passphrase is right and no output folder is named, so the message comes from looking up
  // the run id.
  Result unknown = cli(dir, {"package", "--workspace", (dir / "p").string(), "--passphrase-file",
                             pass, std::string(64, '0')});
  EXPECT_EQ(unknown.err, "Unknown archived run\n");
}

TEST(CliWorkspace, UsageErrorsExitWithTwo) {
  TempDir dir;
  // The last two cases leave out the submission reference and the --workspace option. A status of
  // 2 for them shows that the arguments are checked before any work starts.
  const std::vector<std::vector<std::string>> cases = {
      {"backup", "--workspace", (dir / "w").string(),
       (dir / "b").string()},                      // no backup passphrase
      {"create-protected", (dir / "p").string()},  // no passphrase file
      {"submit", "--workspace", (dir / "w").string(), "only-run-id"},
      {"migrate", (dir / "p").string(), "--passphrase-file", "-"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(cli(dir, args).status, 2);
  }
  // The folders named in the cases must still be missing: a usage error may not create a
  // workspace, even for create-protected.
  EXPECT_FALSE(fs::exists(dir / "p"));
  EXPECT_FALSE(fs::exists(dir / "w"));
}

// Every --workspace subcommand opens its folder by the same rule: a missing folder is refused and
// left missing (only run makes one), a plain folder works, a protected one works with its
// passphrase and is refused without it, and a refusal creates nothing.
TEST(CliWorkspace, EveryWorkspaceSubcommandOpensFoldersAlike) {
  TempDir dir;
  write_bytes(dir / "pass", "protected passphrase\n");
  write_bytes(dir / "backup-pass", "backup passphrase 1");
  write_bytes(dir / "contract.json", canonical(contract("C-1")));
  write_bytes(dir / "report.json", "{\"month\": \"2026-07\"}");
  write_bytes(dir / "staffing.json", "{}");
  const std::string pass = (dir / "pass").string();
  // Both workspaces get a stored run of their own, because replay, package, snapshot and submit
  // need an id that exists in the folder they open.
  const Workspace plain(dir / "w");
  const std::string plain_run =
      plain.calculate(contract("C-1"), {}, {})["compliance_summary"]["run_id"];
  // This passphrase has no newline, while the pass file ends in one. The commands below unlock the
  // vault from that file, so the line end must not count as part of the passphrase.
  const ProtectedWorkspace vault =
      ProtectedWorkspace::create(dir / "p", Secret("protected passphrase"));
  const std::string vault_run =
      vault.calculate(contract("C-1"), {}, {})["compliance_summary"]["run_id"];

  // Names of everything below the test folder, to show that a refusal made nothing.
  const auto names = [&] {
    std::vector<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      all.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    // Directory iteration has no fixed order, so without sorting two listings of the same tree
    // could compare unequal. Just names are compared, so a changed file under an old name does not
    // show.
    std::sort(all.begin(), all.end());
    return all;
  };
  using Args = std::function<std::vector<std::string>(
      const std::string& folder, const std::string& run_id, const std::string& tag)>;
  // Each entry builds a full command line from a folder, a run id and a tag. Parameters a command
  // has no use for are left unnamed. The captured references and the pass string must outlive the
  // loop that calls these functions.
  const std::vector<std::pair<std::string, Args>> commands = {
      {"history",
       [](auto& f, auto&, auto&) {
         return std::vector<std::string>{"history", "--workspace", f};
       }},
      {"drafts",
       [](auto& f, auto&, auto&) {
         return std::vector<std::string>{"drafts", "--workspace", f};
       }},
      {"submit",
       [](auto& f, auto& r, auto&) {
         return std::vector<std::string>{"submit", "--workspace", f, r, "REF"};
       }},
      {"backup",
       [&](auto& f, auto&, auto& t) {
         // The tag goes into the target name, so the calls for the missing, plain, vault and
         // locked cases name different files, such as b-plain-backup and b-vault-backup, and a
         // file left by one cannot make another fail.
         return std::vector<std::string>{"backup",
                                         "--workspace",
                                         f,
                                         (dir / ("b-" + t)).string(),
                                         "--backup-passphrase-file",
                                         (dir / "backup-pass").string()};
       }},
      {"run",
       [&](auto& f, auto&, auto&) {
         return std::vector<std::string>{"run", "--workspace", f, "--contract",
                                         (dir / "contract.json").string()};
       }},
      {"replay",
       [](auto& f, auto& r, auto&) {
         return std::vector<std::string>{"replay", "--workspace", f, r};
       }},
      {"package",
       [](auto& f, auto& r, auto&) {
         return std::vector<std::string>{"package", "--workspace", f, r};
       }},
      {"snapshot",
       [](auto& f, auto& r, auto&) {
         return std::vector<std::string>{"snapshot", "--workspace", f, r};
       }},
      {"migrate",
       [&](auto& f, auto&, auto& t) {
         // The passphrase here is for the new protected copy, not for opening the source. As it is
         // already part of the command, the loop below does not append the option again for
         // migrate.
         return std::vector<std::string>{
             "migrate", "--workspace", f, (dir / ("m-" + t)).string(), "--passphrase-file", pass};
       }},
      {"occ draft",
       [&](auto& f, auto&, auto&) {
         return std::vector<std::string>{"occ", "draft", "--workspace", f,
                                         (dir / "report.json").string()};
       }},
      {"occ save-draft",
       [&](auto& f, auto&, auto&) {
         return std::vector<std::string>{"occ",
                                         "save-draft",
                                         "--workspace",
                                         f,
                                         (dir / "report.json").string(),
                                         (dir / "staffing.json").string()};
       }},
  };
  // Kept without the newline that ends the printed message; the comparisons add it.
  const std::string protected_refusal =
      "This is a protected workspace; unlock it instead of opening it as plaintext";
  for (const auto& [name, args_of] : commands) {
    SCOPED_TRACE(name);
    const bool is_run = name == "run", is_migrate = name == "migrate";
    // Takes the part after the first space, so that it can go into a file name. For "occ
    // save-draft" find gives 3 and the tag is "save-draft". For "history" find gives npos, adding
    // 1 wraps to 0, and the whole name is used.
    const std::string tag = name.substr(name.find(' ') + 1);
    // A folder name with a typo: refused and left missing; run makes a plain workspace there.
    const fs::path typo = dir / ("typo-ws-" + tag);
    // Taken before the command runs and after typo was merely composed as a path, so the listing
    // does not contain that folder.
    std::vector<std::string> before = names();
    Result missing = cli(dir, args_of(typo.string(), plain_run, "missing-" + tag));
    if (is_run) {
      EXPECT_EQ(missing.status, 0) << missing.err;
      EXPECT_TRUE(fs::is_regular_file(typo / "ledger.sqlite"));
    } else {
      EXPECT_EQ(missing.status, 1);
      EXPECT_EQ(missing.err, "Workspace folder does not exist: " + typo.string() + "\n");
      EXPECT_EQ(missing.out, "");
      EXPECT_EQ(names(), before);
    }

    // The same plain folder serves all commands in turn, so later ones meet what submit, run and
    // the others have already stored there.
    Result opened = cli(dir, args_of((dir / "w").string(), plain_run, "plain-" + tag));
    EXPECT_EQ(opened.status, 0) << opened.err;

    std::vector<std::string> unlocked = args_of((dir / "p").string(), vault_run, "vault-" + tag);
    if (!is_migrate) unlocked.insert(unlocked.end(), {"--passphrase-file", pass});
    Result vault_opened = cli(dir, unlocked);
    // migrate reads a plain source, so even with a passphrase on its command line it must refuse a
    // folder that is already protected.
    if (is_migrate) {
      EXPECT_EQ(vault_opened.status, 1);
      EXPECT_EQ(vault_opened.err, protected_refusal + "\n");
    } else {
      EXPECT_EQ(vault_opened.status, 0) << vault_opened.err;
    }

    // Listed afresh, because the calls above were allowed to make files, for instance the plain
    // migration and the vault backup.
    before = names();
    Result locked = cli(dir, args_of((dir / "p").string(), vault_run, "locked-" + tag));
    EXPECT_EQ(locked.status, 1);
    // The parentheses are needed because + binds tighter than the conditional operator. For
    // migrate this call repeats the vault call apart from the tag, so the same refusal is
    // expected; the others lack the passphrase and must ask to unlock.
    EXPECT_EQ(locked.err,
              (is_migrate ? protected_refusal : "Unlock the protected workspace first") + "\n");
    EXPECT_EQ(names(), before);
  }
  EXPECT_EQ(fs::directory_iterator(dir / "p")->path().filename(), "workspace.sqlcipher");
}

}  // namespace
}  // namespace corvalen
