// Loading and compare-and-save of staffing drafts through one short-lived store connection.
#include "adapters/occ_drafts.h"

#include <functional>
#include <memory>

#include "core/errors.h"
#include "storage/protected_workspace.h"
#include "storage/sqlite.h"
#include "storage/staffing_drafts_table.h"
#include "storage/store.h"
#include "storage/workspace.h"

namespace corvalen::occ::drafts {
namespace {

using Opener = std::function<std::unique_ptr<Store>()>;

// Closes the store whichever way the operation ends.
struct Scoped {
  std::unique_ptr<Store> store;
  ~Scoped() {
    // This destructor may run while another exception unwinds the stack, and a second one escaping
    // from it would end the process, so whatever close() throws is swallowed. A null store has
    // nothing to close.
    if (store) {
      try {
        store->close();
      } catch (...) {
      }
    }
  }
};

// The draft is looked up by the digest of the report, so it is found only for a report with the
// same digest. A missing table and a missing row both come back as an absent draft, not as an
// error.
std::optional<Draft> load_with(const Opener& open, const Json& report) {
  const std::string key = digest(report);
  // Declared before the statement below, so that the statement is destroyed first and the store
  // closes last.
  Scoped scoped{open()};
  Connection& db = scoped.store->db;
  staffing_drafts::validate(db);
  if (!staffing_drafts::has_table(db)) return std::nullopt;
  Statement select = db.prepare("SELECT data, sha256 FROM staffing_drafts WHERE report_sha256 = ?");
  select.bind_text(1, key);
  if (!select.step()) return std::nullopt;
  return Draft{select.column_blob(0), select.column_text(1)};
}

// Saves only if the stored digest still equals `expected`, where absent means "no draft yet". The
// returned digest is what the caller passes next time: a first save with nothing expected returns
// A, the next must pass A, and a writer that still expects nothing is then refused.
std::string save_with(const Opener& open, const Json& report, std::string_view data,
                      const std::optional<std::string>& expected) {
  // Checking and hashing come before the store is opened, so the write lock is not held during
  // that work.
  staffing_drafts::checked(data);
  const std::string tag = digest(data);
  const std::string key = digest(report);
  Scoped scoped{open()};
  Connection& db = scoped.store->db;
  // The write lock is taken before the comparison, so no other writer can slip in between.
  Transaction transaction(db, TransactionMode::immediate);
  staffing_drafts::validate(db);
  // Loading copes with a missing table, and saving is what creates it, inside the same transaction
  // as the row.
  db.exec(staffing_drafts::CREATE_SQL);
  std::optional<std::string> stored;
  {
    Statement select = db.prepare("SELECT sha256 FROM staffing_drafts WHERE report_sha256 = ?");
    select.bind_text(1, key);
    if (select.step()) stored = select.column_text(0);
  }
  // Two absent values compare equal and an absent one never equals a digest, so this covers the
  // first save too. The throw leaves before the upsert and the commit.
  if (stored != expected)
    throw Error("A different staffing draft is already saved. Load the saved draft before editing it.");
  Statement write = db.prepare(
      "INSERT INTO staffing_drafts (report_sha256, data, sha256) VALUES (?, ?, ?) "
      "ON CONFLICT(report_sha256) DO UPDATE SET data = excluded.data, sha256 = excluded.sha256");
  write.bind_text(1, key).bind_blob(2, data).bind_text(3, tag);
  write.run();
  transaction.commit();
  return tag;
}

// The opener holds a reference, so the workspace must outlive it; load and save use it up within a
// single call.
Opener plain(const Workspace& workspace) {
  return [&workspace] { return std::make_unique<Store>(workspace.db_path()); };
}

Opener encrypted(const ProtectedWorkspace& workspace) {
  return [&workspace] { return workspace._store(); };
}

}  // namespace

std::optional<Draft> load(const Workspace& workspace, const Json& report) { return load_with(plain(workspace), report); }
std::optional<Draft> load(const ProtectedWorkspace& workspace, const Json& report) {
  return load_with(encrypted(workspace), report);
}

std::string save(const Workspace& workspace, const Json& report, std::string_view data,
                 const std::optional<std::string>& expected) {
  return save_with(plain(workspace), report, data, expected);
}
std::string save(const ProtectedWorkspace& workspace, const Json& report, std::string_view data,
                 const std::optional<std::string>& expected) {
  return save_with(encrypted(workspace), report, data, expected);
}

}  // namespace corvalen::occ::drafts
