// OCC review packages: export refusals, what the folder holds, verification refusals and replay.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/version.h"
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "occ_fixtures.h"
#include "storage/service.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using namespace occ_testing;
using occ::export_preparation;
using occ::export_preparation_bytes;
using occ::verify_preparation;

// Canonical text, so the retained report in an exported folder can be compared with it byte for
// byte.
std::string report_text() { return canonical(monthly_report()); }
// Staffing as a customer's file: not in canonical form.
std::string staffing_text() { return occ_testing::staffing().dump(2); }

// Names of the direct entries only, without descending. The order of directory_iterator is
// unspecified, so the result is sorted before it is compared with a fixed list.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Passes only when the action throws Error with exactly this text. An exception of another type is
// not caught here and fails the test by itself.
void expect_error(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Rewrites one file of a review folder and its manifest digest consistently.
void rewrite(const fs::path& folder, const std::string& name, const std::string& bytes) {
  // The file is written first and its digest then put into the manifest. With both in step the
  // integrity check passes, so a test can reach the checks that come after it.
  testing::write_bytes(folder / name, bytes);
  Json manifest = load_json(testing::read_bytes(folder / occ::MANIFEST_FILE));
  manifest["sha256"][name] = digest(bytes);
  testing::write_bytes(folder / occ::MANIFEST_FILE, canonical(manifest));
}

// Changes the saved preparation as parsed JSON and stores it again in canonical form with a
// matching manifest digest. Repeated calls build on each other, because each starts from the file
// as it is now.
void edit_preparation(const fs::path& folder, const std::function<void(Json&)>& change) {
  Json preparation = load_json(testing::read_bytes(folder / occ::PREPARATION_FILE));
  change(preparation);
  rewrite(folder, occ::PREPARATION_FILE, canonical(preparation));
}

TEST(OccExport, WritesTheFolderAndReplaysWithAndWithoutTheDraft) {
  testing::TempDir dir;
  for (bool docx : {false, true}) {
    // Each variant gets its own parent folder, which does not exist yet: the export has to create
    // it, and the listing of that parent below can show anything left beside the result.
    const fs::path out = dir / (docx ? "with-docx" : "plain") / "review";
    const Json preparation = export_preparation_bytes(report_text(), staffing_text(), out, docx);
    EXPECT_EQ(preparation["input_status"], "VERIFIED");

    std::vector<std::string> expected = {"source_monthly_report.json", "source_staffing.json",
                                         "treasury_manifest.json", "treasury_preparation.json"};
    // The draft's name sorts before the "source_" names, so it goes to the front to keep the
    // expected list in the order of listing.
    if (docx) expected.insert(expected.begin(), "occ_workforce_unsigned.docx");
    EXPECT_EQ(listing(out), expected);
    EXPECT_EQ(listing(out.parent_path()),
              std::vector<std::string>{"review"});  // no staging left behind

    EXPECT_EQ(testing::read_bytes(out / "source_staffing.json"), staffing_text());
    EXPECT_EQ(testing::read_bytes(out / "source_monthly_report.json"), report_text());
    EXPECT_EQ(testing::read_bytes(out / "treasury_preparation.json"), canonical(preparation));
    const Json manifest = load_json(testing::read_bytes(out / "treasury_manifest.json"));
    EXPECT_EQ(manifest["schema_version"], "1");
    EXPECT_EQ(manifest["template_id"], occ::TEMPLATE_ID);
    // The manifest does not list itself: five files give four digests with the draft, four files
    // give three without it.
    EXPECT_EQ(manifest["sha256"].size(), docx ? 4u : 3u);
    EXPECT_EQ(manifest["sha256"]["source_staffing.json"], digest(staffing_text()));
    // The audit digests the parsed object, the manifest the customer's bytes.
    EXPECT_NE(preparation["audit"]["staffing_sha256"], manifest["sha256"]["source_staffing.json"]);
    if (docx) {
      // The saved draft equals a fresh rendering byte for byte. Replay depends on this, so
      // rendering must not bring in the current time or anything else that varies.
      EXPECT_EQ(testing::read_bytes(out / occ::DRAFT_FILE), occ::render_prepared(preparation));
    }

    // The whole result is compared, so an added or missing member fails too. Even a fully verified
    // folder reports that it is not ready to file.
    const Json result = verify_preparation(out, true);
    EXPECT_EQ(
        result,
        (Json{{"integrity", "VERIFIED"},
              {"replay_available", true},
              {"replay", "VERIFIED"},
              {"ready_to_file", false},
              {"scope",
               "Saved package integrity only; not source verification or officer certification"}}));
    // Replay is left out unless asked for, and the answer says so instead of implying success.
    EXPECT_EQ(verify_preparation(out)["replay"], "NOT REQUESTED");
  }
}

TEST(OccExport, RefusesExistingOutputBeforeAnything) {
  testing::TempDir dir;
  fs::create_directory(dir / "exists");
  // The staffing text is not JSON at all, yet the message is about the folder: the output path is
  // checked before the inputs are parsed.
  expect_error([&] { export_preparation_bytes(report_text(), "not json", dir / "exists"); },
               "Treasury preparation requires a new output folder");
}

TEST(OccExport, RefusesFoldersInsideAProtectedWorkspace) {
  testing::TempDir dir;
  fs::create_directories(dir / "vault" / "inner");
  // A file of this name is enough to mark the folder as protected; its content here is a single
  // letter and no real database.
  testing::write_bytes(dir / "vault" / "workspace.sqlcipher", "x");
  expect_error(
      [&] {
        // The target lies three levels below the marked folder and its parent does not exist, so
        // the export has to look up through missing folders as well as existing ones.
        export_preparation_bytes(report_text(), staffing_text(),
                                 dir / "vault" / "inner" / "deep" / "out");
      },
      "Choose a preparation export folder outside the protected workspace");
  // The refusal comes before any folder is created.
  EXPECT_FALSE(fs::exists(dir / "vault" / "inner" / "deep"));
  // A folder next to the protected one is accepted, so only what lies inside is refused.
  EXPECT_NO_THROW(export_preparation_bytes(report_text(), staffing_text(), dir / "sibling"));
}

TEST(OccExport, StaffingSizeLimit) {
  testing::TempDir dir;
  const std::size_t limit = occ::STAFFING_MAX_BYTES;
  const std::string head = "{\"pad\": \"";
  const std::string tail = "\"}";
  // Pads a valid object to exactly the limit. The head takes 9 bytes and the tail 2, so with 10
  // MiB, or 10,485,760 bytes, the padding is 10,485,749 characters.
  const std::string exact = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), limit);
  const Json preparation = export_preparation_bytes(report_text(), exact, dir / "exact");
  // The limit itself is still allowed. The object holds no staffing facts, so the preparation is
  // made but needs review.
  EXPECT_EQ(preparation["input_status"], "REVIEW REQUIRED");
  // One trailing space keeps the JSON valid, so only the size can be the reason for the refusal.
  expect_error([&] { export_preparation_bytes(report_text(), exact + " ", dir / "over"); },
               "Staffing JSON exceeds the 10 MiB preparation limit");
  EXPECT_FALSE(fs::exists(dir / "over"));
}

