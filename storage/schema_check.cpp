// The schema check of databases from elsewhere (backups, older folders, copies): everything in the
// schema is compared with what the store's own statements make in an empty database.
#include "storage/schema_check.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "core/errors.h"
#include "storage/protected_tables.h"
#include "storage/staffing_drafts_table.h"
#include "storage/store.h"

namespace corvalen {

namespace {

// The statements that make every table the store knows.
std::vector<std::string> store_statements(StoreTables tables) {
  std::vector<std::string> statements;
  for (const ArchiveTable& table : archive_tables()) statements.push_back(table.create_sql);
  if (tables != StoreTables::Archive) statements.emplace_back(staffing_drafts::CREATE_SQL);
  if (tables == StoreTables::Protected) statements.emplace_back(protected_tables::DRAFTS_SQL);
  return statements;
}

// Separates the columns of a row in the texts compared below; no name holds it in practice, and
// a collision could only make two different shapes equal by that byte.
constexpr char SEPARATOR = '\x1f';

std::string column_text(Statement& statement, int index) {
  return statement.column_is_null(index) ? std::string("\x1enull") : statement.column_text(index);
}

std::string joined(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    text += part;
    text += SEPARATOR;
  }
  return text;
}

// Every row of a query as one text per row, its columns separated by a byte no name holds.
std::vector<std::string> rows_of(Connection& db, const std::string& sql, const std::string& name) {
  std::vector<std::string> rows;
  Statement query(db, sql);
  query.bind_text(1, name);
  while (query.step()) {
    std::string row;
    for (int i = 0; i < query.column_count(); ++i) {
      row += column_text(query, i);
      row += SEPARATOR;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// What a table's shape is made of: its columns (hidden and generated ones included), its
// references and its indexes with their columns.
std::vector<std::string> table_shape(Connection& db, const std::string& table) {
  std::vector<std::string> shape = rows_of(
      db, "SELECT type, ncol, wr, strict FROM pragma_table_list WHERE schema = 'main' AND name = ?",
      table);
  for (std::string& row : rows_of(db, "SELECT * FROM pragma_table_xinfo(?, 'main')", table))
    shape.push_back(joined({"column", row}));
  for (std::string& row : rows_of(db, "SELECT * FROM pragma_foreign_key_list(?, 'main')", table))
    shape.push_back(joined({"reference", row}));
  std::vector<std::string> indexes;
  {
    Statement list(db,
                   "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?, 'main') "
                   "ORDER BY name");
    list.bind_text(1, table);
    while (list.step()) {
      const std::string index = list.column_text(0);
      shape.push_back(joined(
          {"index", index, column_text(list, 1), column_text(list, 2), column_text(list, 3)}));
      indexes.push_back(index);
    }
  }
  for (const std::string& index : indexes) {
    for (std::string& row : rows_of(db, "SELECT * FROM pragma_index_xinfo(?, 'main')", index))
      shape.push_back(joined({"index column", row}));
  }
  return shape;
}

struct SchemaEntry {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
};

std::vector<SchemaEntry> schema_entries(Connection& db) {
  std::vector<SchemaEntry> entries;
  Statement query(db, "SELECT type, name, tbl_name, sql FROM main.sqlite_master ORDER BY rowid");
  while (query.step()) {
    SchemaEntry entry{column_text(query, 0), column_text(query, 1), column_text(query, 2),
                      std::nullopt};
    if (!query.column_is_null(3)) entry.sql = query.column_text(3);
    entries.push_back(std::move(entry));
  }
  return entries;
}

[[noreturn]] void refuse(const std::string& subject, const std::string& found) {
  throw Error(subject + " holds " + found +
              ", which Corvalen does not create; nothing was changed");
}

}  // namespace

void check_store_schema(Connection& db, const std::string& subject, StoreTables tables) {
  Connection reference = Connection::open_memory();
  for (const std::string& sql : store_statements(tables)) reference.exec(sql);
  std::map<std::string, SchemaEntry> made;
  for (SchemaEntry& entry : schema_entries(reference)) made[entry.name] = std::move(entry);
  const auto is_store_table = [&](const std::string& name) {
    const auto it = made.find(name);
    return it != made.end() && it->second.type == "table";
  };

  const std::vector<SchemaEntry> entries = schema_entries(db);
  // Triggers, views and indexes first, so that a foreign index is named as such rather than as a
  // change of its table.
  for (const SchemaEntry& entry : entries) {
    if (entry.type == "trigger") {
      refuse(subject, "the trigger \"" + entry.name + "\" on the table " + entry.table);
    }
    if (entry.type == "view") refuse(subject, "the view \"" + entry.name + "\"");
    if (entry.type == "index") {
      if (!is_store_table(entry.table)) continue;  // tables the store does not know are allowed
      const auto it = made.find(entry.name);
      if (it == made.end() || it->second.type != "index" || it->second.table != entry.table ||
          it->second.sql != entry.sql) {
        refuse(subject, "the index \"" + entry.name + "\" on the table " + entry.table);
      }
    }
  }
  for (const SchemaEntry& entry : entries) {
    if (entry.type == "table" && is_store_table(entry.name)) {
      if (table_shape(db, entry.name) != table_shape(reference, entry.name)) {
        refuse(subject, "the table " + entry.name + " with other columns or keys");
      }
    }
  }
}

}  // namespace corvalen
