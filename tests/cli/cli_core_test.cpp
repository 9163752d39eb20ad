// corvalen-cli calculate, validate and canonical, run as the built program.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using CoreRun = testing::CliRun;

// Runs calculate, canonical and validate as child processes and checks exit status, standard
// output and standard error together. Status 0 comes with a result, 1 with a single message about
// refused input, and 2 with a usage error. For validate, a contract that cannot be read or parsed
// is itself a result: it still exits 0 and reports the problem as a record on standard output.
// Tests that need input files write them into a temporary folder, and may rewrite one between runs
// because each run has ended by the time the helper returns.
CoreRun run_core_cli(const std::vector<std::string>& args) { return testing::run_cli(args); }

TEST(CliCore, CalculatePrintsTheResultAsCanonicalJson) {
  const CoreRun run =
      run_core_cli({"calculate", "services", "$100,000.00", "0", "18420.00", "5.00"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json result = load_json(run.out);
  // Parsing the output and writing it again must give the same bytes, which pins key order,
  // spacing and the final newline as well as the values.
  EXPECT_EQ(canonical(result), run.out);
  EXPECT_EQ(result["observed_status"], "COMPLIANT");
  // 18,420 of 100,000 is 18.42 percent, given as a string with six decimals so that no binary
  // fraction is involved.
  EXPECT_EQ(result["percentage"], "18.420000");
  // 31,580 is 50,000 less 18,420: half of the contract amount less what is already counted.
  EXPECT_EQ(result["remaining_capacity"], "31580.0000");
}

TEST(CliCore, FailuresPrintOnlyTheMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each calculate case spoils one argument, so its message can be tied to it: an unknown
  // category, three decimals in 5.001, an exponent in 1e3, and a materials exclusion of 10 for
  // services.
  const std::vector<Case> cases{
      {{"calculate", "construction", "100", "0", "0", "5"}, "Unsupported contract category"},
      {{"calculate", "services", "100", "0", "0", "5.001"},
       "At most 2 decimal places and value below 10^15 required"},
      {{"calculate", "services", "1e3", "0", "0", "5"},
       "Expected nonnegative US decimal/currency syntax"},
      {{"calculate", "services", "100", "10", "0", "5"},
       "Services materials exclusion is not supported by this rule"},
      {{"canonical", "/nonexistent/corvalen.json"}, "Cannot read file: /nonexistent/corvalen.json"},
  };
  for (const auto& c : cases) {
    const CoreRun run = run_core_cli(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    // Nothing may reach standard output on failure, or a script reading it could take a fragment
    // for a result.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n");
  }
}

TEST(CliCore, UsageErrorsExitTwo) {
  // The cases cover too few arguments, a missing file name and an unknown flag. The test never
  // creates a.json, so status 2 instead of 1 shows that the flag is refused before the file is
  // read.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"calculate", "services", "1", "0"},
                                             {"canonical"},
                                             {"validate"},
                                             {"canonical", "a.json", "--no-such-flag"}}) {
    const CoreRun run = run_core_cli(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(CliCore, CanonicalLoadsStrictly) {
  testing::TempDir dir;
  const auto file = dir / "doc.json";
  // One document combines a UTF-8 byte order mark, keys out of order, a fraction and an escaped
  // letter. The first run complains of the fraction, so the mark alone is no obstacle.
  testing::write_bytes(file, "\xEF\xBB\xBF{\"b\": [1.5, \"\\u00e9\"], \"a\": {}}");
  CoreRun run = run_core_cli({"canonical", file.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Use quoted decimal strings for fractional JSON amounts to preserve exact precision\n");
  run = run_core_cli({"canonical", file.string(), "--allow-fractional"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The mark is gone, the keys are sorted, the escape has become the two UTF-8 bytes C3 A9, and
  // the empty object stays on one line.
  EXPECT_EQ(run.out, "{\n  \"a\": {},\n  \"b\": [\n    1.5,\n    \"\xC3\xA9\"\n  ]\n}\n");

  testing::write_bytes(file, "{\"a\": 1,\n \"a\": 2}");
  run = run_core_cli({"canonical", file.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Duplicate JSON key: a\n");
  testing::write_bytes(file, "{\"a\": 1,\n ]");
  run = run_core_cli({"canonical", file.string()});
  EXPECT_EQ(run.err,
            "Expecting property name enclosed in double quotes: line 2 column 2 (char 10)\n");
}

TEST(CliCore, ValidatePrintsTheConfigurationRecords) {
  testing::TempDir dir;
  const auto file = dir / "contract.json";
  testing::write_bytes(file, "[]");
  CoreRun run = run_core_cli({"validate", file.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  Json records = load_json(run.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["message"], "Contract must be a JSON object");

  testing::write_bytes(file, "{\"notes\": \"x\"}");
  run = run_core_cli({"validate", file.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  records = load_json(run.out);
  // Further records may follow, so only the first is pinned; the check also keeps records[0] from
  // being read on an empty array.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["message"], "Unsupported contract setting: notes");
  EXPECT_EQ(records[0]["state"], "REVIEW REQUIRED");

  // Bytes that are no JSON, and a file that cannot be read, give the single loader record.
  struct Case {
    std::string path;
    std::string message;
  };
  testing::write_bytes(dir / "bad.json", "{\"warning_margin_percentage_points\": 5.0}");
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a longer sequence, which the closing quote
  // breaks off. Seven bytes come before it, hence position 7.
  testing::write_bytes(dir / "latin1.json", "{\"a\": \"\xE9\"}");
  const std::vector<Case> cases{
      {(dir / "bad.json").string(),
       "Use quoted decimal strings for fractional JSON amounts to preserve exact precision"},
      {(dir / "latin1.json").string(), "Invalid UTF-8: byte 0xe9 at position 7"},
      {(dir / "missing.json").string(), "Cannot read file: " + (dir / "missing.json").string()},
  };
  for (const auto& c : cases) {
    run = run_core_cli({"validate", c.path});
    ASSERT_EQ(run.status, 0) << run.err;
    records = load_json(run.out);
    ASSERT_EQ(records.size(), 1u) << c.path;
    EXPECT_EQ(records[0]["code"], "CONFIGURATION");
    EXPECT_EQ(records[0]["state"], "MISSING INPUT");
    EXPECT_EQ(records[0]["message"], c.message);
    EXPECT_TRUE(records[0]["field"].is_null());
    EXPECT_TRUE(records[0]["source"].is_null());
  }
}

}  // namespace
}  // namespace corvalen
