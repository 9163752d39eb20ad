// Checks a report package folder: manifest shape, file digests, parsed structure and agreement.
#include "storage/verify.h"

#include <set>
#include <string>

#include "core/errors.h"
#include "core/limits.h"
#include "io/files.h"

namespace fs = std::filesystem;

namespace corvalen {

namespace {

bool lower_hex_64(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool has_exactly(const Json& object, const std::set<std::string>& names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (const auto& member : object.items()) {
    if (names.count(member.key()) == 0) return false;
  }
  return true;
}

}  // namespace

std::string read_package_member(const fs::path& directory, const std::string& name,
                                std::uint64_t limit) {
  // A symbolic link is refused rather than followed: it could stand for any file of the machine,
  // which the manifest would then vouch for. A FIFO or a device is never waited on or read.
  RegularRead read = read_regular_file(directory / name, limit, false);
  switch (read.refusal) {
    case ReadRefusal::None:
      return std::move(read.bytes);
    case ReadRefusal::Link:
      throw Error("Package member is a symbolic link: " + name);
    case ReadRefusal::NotRegular:
      throw Error("Package member is not a regular file: " + name);
    case ReadRefusal::TooLarge:
      break;
  }
  throw Error("Package member is larger than " + limit_text(limit) +
              ", more than any run writes: " + name + "; it was not read");
}

namespace {

std::string read_member(const fs::path& directory, const std::string& name) {
  return read_package_member(directory, name, MAX_REPORT_FILE_BYTES);
}

}  // namespace

Json verify_package(const fs::path& directory) {
  // The manifest, strictly (no fractions).
  const Json manifest = load_json(read_member(directory, "manifest.json"), false);
  // Its shape.
  if (!has_exactly(manifest, {"run_id", "sha256"})) {
    throw Error("Invalid package manifest structure");
  }
  if (!lower_hex_64(manifest["run_id"])) throw Error("Invalid manifest run ID");
  const Json& hashes = manifest["sha256"];
  if (!has_exactly(hashes, std::set<std::string>(REPORT_FILES.begin(), REPORT_FILES.end()))) {
    throw Error("Manifest must identify exactly the three Corvalen report files");
  }
  // Each report file's digest, then its parsed value.
  Json documents[REPORT_FILES.size()];
  for (std::size_t i = 0; i < REPORT_FILES.size(); ++i) {
    const std::string name(REPORT_FILES[i]);
    const Json& expected = hashes[name];
    if (!lower_hex_64(expected)) throw Error("Invalid hash for " + name);
    const std::string bytes = read_member(directory, name);
    if (digest(bytes) != expected.get_ref<const std::string&>()) {
      throw Error("Integrity check failed for " + name +
                  "; regenerate or restore the complete package");
    }
    documents[i] = load_json(bytes, true);
  }
  const Json& report = documents[0];
  const Json& exceptions = documents[1];
  const Json& summary = documents[2];
  // Document structure.
  if (!report.is_object() || !summary.is_object() || !exceptions.is_array()) {
    throw Error("Invalid report document structure");
  }
  // Every file belongs to the manifest's run.
  const Json& run_id = manifest["run_id"];
  const auto audit = report.find("audit");
  const auto summary_run = summary.find("run_id");
  if (audit == report.end() || !audit->is_object() || !audit->contains("run_id") ||
      !json_equal((*audit)["run_id"], run_id) || summary_run == summary.end() ||
      !json_equal(*summary_run, run_id)) {
    throw Error("Report files do not belong to the manifest run");
  }
  // The copies inside the report agree with the separate files.
  const auto compliance = report.find("compliance");
  const auto report_exceptions = report.find("exceptions");
  if (compliance == report.end() || report_exceptions == report.end() ||
      !json_equal(*compliance, summary) || !json_equal(*report_exceptions, exceptions)) {
    throw Error("Report files disagree about compliance or exceptions");
  }
  Json result = Json::object();
  result["integrity"] = "VERIFIED";
  result["run_id"] = run_id;
  Json files = Json::array();
  for (const auto name : REPORT_FILES) files.push_back(std::string(name));
  result["files"] = std::move(files);
  const auto status = summary.find("status");
  result["compliance_status"] = status == summary.end() ? Json(nullptr) : *status;
  result["scope"] = "Package integrity only; not certification or recalculation";
  return result;
}

}  // namespace corvalen
