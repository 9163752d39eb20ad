// Every JSON input is read with the limit of its kind: a device or a FIFO is refused unread, and a
// file above the limit is refused from its size, within a small address space.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::run_cli;

constexpr std::size_t SMALL_ADDRESS_SPACE = std::size_t{768} << 20;

TEST(CliDocuments, EveryJsonInputIsBoundedAndRegular) {
  testing::TempDir dir;
  const fs::path sparse = dir / "sparse.json";
  testing::write_bytes(sparse, "");
  fs::resize_file(sparse, std::uintmax_t{2} << 30);  // takes no room on disk
  testing::write_bytes(dir / "staffing.json", "{}");
  testing::write_bytes(dir / "source.csv", "a\n1\n");
  const std::string staffing = (dir / "staffing.json").string();
  struct Command {
    const char* kind;               // the document's name in the message
    const char* limit;              // its limit in the message
    std::vector<std::string> args;  // "@" stands for the document
  };
  const std::string db = (dir / "ledger.sqlite").string();
  const std::string out = (dir / "out").string();
  const std::vector<Command> commands = {
      {"The JSON file", "1024 MiB", {"canonical", "@"}},
      {"The contract file", "16 MiB", {"run", "--db", db, "--contract", "@"}},
      {"The contract file",
       "16 MiB",
       {"run", "--workspace", (dir / "w").string(), "--contract", "@"}},
      {"The contract file",
       "16 MiB",
       {"import", "--kind", "payroll", "--contract", "@", (dir / "source.csv").string()}},
      {"The profile file",
       "16 MiB",
       {"import", "--kind", "payroll", "--profile", "@", (dir / "source.csv").string()}},
      {"The snapshot file", "1024 MiB", {"evaluate", "@"}},
      {"The monthly report file", "1024 MiB", {"occ", "prepare", "@", staffing}},
      {"The monthly report file", "1024 MiB", {"occ", "render", "@", staffing, out + ".docx"}},
      {"The monthly report file", "1024 MiB", {"occ", "export", "--report", "@", staffing, out}},
  };
  for (const Command& command : commands) {
    for (const std::string& document : {sparse.string(), std::string("/dev/zero")}) {
      std::vector<std::string> args = command.args;
      for (std::string& arg : args)
        if (arg == "@") arg = document;
      SCOPED_TRACE(args[0] + " " + args[1] + " " + document);
      const CliRun run = run_cli(args, "", testing::ADDRESS_SANITIZER ? 0 : SMALL_ADDRESS_SPACE);
      const std::string expected =
          document == "/dev/zero"
              ? std::string(command.kind) + " is not a regular file: /dev/zero; it was not read\n"
              : std::string(command.kind) + " is larger than " + command.limit +
                    ", the most Corvalen reads: " + document + "; it was not read\n";
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, expected);
    }
  }
  // validate reports an unreadable contract as its one configuration record.
  const CliRun run =
      run_cli({"validate", "/dev/zero"}, "", testing::ADDRESS_SANITIZER ? 0 : SMALL_ADDRESS_SPACE);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("The contract file is not a regular file: /dev/zero; it was not read"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(dir / "out"));
  // Staffing files too.
  testing::write_bytes(dir / "report.json", "{}");
  const CliRun staffing_run =
      run_cli({"occ", "prepare", (dir / "report.json").string(), "/dev/zero"});
  EXPECT_EQ(staffing_run.status, 1);
  EXPECT_EQ(staffing_run.err,
            "The staffing file is not a regular file: /dev/zero; it was not read\n");
}

}  // namespace
}  // namespace corvalen
