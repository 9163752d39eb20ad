// Migration: the plain archive exported into a new keyed database and proven row by row, the
// contract drafts added, everything validated before the new folder is moved into place.
#include "storage/migrate.h"

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/values.h"
#include "io/files.h"
#include "storage/encrypted.h"
#include "storage/plain_words.h"
#include "storage/protected_tables.h"
#include "storage/schema_check.h"

namespace corvalen {

namespace fs = std::filesystem;

namespace {

// Shared by the check up front and by the commit, so a destination refused at either point gives
// the same message.
const char* const DESTINATION_REFUSED =
    "Migration requires a new folder outside the legacy workspace";

}  // namespace

// The try block covers the whole body, so its locals, the key and the staging folder among them,
// are already destroyed when the handler rewords the error.
ProtectedWorkspace migrate(const Workspace& legacy, const fs::path& destination,
                           const Secret& passphrase, Clock clock) try {
  const Secret key = archive_key(passphrase);
  if (!encrypted_storage_available()) {
    throw Error("Encrypted workspaces require the encrypted-storage dependency");
  }
  const fs::path target = destination_path(destination);
  // This refuses early, before any copying; the target could still appear later, so the commit is
  // given the same refusal text.
  if (entry_exists(target) || is_within(target, legacy.directory())) {
    throw Error(DESTINATION_REFUSED);
  }
  if (!entry_exists(legacy.db_path())) {
    throw Error("The original workspace database is missing");
  }
  const Json drafts = legacy.drafts();
  for (const Json& draft : drafts) {
    const std::string id = identifier(draft["contract_id"]);
    // Only the last path component is compared; the draft's directory plays no part.
    if (fs::path(draft["path"].get<std::string>()).filename().string() != draft_file_name(id)) {
      throw Error("Legacy draft filename does not match its contract identity");
    }
  }

  {
    // The copy is validated again once made; this refuses a foreign schema before anything exists.
    Connection source(legacy.db_path(), OpenMode::read_only);
    check_store_schema(source, "The workspace archive", StoreTables::Workspace);
    source.close();
  }
  StagingFolder staging(target);
  const fs::path database = staging.path() / ProtectedWorkspace::DATABASE;
  protected_tables::export_plain_archive(legacy.db_path(), database, key);
  {
    // These texts come from the first reading of the drafts, which is why the drafts are read
    // again below.
    std::vector<std::pair<std::string, std::string>> texts;
    for (const Json& draft : drafts) {
      texts.emplace_back(draft["contract_id"].get<std::string>(), canonical(draft["config"]));
    }
    protected_tables::add_tables_and_drafts(database, passphrase, texts);
  }
  const Json again = legacy.drafts();
  // Sizes are compared first so that again[i] stays in range: with 3 drafts before and 2 now, the
  // loop body never runs. Drafts are matched by position, so a changed order also counts as a
  // change.
  bool unchanged = again.size() == drafts.size();
  for (std::size_t i = 0; unchanged && i < drafts.size(); ++i) {
    unchanged = again[i]["path"] == drafts[i]["path"] &&
                json_equal(again[i]["contract_id"], drafts[i]["contract_id"]) &&
                json_equal(again[i]["config"], drafts[i]["config"]);
  }
  if (!unchanged) {
    throw Error("Legacy drafts changed during migration; close other writers and retry");
  }
  // This must follow the comparison, so that a copy with outdated drafts never reaches the target.
  staging.commit(DESTINATION_REFUSED);
  return ProtectedWorkspace(target, passphrase, std::move(clock));
} catch (...) {
  rethrow_in_plain_words(std::current_exception(), "the protected copy");
}

// The qualified name matters: a plain migrate here would find this member and recurse.
ProtectedWorkspace ProtectedWorkspace::migrate(const Workspace& legacy, const fs::path& destination,
                                               const Secret& passphrase, Clock clock) {
  return corvalen::migrate(legacy, destination, passphrase, std::move(clock));
}

}  // namespace corvalen