TEST(OccExport, PreparationWithExceptionsExportsOnlyWithoutTheDraft) {
  testing::TempDir dir;
  Json staffing = occ_testing::staffing();
  // Valid staffing with its coverage unconfirmed: the preparation gets an exception but can still
  // be exported and replayed, as long as no draft is asked for.
  staffing["coverage_confirmed"] = false;
  const Json preparation = export_preparation_bytes(report_text(), staffing.dump(), dir / "review");
  EXPECT_EQ(preparation["input_status"], "REVIEW REQUIRED");
  EXPECT_EQ(verify_preparation(dir / "review", true)["replay"], "VERIFIED");
  expect_error(
      [&] { export_preparation_bytes(report_text(), staffing.dump(), dir / "drafted", true); },
      "Resolve staffing and reconciliation exceptions before producing an unsigned form draft");
  // The refused export left neither its target folder nor a staging folder behind.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"review"});
}

TEST(OccExport, ReportRefusalsEndTheExport) {
  testing::TempDir dir;
  Json report = monthly_report();
  // The date is well formed but February has no 30th day, so a check of the pattern alone would
  // let it through.
  report["reporting_period"]["end"] = "2026-02-30";
  expect_error([&] { export_preparation_bytes(canonical(report), staffing_text(), dir / "out"); },
               "Normalized report needs a valid reporting period");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OccExport, FromAVerifiedReportPackageFolder) {
  testing::TempDir dir;
  const Json report = monthly_report();
  // The exceptions and the summary are taken from the report itself, so the three parts of the
  // package agree.
  const Json package = Json{{"monthly_report", report},
                            {"exceptions", report["exceptions"]},
                            {"compliance_summary", report["compliance"]}};
  export_package(package, dir / "package");
  testing::write_bytes(dir / "staffing.json", staffing_text());
  const Json preparation =
      export_preparation(dir / "package", dir / "staffing.json", dir / "review", true);
  EXPECT_EQ(preparation["audit"]["monthly_report_sha256"], digest(report));
  // The report is carried over byte for byte from the package into the review folder.
  EXPECT_EQ(testing::read_bytes(dir / "review" / "source_monthly_report.json"),
            testing::read_bytes(dir / "package" / "monthly_report.json"));
  EXPECT_EQ(verify_preparation(dir / "review", true)["replay"], "VERIFIED");

  // A damaged package is refused by its own verification.
  testing::write_bytes(dir / "package" / "monthly_report.json", canonical(report) + " ");
  // The added space leaves the JSON meaning the same, so only a check of the bytes can notice it.
  EXPECT_THROW(export_preparation(dir / "package", dir / "staffing.json", dir / "again"), Error);
  EXPECT_FALSE(fs::exists(dir / "again"));
}

