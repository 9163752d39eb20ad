// Export, offline verification and replay of OCC review packages, and the direct Word render.
#include "occ/occ_export.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json_access.h"
#include "core/limits.h"
#include "core/version.h"
#include "io/files.h"
#include "occ/occ_prepare.h"
#include "occ/occ_template_digest.h"
#include "storage/fingerprint.h"
#include "storage/verify.h"
#include "storage/workspace.h"

namespace corvalen::occ {
namespace fs = std::filesystem;

namespace {

// Builds a review package from a monthly report and a staffing file, and later checks such a
// package without trusting its contents. Export computes each file in memory, records the digests
// in a manifest and commits a staged folder in one step. Verification goes the other way: manifest
// first, then the digest of each listed file, then agreement between the parsed documents, and on
// request a replay through the same prepare and render_prepared calls. Both directions share the
// file names, the template constants and the build identity, so a change to what export writes
// must be matched in verify_preparation.
bool is_hex64(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Joins version and fingerprint with a newline. verify_preparation rebuilds the same form from the
// saved audit data, so the two must stay in step.
std::string build_id() { return std::string(VERSION) + "\n" + engine_fingerprint(); }

}  // namespace

// Parses, prepares and renders before the first write, so an Error from any of those steps leaves
// nothing on disk. The returned preparation is the value whose canonical form was saved.
Json export_preparation_bytes(std::string_view report_bytes, std::string_view staffing_bytes,
                              const fs::path& output_given, bool include_docx) {
  const fs::path output = destination_path(output_given);
  if (entry_exists(output)) throw Error("Treasury preparation requires a new output folder");
  // Walks from the parent folder up to the root, whose parent_path is itself, which ends the loop.
  // For /a/b/out it looks for the database in /a/b, /a and /.
  for (fs::path folder = output.parent_path();; folder = folder.parent_path()) {
    if (entry_exists(folder / PROTECTED_DATABASE))
      throw Error("Choose a preparation export folder outside the protected workspace");
    if (folder == folder.parent_path()) break;
  }
  if (staffing_bytes.size() > STAFFING_MAX_BYTES)
    throw Error("Staffing JSON exceeds the 10 MiB preparation limit");

  // verify_preparation loads the two saved inputs with the same flags, true for the report and
  // false for staffing. Keep them equal, because the audit digests are recomputed from the parsed
  // values.
  const Json report = load_json(report_bytes, true);
  const Json staffing = load_json(staffing_bytes, false);
  Json preparation = prepare(report, staffing);

  std::vector<std::pair<std::string, std::string>> files;
  // The inputs are stored as received, not serialized again, so their manifest digests cover the
  // caller's exact bytes.
  files.emplace_back(SOURCE_REPORT_FILE, std::string(report_bytes));
  files.emplace_back(SOURCE_STAFFING_FILE, std::string(staffing_bytes));
  files.emplace_back(PREPARATION_FILE, canonical(preparation));
  if (include_docx) files.emplace_back(DRAFT_FILE, render_prepared(preparation));
  Json sha = Json::object();
  // The digests are taken before the manifest joins the list, so the manifest does not list
  // itself. The result has three entries, or four with the draft, which are the only two sets
  // verify_preparation accepts.
  for (const auto& [name, data] : files) sha[name] = digest(std::string_view(data));
  Json manifest = Json{{"schema_version", "1"},
                       {"template_id", TEMPLATE_ID},
                       {"template_sha256", TEMPLATE_SHA256},
                       {"sha256", sha}};
  files.emplace_back(MANIFEST_FILE, canonical(manifest));

  const fs::path parent = output.parent_path();
  create_private_folders(parent);
  // The review folder is owner-only, staged in a temporary folder beside it.
  StagingFolder staging(output, "package");
  for (const auto& [name, data] : files) write_new_file(staging.path() / name, data);
  const char* const appeared = "Output appeared during preparation; choose a new folder";
  // The check at the top may be out of date after the preparation work, so existence is tested
  // again just before the commit.
  if (entry_exists(output)) throw Error(appeared);
  // An empty folder that appeared at the last moment is never replaced either.
  staging.commit(appeared);
  return preparation;
}

// Takes the report from an engine package that must first pass verify_package, then hands the raw
// bytes to export_preparation_bytes.
Json export_preparation(const fs::path& directory_given, const fs::path& staffing_path,
                        const fs::path& output, bool include_docx) {
  const fs::path directory = resolved_path(directory_given);
  verify_package(directory);
  const Json manifest =
      load_json(read_package_member(directory, "manifest.json", MAX_REPORT_FILE_BYTES), false);
  const std::string report_bytes =
      read_package_member(directory, "monthly_report.json", MAX_REPORT_FILE_BYTES);
  const Json& expected = member(member(manifest, "sha256"), "monthly_report.json");
  // The report is read again after verify_package has finished, so its bytes are compared with the
  // manifest digest once more. Without this, a file replaced between the two reads could enter the
  // export.
  if (!(expected.is_string() &&
        expected.get_ref<const std::string&>() == digest(std::string_view(report_bytes))))
    throw Error("Monthly report changed after package verification");
  RegularRead staffing = read_regular_file(staffing_path, STAFFING_MAX_BYTES, true);
  // Tested before the general refusal so that an oversized file gets the message about the limit.
  if (staffing.refusal == ReadRefusal::TooLarge)
    throw Error("Staffing JSON exceeds the 10 MiB preparation limit");
  if (staffing.refusal != ReadRefusal::None)
    throw Error("The staffing file is not a regular file: " + staffing_path.string());
  const std::string staffing_bytes = std::move(staffing.bytes);
  return export_preparation_bytes(report_bytes, staffing_bytes, output, include_docx);
}

// The checks build on each other: manifest shape, template, file set, digests, agreement, claims,
// build, replay. Each failure throws, so a returned result means that every requested check
// passed.
Json verify_preparation(const fs::path& directory, bool replay) {
  // Members are read as package members are: no link followed, no FIFO waited on, bounded.
  const Json manifest =
      load_json(read_package_member(directory, MANIFEST_FILE, MAX_REPORT_FILE_BYTES), false);
  const std::set<std::string> manifest_keys = {"sha256", "template_id", "schema_version",
                                               "template_sha256"};
  // Equal size plus known keys means exactly these four keys. The lookups by name below rely on
  // that, and the test on manifest_ok comes first so that they are skipped for a bad manifest.
  bool manifest_ok = manifest.is_object() && manifest.size() == manifest_keys.size();
  if (manifest_ok)
    for (auto it = manifest.begin(); it != manifest.end(); ++it)
      manifest_ok = manifest_ok && manifest_keys.count(it.key());
  if (!manifest_ok || !(manifest["schema_version"] == Json("1")))
    throw Error("Invalid Treasury preparation manifest");
  if (!(manifest["template_id"] == Json(TEMPLATE_ID)) ||
      !(manifest["template_sha256"] == Json(TEMPLATE_SHA256)))
    throw Error("Unsupported Treasury preparation instrument");

  const Json& sha = manifest["sha256"];
  std::set<std::string> names;
  if (sha.is_object())
    for (auto it = sha.begin(); it != sha.end(); ++it) names.insert(it.key());
  const std::set<std::string> three = {SOURCE_STAFFING_FILE, PREPARATION_FILE, SOURCE_REPORT_FILE};
  std::set<std::string> four = three;
  four.insert(DRAFT_FILE);
  // Only two exact name sets pass, so the loop below opens no file name that the manifest made up.
  if (!sha.is_object() || (names != three && names != four))
    throw Error(
        "Treasury manifest must identify exactly the three preparation files and optionally the "
        "unsigned DOCX");

  Json report, staffing, preparation;
  std::optional<std::string> draft;
  for (const std::string& name : names) {  // std::set: ascending text order
    const std::string bytes = read_package_member(
        directory, name, name == SOURCE_STAFFING_FILE ? MAX_STAFFING_BYTES : MAX_REPORT_FILE_BYTES);
    const Json& entry = sha[name];
    // is_hex64 runs first because get_ref needs a string. The digest is compared before the bytes
    // are parsed.
    if (!is_hex64(entry) || entry.get_ref<const std::string&>() != digest(std::string_view(bytes)))
      throw Error("Integrity check failed for " + name);
    if (name == DRAFT_FILE)
      draft = bytes;
    else if (name == SOURCE_REPORT_FILE)
      report = load_json(bytes, true);
    else if (name == SOURCE_STAFFING_FILE)
      staffing = load_json(bytes, false);
    else
      preparation = load_json(bytes, false);
  }
  if (!report.is_object() || !staffing.is_object() || !preparation.is_object())
    throw Error("Invalid Treasury preparation document structure");
  const Json& audit = member(preparation, "audit");
  const Json& certification = member(preparation, "certification");
  if (!audit.is_object() || !certification.is_object())
    throw Error("Treasury preparation is missing its audit or certification boundary");

  // The manifest digests cover raw bytes, while these audit digests cover the parsed report and
  // staffing values. Both must hold, which ties the preparation to the inputs saved beside it.
  bool agrees = member(preparation, "schema_version") == Json("1") &&
                json_equal(member(preparation, "template_id"), manifest["template_id"]) &&
                json_equal(member(preparation, "template_sha256"), manifest["template_sha256"]) &&
                json_equal(member(preparation, "contract_id"), member(report, "contract_id")) &&
                member(audit, "monthly_report_sha256") == Json(digest(report)) &&
                member(audit, "staffing_sha256") == Json(digest(staffing));
  if (!agrees) throw Error("Treasury preparation disagrees with its retained inputs or template");

  // The signature and the percentage must be null and both flags exactly false, as Preparer::run
  // writes them. Any other value counts as a claim.
  bool claims = !(member(preparation, "status") == Json("REVIEW REQUIRED")) ||
                !(member(preparation, "ready_to_file") == Json(false)) ||
                !(member(certification, "signed") == Json(false)) ||
                !member(certification, "signature").is_null() ||
                !member(certification, "personnel_cost_percentage").is_null();
  if (claims)
    throw Error("A preparation package cannot assert official certification or filing readiness");

  const Json& build = member(audit, "preparation_build");
  bool replay_available = false;
  // A null build is accepted, but replay_available then stays false. Build data that is present
  // must have exactly a nonempty version and a 64-digit lowercase hex fingerprint.
  if (!build.is_null()) {
    bool build_ok = build.is_object() && build.size() == 2 && build.contains("version") &&
                    build.contains("fingerprint") && build["version"].is_string() &&
                    !build["version"].get_ref<const std::string&>().empty() &&
                    is_hex64(build["fingerprint"]);
    if (!build_ok) throw Error("Invalid Treasury preparation build metadata");
    replay_available =
        build["version"].get<std::string>() + "\n" + build["fingerprint"].get<std::string>() ==
        build_id();
  }

  if (replay) {
    // prepare writes the running build into the audit section, so a different build could not
    // reproduce the saved result. It is refused here instead of being reported as a mismatch.
    if (!replay_available)
      throw Error(
          "Exact preparation build is unavailable; inspect the saved package without replay");
    if (!json_equal(prepare(report, staffing), preparation))
      throw Error("Treasury preparation replay does not match the saved result");
    // The saved preparation has just matched the replay, so rendering from it also tests the draft
    // against the inputs. A package without a draft skips this step.
    if (draft && render_prepared(preparation) != *draft)
      throw Error("Treasury DOCX replay does not match the saved unsigned draft");
  }

  return Json{
      {"integrity", "VERIFIED"},
      {"replay_available", replay_available},
      {"replay", replay ? "VERIFIED" : "NOT REQUESTED"},
      {"ready_to_file", false},
      {"scope", "Saved package integrity only; not source verification or officer certification"}};
}

// Runs the same prepare step as the export but writes no package. Absent staffing is refused
// before any work is done.
std::string render(const Json& monthly_report, const TemplateSource& template_source,
                   const std::optional<Json>& staffing) {
  if (!staffing)
    throw TemplateUnavailableError(
        "Explicit staffing facts are required; worker fields cannot be inferred");
  return render_prepared(prepare(monthly_report, *staffing), template_source);
}

}  // namespace corvalen::occ
