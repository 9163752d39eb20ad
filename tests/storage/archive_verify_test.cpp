// Offline verification of exported report package folders.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A package of the shape build_package gives, small enough to read in a test.
Json sample_package(const std::string& run_id, const std::string& status = "REVIEW REQUIRED") {
  // The same summary goes into the monthly report and into a document of its own, as do the
  // exceptions below. Verification compares the copies, so a test that changes one must change the
  // other or expect a refusal.
  Json summary = {{"status", status},
                  {"percentage", nullptr},
                  {"observed_status", nullptr},
                  {"rule_version", "FAR-52.219-14-OCT2022-v1"},
                  {"run_id", run_id}};
  Json exceptions = Json::array({{{"code", "SOURCE_REQUIRED"},
                                  {"state", "MISSING INPUT"},
                                  {"message", "payroll source required"},
                                  {"blocking", true},
                                  {"source", nullptr},
                                  {"field", nullptr},
                                  {"exception_id", std::string(64, 'e')}}});
  Json report = {{"schema_version", "1"},
                 {"contract_id", "C-1"},
                 {"reporting_period", {{"month", "2026-08"}}},
                 {"workforce_totals", {{"hours", 1.5}}},
                 {"compliance", summary},
                 {"exceptions", exceptions},
                 {"audit", {{"run_id", run_id}}}};
  // The keys are the names of the exported files without their .json ending.
  return {{"monthly_report", report}, {"exceptions", exceptions}, {"compliance_summary", summary}};
}

// The letters a and b are lowercase hexadecimal digits, so 64 of them have the form of a valid run
// id.
const std::string RUN_A(64, 'a');
const std::string RUN_B(64, 'b');

// Turns the outcome into text, so that success and refusal can be compared in the same way. Only
// Error is caught; an exception of an unrelated type would fail the test instead of passing for a
// refusal.
std::string message_of(const fs::path& folder) {
  try {
    verify_package(folder);
  } catch (const Error& e) {
    return e.what();
  }
  return "(verified)";
}

// Reads under the strict number rule, so this helper itself fails on a manifest that holds a
// fraction.
Json manifest_of(const fs::path& folder) {
  return load_json(testing::read_bytes(folder / "manifest.json"));
}

// Writes the manifest as given and does not recompute any hash, which lets a test store a manifest
// that is wrong on purpose.
void write_manifest(const fs::path& folder, const Json& manifest) {
  testing::write_bytes(folder / "manifest.json", canonical(manifest));
}

TEST(ArchiveVerify, ExportedFolderVerifies) {
  TempDir dir;
  const auto folder = dir / "out" / "run";
  testing::write_bytes(dir / "unrelated.txt", "x");
  export_package(sample_package(RUN_A), folder);
  // The extra file is not listed in the manifest. It is neither refused nor reported: the result
  // names just the three report files.
  testing::write_bytes(folder / "notes.txt", "ignored");
  const Json result = verify_package(folder);
  EXPECT_EQ(canonical(result),
            canonical(Json{
                {"integrity", "VERIFIED"},
                {"run_id", RUN_A},
                {"files", {"monthly_report.json", "exceptions.json", "compliance_summary.json"}},
                {"compliance_status", "REVIEW REQUIRED"},
                {"scope", "Package integrity only; not certification or recalculation"}}));
}