// Each test starts from a freshly exported folder with the draft, so one test's damage cannot
// reach another.
class OccVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    export_preparation_bytes(report_text(), staffing_text(), folder(), true);
  }
  fs::path folder() const { return dir_ / "review"; }

 private:
  testing::TempDir dir_;
};

TEST_F(OccVerify, ExtraUnlistedFilesAreIgnored) {
  // The manifest decides which files are checked. A file it does not name is no fault, while the
  // same name added to the manifest is refused in ManifestRefusals.
  testing::write_bytes(folder() / "notes.txt", "mine");
  EXPECT_EQ(verify_preparation(folder(), true)["integrity"], "VERIFIED");
}

TEST_F(OccVerify, OneChangedByteFailsIntegrity) {
  std::string bytes = testing::read_bytes(folder() / "source_staffing.json");
  // Flips the lowest bit of the middle byte. The length stays the same and the manifest is left
  // alone, so only the digest can show the change.
  bytes[bytes.size() / 2] ^= 1;
  testing::write_bytes(folder() / "source_staffing.json", bytes);
  expect_error([&] { verify_preparation(folder()); },
               "Integrity check failed for source_staffing.json");
}

TEST_F(OccVerify, ReformattedStaffingStillReplays) {
  // The bytes change from indented to canonical while the facts stay the same. The manifest digest
  // is updated, and the audit digest still matches because it is taken over the parsed object.
  rewrite(folder(), "source_staffing.json", canonical(occ_testing::staffing()));
  EXPECT_EQ(verify_preparation(folder(), true)["replay"], "VERIFIED");
}

TEST_F(OccVerify, ChangedStaffingFactDisagreesWithTheAudit) {
  Json staffing = occ_testing::staffing();
  // A changed fact, unlike changed formatting, alters the parsed object. The manifest agrees with
  // the new file, so the audit digest inside the preparation is what gives it away, even without
  // replay.
  staffing["workers"][0]["work_phone"] = "(202) 555-0111";
  rewrite(folder(), "source_staffing.json", staffing.dump());
  expect_error([&] { verify_preparation(folder()); },
               "Treasury preparation disagrees with its retained inputs or template");
}

