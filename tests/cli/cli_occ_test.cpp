// corvalen-cli occ subcommands, run as the built program.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/json.h"
#include "occ/occ_fixtures.h"
#include "occ/occ_prepare.h"
#include "occ/occ_render.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using OccRun = testing::CliRun;

// Runs corvalen-cli occ with `args`.
OccRun run_occ(std::vector<std::string> args) {
  // The group word goes in front, so callers write only what follows it. The vector is taken by
  // value, so the insertion changes a copy.
  args.insert(args.begin(), "occ");
  return testing::run_cli(args);
}

// GoogleTest builds a new fixture object for each test, so a test may overwrite staffing.json or
// add folders without disturbing the next one.
class CliOcc : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_bytes(report(), canonical(occ_testing::monthly_report()));
    testing::write_bytes(staffing(), occ_testing::staffing().dump(2));
  }
  // Only builds a name and creates nothing, so path("review") can be handed to a command that
  // needs a folder not yet there.
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string report() const { return path("report.json"); }
  std::string staffing() const { return path("staffing.json"); }

  testing::TempDir dir_;
};

TEST_F(CliOcc, PreparePrintsThePreparation) {
  const OccRun run = run_occ({"prepare", report(), staffing()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected text is computed in this process from the same fixtures, which ties the command
  // to the library's result and to the canonical form.
  EXPECT_EQ(run.out,
            canonical(occ::prepare(occ_testing::monthly_report(), occ_testing::staffing())));

  // Only the staffing file is replaced; the report stays good, so the refusal must come from the
  // unquoted 1.5.
  testing::write_bytes(staffing(), "{\"x\": 1.5}");
  const OccRun refused = run_occ({"prepare", report(), staffing()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Use quoted decimal strings for fractional JSON amounts to preserve exact precision\n");
}

TEST_F(CliOcc, RenderWritesTheDraftAndRefusesAnotherTemplate) {
  const OccRun run = run_occ({"render", report(), staffing(), path("draft.docx")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(load_json(run.out), (Json{{"path", path("draft.docx")}}));
  // Comparing bytes works only while rendering is repeatable: the child process and this one must
  // produce identical files from equal input.
  EXPECT_EQ(
      testing::read_bytes(path("draft.docx")),
      occ::render_prepared(occ::prepare(occ_testing::monthly_report(), occ_testing::staffing())));

  // The wrong template is the draft just rendered, so the refusal concerns its content and not an
  // unreadable file.
  testing::write_bytes(path("other.docx"), testing::read_bytes(path("draft.docx")));
  const OccRun refused = run_occ(
      {"render", report(), staffing(), path("again.docx"), "--template", path("other.docx")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "The DOCX template does not match the retained government instrument\n");
}

TEST_F(CliOcc, ExportThenVerifyWithReplay) {
  const OccRun run =
      run_occ({"export", "--report", report(), staffing(), path("review"), "--docx"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(load_json(run.out)["input_status"], "VERIFIED");
  // Reads the folder the export above made, hence the ASSERT on that run first.
  const OccRun verified = run_occ({"verify", path("review"), "--replay"});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(load_json(verified.out)["replay"], "VERIFIED");

  // The same folder now exists, and a second export must not write into it.
  const OccRun again = run_occ({"export", "--report", report(), staffing(), path("review")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Treasury preparation requires a new output folder\n");

  // Usage errors exit with 2, unlike the refusals above with 1: here no source is named, below two
  // are.
  EXPECT_EQ(run_occ({"export", staffing(), path("x")}).status, 2);
  EXPECT_EQ(run_occ({"export", "--report", report(), "--package", path("p"), staffing(), path("y")})
                .status,
            2);
}

TEST_F(CliOcc, DraftsCompareAndSave) {
  const std::string ws = path("ws");
  // The drafts live in an existing workspace; a missing folder is refused, never made.
  Workspace{std::filesystem::path(ws)};
  const OccRun none = run_occ({"draft", "--workspace", ws, report()});
  ASSERT_EQ(none.status, 0) << none.err;
  // Having no draft is an answer, not a failure: JSON null with status 0.
  EXPECT_EQ(none.out, "null\n");

  const OccRun saved = run_occ({"save-draft", "--workspace", ws, report(), staffing()});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string tag = load_json(saved.out)["sha256"];
  // The tag is the digest of the staffing file's bytes as they stand, not of a reformatted copy.
  EXPECT_EQ(tag, digest(testing::read_bytes(staffing())));

  const OccRun loaded = run_occ({"draft", "--workspace", ws, report()});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(load_json(loaded.out),
            (Json{{"data", testing::read_bytes(staffing())}, {"sha256", tag}}));

  // The bytes equal the saved ones, yet saving over a draft without naming its tag is a conflict.
  // Passing the tag with --expected lets the same save through.
  const OccRun conflict = run_occ({"save-draft", "--workspace", ws, report(), staffing()});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_EQ(
      conflict.err,
      "A different staffing draft is already saved. Load the saved draft before editing it.\n");
  EXPECT_EQ(
      run_occ({"save-draft", "--workspace", ws, report(), staffing(), "--expected", tag}).status,
      0);
}

}  // namespace
}  // namespace corvalen
