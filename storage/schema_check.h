// The check that a database's schema holds nothing the store does not make itself: no trigger, no
// view, no index of its own on the store's tables and every store table in the store's own shape.
#pragma once

#include <string>

#include "storage/sqlite.h"

namespace corvalen {

// Which tables count as the store's own: the seven archive tables; those and the staffing drafts
// table (a plain workspace's archive); those and the drafts table (a protected database).
enum class StoreTables { Archive, Workspace, Protected };

// Refuses a database whose main schema holds a trigger or a view (anywhere), an index on one of
// the store's tables that the store does not create, or a store table whose columns, keys or
// references differ from the store's own. Tables the store does not know stay allowed.
// Throws Error("{subject} holds ..., which Corvalen does not create; nothing was changed"),
// naming what was found.
void check_store_schema(Connection& db, const std::string& subject, StoreTables tables);

}  // namespace corvalen