TEST_F(OccVerify, ChangedDraftFailsReplayOnly) {
  std::string docx = testing::read_bytes(folder() / occ::DRAFT_FILE);
  // The length is given explicitly because a string built from the literal alone would end at the
  // null character and add nothing.
  rewrite(folder(), occ::DRAFT_FILE, docx + std::string("\0", 1));
  // The manifest was updated with the draft, so its digest matches. Only rendering the draft again
  // reveals the extra byte.
  EXPECT_EQ(verify_preparation(folder())["integrity"], "VERIFIED");
  expect_error([&] { verify_preparation(folder(), true); },
               "Treasury DOCX replay does not match the saved unsigned draft");
}

TEST_F(OccVerify, EditedPreparationFailsReplay) {
  // The edited hours agree with the manifest, and a plain verification does not recompute the
  // lines. Only replay prepares them again from the retained inputs and finds the difference.
  edit_preparation(folder(), [](Json& p) { p["lines"][0]["hours_worked"] = "15.50"; });
  EXPECT_EQ(verify_preparation(folder())["integrity"], "VERIFIED");
  expect_error([&] { verify_preparation(folder(), true); },
               "Treasury preparation replay does not match the saved result");
}

TEST_F(OccVerify, BuildMetadataDecidesReplay) {
  // A preparation without build metadata can still be verified; it only loses replay, and asking
  // for replay is then an error rather than a quiet skip.
  edit_preparation(folder(), [](Json& p) { p["audit"].erase("preparation_build"); });
  EXPECT_EQ(verify_preparation(folder())["replay_available"], false);
  expect_error([&] { verify_preparation(folder(), true); },
               "Exact preparation build is unavailable; inspect the saved package without replay");

  // Well-formed metadata naming another build is treated the same way: the folder verifies, but
  // this build does not replay it.
  edit_preparation(folder(), [](Json& p) {
    p["audit"]["preparation_build"] =
        Json{{"version", "0.7.0"}, {"fingerprint", std::string(64, 'a')}};
  });
  EXPECT_EQ(verify_preparation(folder())["replay_available"], false);
  expect_error([&] { verify_preparation(folder(), true); },
               "Exact preparation build is unavailable; inspect the saved package without replay");

  // Malformed metadata is refused even without replay, unlike missing metadata. The four cases are
  // a missing fingerprint, an empty version, a fingerprint in capital letters and a plain string
  // in place of the object.
  for (const Json& bad :
       {Json{{"version", VERSION}}, Json{{"version", ""}, {"fingerprint", std::string(64, 'a')}},
        Json{{"version", VERSION}, {"fingerprint", std::string(64, 'A')}}, Json("0.7.1")}) {
    edit_preparation(folder(), [&](Json& p) { p["audit"]["preparation_build"] = bad; });
    expect_error([&] { verify_preparation(folder()); },
                 "Invalid Treasury preparation build metadata");
  }
}

struct PreparationEdit {
  // Becomes the last part of the test's name, so it must be unique and use only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  std::function<void(Json&)> change;
  const char* message;
};

// Each edit goes through edit_preparation and so has a matching manifest digest; the refusal has
// to come from the content of the preparation. The first four break the rule that a package never
// claims to be signed or ready, the others remove the audit or contradict the inputs or the
// template.
const PreparationEdit kEdits[] = {
    {"ready_to_file", [](Json& p) { p["ready_to_file"] = true; },
     "A preparation package cannot assert official certification or filing readiness"},
    {"signed", [](Json& p) { p["certification"]["signed"] = true; },
     "A preparation package cannot assert official certification or filing readiness"},
    {"signature", [](Json& p) { p["certification"]["signature"] = "J. Officer"; },
     "A preparation package cannot assert official certification or filing readiness"},
    {"status", [](Json& p) { p["status"] = "READY"; },
     "A preparation package cannot assert official certification or filing readiness"},
    {"no_audit", [](Json& p) { p.erase("audit"); },
     "Treasury preparation is missing its audit or certification boundary"},
    {"contract", [](Json& p) { p["contract_id"] = "W91-26-C-0043"; },
     "Treasury preparation disagrees with its retained inputs or template"},
    {"template", [](Json& p) { p["template_sha256"] = std::string(64, '0'); },
     "Treasury preparation disagrees with its retained inputs or template"},
};