TEST(ArchiveVerify, RefusalsInTheirOrder) {
  using Edit = std::function<void(const fs::path&)>;
  // Builds an edit that touches the manifest alone. The change is captured by value because the
  // returned function runs after this call's parameter is gone.
  const auto set_manifest = [](const std::function<void(Json&)>& change) {
    return [change](const fs::path& folder) {
      Json manifest = manifest_of(folder);
      change(manifest);
      write_manifest(folder, manifest);
    };
  };
  // Replaces a report file and also enters its new digest in the manifest. Without that the hash
  // check would refuse the folder first, and the checks on the documents' content would not be
  // reached.
  const auto replace_file = [](const std::string& name, const std::string& bytes) {
    return [name, bytes](const fs::path& folder) {
      testing::write_bytes(folder / name, bytes);
      Json manifest = manifest_of(folder);
      manifest["sha256"][name] = digest(bytes);
      write_manifest(folder, manifest);
    };
  };
  // An empty message means that any refusal will do, used where the text comes from the JSON
  // parser.
  struct Case {
    const char* what;
    Edit edit;
    std::string message;
  };
  // The cases move from reading the manifest through its structure, run id, file list and hash
  // form to the hashes themselves, and then to what the documents say. Each edit leaves the
  // earlier points intact, so the expected message also shows which check was reached.
  const std::vector<Case> cases = {
      {"no manifest", [](const fs::path& f) { fs::remove(f / "manifest.json"); },
       "No such file or directory"},
      {"manifest not JSON",
       [](const fs::path& f) { testing::write_bytes(f / "manifest.json", "{"); }, ""},
      {"fraction in manifest",
       [](const fs::path& f) {
         // The fraction is refused while the manifest is parsed, before anything asks whether the
         // run id has the right form.
         testing::write_bytes(f / "manifest.json", "{\"run_id\": 1.5, \"sha256\": {}}");
       },
       "Use quoted decimal strings for fractional JSON amounts to preserve exact precision"},
      {"extra member", set_manifest([](Json& m) { m["signed"] = false; }),
       "Invalid package manifest structure"},
      {"array manifest", set_manifest([](Json& m) { m = Json::array(); }),
       "Invalid package manifest structure"},
      {"uppercase run id", set_manifest([](Json& m) { m["run_id"] = std::string(64, 'A'); }),
       "Invalid manifest run ID"},
      {"short run id", set_manifest([](Json& m) { m["run_id"] = "abc"; }),
       "Invalid manifest run ID"},
      {"fourth file",
       set_manifest([](Json& m) { m["sha256"]["notes.txt"] = std::string(64, '0'); }),
       "Manifest must identify exactly the three Corvalen report files"},
      {"missing file entry", set_manifest([](Json& m) { m["sha256"].erase("exceptions.json"); }),
       "Manifest must identify exactly the three Corvalen report files"},
      {"bad hash", set_manifest([](Json& m) { m["sha256"]["exceptions.json"] = "0"; }),
       "Invalid hash for exceptions.json"},
      {"changed byte",
       [](const fs::path& f) {
         std::string bytes = testing::read_bytes(f / "exceptions.json");
         // Flipping one bit keeps the file's length, so only the hash can show the change.
         bytes[bytes.size() / 2] ^= 0x01;
         testing::write_bytes(f / "exceptions.json", bytes);
       },
       "Integrity check failed for exceptions.json; regenerate or restore the complete package"},
      {"missing report file", [](const fs::path& f) { fs::remove(f / "monthly_report.json"); },
       "No such file or directory"},
      {"summary not an object", replace_file("compliance_summary.json", "[]\n"),
       "Invalid report document structure"},
      {"other run's summary",
       replace_file("compliance_summary.json",
                    canonical(sample_package(RUN_B)["compliance_summary"])),
       "Report files do not belong to the manifest run"},
      {"disagreeing exceptions", replace_file("exceptions.json", "[]\n"),
       "Report files disagree about compliance or exceptions"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The folder already exists here, which export accepts. Every case gets its own, so one edit
    // cannot affect the next.
    export_package(sample_package(RUN_A), dir.path());
    c.edit(dir.path());
    const std::string message = message_of(dir.path());
    if (c.message.empty()) {
      EXPECT_NE(message, "(verified)") << c.what;
    } else {
      // Part of the message is enough, because system errors such as a missing file may carry more
      // text around it.
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
  }
}

TEST(ArchiveVerify, SymbolicLinksAreRefusedNotFollowed) {
  TempDir dir;
  export_package(sample_package(RUN_A), dir / "original");
  for (const std::string name : {"manifest.json", "exceptions.json"}) {
    SCOPED_TRACE(name);
    const auto folder = dir / ("linked-" + name);
    // Each name gets a new folder, so the link made in one round cannot cause the refusal in the
    // next.
    export_package(sample_package(RUN_A), folder);
    // The link leads to identical bytes, so only the link itself can be refused.
    fs::remove(folder / name);
    fs::create_symlink(dir / "original" / name, folder / name);
    EXPECT_EQ(message_of(folder), "Package member is a symbolic link: " + name);
  }
}

TEST(ArchiveVerify, ParsedValuesCountNotLayout) {
  TempDir dir;
  export_package(sample_package(RUN_A), dir.path());
  // Re-indent a report file (fractions inside report files are fine) and update its hash.
  const std::string reindented =
      load_json(testing::read_bytes(dir / "monthly_report.json"), true).dump();
  testing::write_bytes(dir / "monthly_report.json", reindented);
  Json manifest = manifest_of(dir.path());
  // The hash covers the bytes, so the new layout needs a new entry even though the parsed values
  // are the same.
  manifest["sha256"]["monthly_report.json"] = digest(reindented);
  testing::write_bytes(dir / "manifest.json", manifest.dump());  // not canonical either
  EXPECT_EQ(verify_package(dir.path())["run_id"], RUN_A);

  // A whole other run's folder content is consistent and verifies.
  export_package(sample_package(RUN_B, "COMPLIANT"), dir.path());
  // Exporting into the used folder replaced the manifest and all three files. Verification knows
  // nothing of what was there before: it shows that a folder agrees with itself, not that it is
  // the run someone expects.
  const Json result = verify_package(dir.path());
  EXPECT_EQ(result["run_id"], RUN_B);
  EXPECT_EQ(result["compliance_status"], "COMPLIANT");
}

TEST(ArchiveVerify, SummaryWithoutStatusGivesNull) {
  TempDir dir;
  Json package = sample_package(RUN_A);
  package["compliance_summary"].erase("status");
  package["monthly_report"]["compliance"].erase("status");
  // The status was removed from both copies of the summary. Removing it from one would end in the
  // refusal for disagreeing files instead.
  export_package(package, dir.path());
  // A missing status is reported as null and is not a reason to refuse an otherwise consistent
  // package.
  EXPECT_TRUE(verify_package(dir.path())["compliance_status"].is_null());
}

}  // namespace
}  // namespace corvalen
