// corvalen-cli as a person at a terminal meets it: --version, --summary on run,
// replay and package, and the progress line of a long run, shown on a terminal
// and never in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/json.h"
#include "storage/archive_fixtures.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::run_cli;
using testing::TempDir;

TEST(CliPeople, VersionPrintsTheProgramVersion) {
  const auto run = run_cli({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Corvalen 0.7.1\n");
  EXPECT_EQ(run.err, "");
}

TEST(CliPeople, SummaryIsThePackagesComplianceSummary) {
  TempDir dir;
  const std::string db = (dir / "ledger.sqlite").string();
  const std::string contract = (dir / "contract.json").string();
  const std::string payroll = (dir / "payroll.csv").string();
  const std::string payments = (dir / "payments.csv").string();
  testing::write_bytes(contract, canonical(testing::archive_contract()));
  testing::write_bytes(payroll, testing::archive_payroll_csv());
  testing::write_bytes(payments, testing::archive_subcontractors_csv());

  const auto full = run_cli({"run", "--db", db, "--contract", contract, "--payroll", payroll,
                             "--subcontractors", payments});
  ASSERT_EQ(full.status, 0) << full.err;
  const Json package = load_json(full.out, true);
  const Json &summary = package["compliance_summary"];
  const std::string run_id = summary["run_id"];

  const auto summarised = run_cli({"run", "--db", db, "--contract", contract, "--payroll", payroll,
                                   "--subcontractors", payments, "--summary"});
  ASSERT_EQ(summarised.status, 0) << summarised.err;
  EXPECT_EQ(summarised.out, canonical(summary));

  const std::string workspace = (dir / "workspace").string();
  const auto in_workspace =
      run_cli({"run", "--workspace", workspace, "--contract", contract, "--payroll", payroll,
               "--subcontractors", payments, "--summary"});
  ASSERT_EQ(in_workspace.status, 0) << in_workspace.err;
  const Json workspace_summary = load_json(in_workspace.out, true);
  EXPECT_TRUE(workspace_summary.contains("run_id"));
  EXPECT_EQ(workspace_summary["status"], summary["status"]);

  for (const char *subcommand : {"replay", "package"}) {
    SCOPED_TRACE(subcommand);
    const auto run = run_cli({subcommand, "--db", db, run_id, "--summary"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, canonical(summary));
    const auto in_folder = run_cli({subcommand, "--workspace", workspace,
                                    workspace_summary["run_id"].get<std::string>(), "--summary"});
    ASSERT_EQ(in_folder.status, 0) << in_folder.err;
    EXPECT_EQ(in_folder.out, canonical(workspace_summary));
  }
}

TEST(CliPeople, HistoryListsTheRunsOfAnArchiveDatabase) {
  TempDir dir;
  const std::string db = (dir / "ledger.sqlite").string();
  const std::string contract = (dir / "contract.json").string();
  const std::string payroll = (dir / "payroll.csv").string();
  testing::write_bytes(contract, canonical(testing::archive_contract()));
  testing::write_bytes(payroll, testing::archive_payroll_csv());
  const auto made =
      run_cli({"run", "--db", db, "--contract", contract, "--payroll", payroll, "--summary"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Json summary = load_json(made.out, true);

  const auto listed = run_cli({"history", "--db", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Json history = load_json(listed.out, true);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["run_id"], summary["run_id"]);
  EXPECT_EQ(history[0]["contract_id"], "W912-TEST-01");
  EXPECT_EQ(history[0]["status"], summary["status"]);
  const auto other = run_cli({"history", "--db", db, "--contract", "W912-OTHER"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "[]\n");

  // A missing database is refused, not created empty; the target must be one of the two.
  const std::string missing = (dir / "missing.sqlite").string();
  const auto refused = run_cli({"history", "--db", missing});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Archive database does not exist: " + missing + "\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(run_cli({"history"}).status, 2);
  EXPECT_EQ(run_cli({"history", "--db", db, "--workspace", dir.path().string()}).status, 2);
}

// A payroll export long enough that reading and calculating it takes about a
// second.
struct LongRun {
  TempDir dir;
  std::string db = (dir / "ledger.sqlite").string();
  std::string contract = (dir / "contract.json").string();
  std::string payroll = (dir / "payroll.csv").string();

  LongRun() {
    testing::write_bytes(contract, canonical(testing::archive_contract()));
    std::string csv = "Record,Contract,Date,Employee,Hours,Cost\n";
    csv.reserve(6'000'000);
    for (int i = 1; i < 100000; ++i) {
      csv += "P-" + std::to_string(i) + ",W912-TEST-01,2026-08-03,1001,1,10.00\n";
    }
    testing::write_bytes(payroll, csv);
  }
  std::vector<std::string> args() const {
    return {"run", "--db", db, "--contract", contract, "--payroll", payroll, "--summary"};
  }
};

// Runs corvalen-cli with standard error on a terminal (standard output into a
// file); returns the exit status and what reached the terminal.
std::pair<int, std::string> run_on_terminal(const std::vector<std::string> &args,
                                            const std::string &out_path) {
  std::vector<std::string> argv_text{CORVALEN_CLI};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int terminal = -1;
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 24;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) _exit(127);
    ::execv(CORVALEN_CLI, argv.data());
    _exit(127);
  }
  if (pid < 0) return {-1, ""};
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen};
}

TEST(CliPeople, ProgressLineOnlyOnATerminal) {
  LongRun run;
  // Standard error is a file: exactly what a script saw before, nothing else.
  const auto to_file = run_cli(run.args());
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.err, "");
  const Json summary = load_json(to_file.out, true);

  // On a terminal the line shows the phase and rows read, and is erased at the
  // end; standard output is unchanged. The run takes about a second, so the
  // line may never have been due.
  const std::string out_path = (run.dir / "out.json").string();
  const auto [status, seen] = run_on_terminal(run.args(), out_path);
  ASSERT_EQ(status, 0) << seen;
  EXPECT_EQ(load_json(testing::read_bytes(out_path), true)["status"], summary["status"]);
  if (!seen.empty()) {
    EXPECT_NE(seen.find(" rows read"), std::string::npos) << seen;
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << seen;
    EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace corvalen