// Case tables print as their names in test listings, not as raw bytes.
void PrintTo(const PreparationEdit& c, std::ostream* os) { *os << c.name; }

// Takes the exported folder from the fixture and one edit from the table, so every edit runs
// against a new export.
class OccVerifyEdits : public OccVerify, public ::testing::WithParamInterface<PreparationEdit> {};

TEST_P(OccVerifyEdits, AreRefused) {
  edit_preparation(folder(), GetParam().change);
  // Verified without replay: these claims must be refused by the plain check already.
  expect_error([&] { verify_preparation(folder()); }, GetParam().message);
}

// Names each case after its table entry instead of its index, so adding a row in the middle does
// not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, OccVerifyEdits, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OccVerify, ManifestRefusals) {
  const fs::path manifest_path = folder() / occ::MANIFEST_FILE;
  const Json manifest = load_json(testing::read_bytes(manifest_path));
  // Covers the manifest's shape, its template and its file list. The schema version must be the
  // string "1", so the number 1 is refused. The file list may neither gain an unknown name nor
  // lose a required one.
  const std::pair<std::function<void(Json&)>, const char*> cases[] = {
      {[](Json& m) { m["extra"] = 1; }, "Invalid Treasury preparation manifest"},
      {[](Json& m) { m["schema_version"] = 1; }, "Invalid Treasury preparation manifest"},
      {[](Json& m) { m["template_id"] = "other"; }, "Unsupported Treasury preparation instrument"},
      {[](Json& m) { m["template_sha256"] = std::string(64, 'f'); },
       "Unsupported Treasury preparation instrument"},
      {[](Json& m) { m["sha256"]["notes.txt"] = std::string(64, 'f'); },
       "Treasury manifest must identify exactly the three preparation files and optionally the "
       "unsigned DOCX"},
      {[](Json& m) { m["sha256"].erase("source_staffing.json"); },
       "Treasury manifest must identify exactly the three preparation files and optionally the "
       "unsigned DOCX"},
      {[](Json& m) {
         // The same digest in capital letters is refused: digests are compared as text, in lower
         // case.
         std::string upper = m["sha256"]["source_monthly_report.json"];
         // The cast to unsigned char is needed because toupper is undefined for negative values,
         // which a plain char can hold.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["sha256"]["source_monthly_report.json"] = upper;
       },
       "Integrity check failed for source_monthly_report.json"},
  };
  for (const auto& [change, message] : cases) {
    // Each case edits a new copy of the original manifest, so no earlier change is carried along
    // and each message has a single cause.
    Json edited = manifest;
    change(edited);
    testing::write_bytes(manifest_path, canonical(edited));
    expect_error([&] { verify_preparation(folder()); }, message);
  }
  // Without a manifest nothing says what to check, so verification must throw; the wording is left
  // open here.
  fs::remove(manifest_path);
  EXPECT_THROW(verify_preparation(folder()), Error);
}

TEST(OccRenderDirect, NeedsExplicitStaffing) {
  try {
    occ::render(monthly_report());
    FAIL();
  } catch (const Error& e) {  // TemplateUnavailableError is an ordinary invalid-input error
    // The exception is caught as Error, as ordinary callers do, and the cast then confirms that
    // the more specific type survived.
    EXPECT_NE(dynamic_cast<const TemplateUnavailableError*>(&e), nullptr);
    EXPECT_STREQ(e.what(),
                 "Explicit staffing facts are required; worker fields cannot be inferred");
  }
  // With staffing given, rendering directly must produce the same bytes as preparing first and
  // rendering the result, so the two paths cannot drift apart.
  EXPECT_EQ(occ::render(monthly_report(), {}, occ_testing::staffing()),
            occ::render_prepared(occ::prepare(monthly_report(), occ_testing::staffing())));
}

}  // namespace
}  // namespace corvalen
