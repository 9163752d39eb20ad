// libFuzzer target of the schema checks of restored databases. Each input part (cut at "\n--\n")
// is one SQL statement run, on a crafting connection without the system's protections (the
// schema writable), against a new archive; the image is then opened as a backup's database is
// and checked. A database the checks accept must hold no trigger, no view, no index on a store
// table that the store does not make and every store table in its own shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sqlcipher/sqlite3.h>

#include "core/errors.h"
#include "fuzz_split.h"
#include "storage/schema_check.h"
#include "storage/sqlite.h"
#include "storage/staffing_drafts_table.h"
#include "storage/store.h"

namespace {

// Ends a statement that runs long (a recursive query, a large table).
int progress(void* counter) { return ++*static_cast<int*>(counter) > 200; }

// No statement may reach other files.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

bool mentions(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; same && k < word.size(); ++k) {
      const char c = text[i + k];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[k];
    }
    if (same) return true;
  }
  return false;
}

std::string text_of(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // VACUUM INTO writes a file of its own.
  if (size > 4096 || mentions(input, "vacuum")) return 0;
  const auto parts = corvalen::fuzz::split_parts(input, 8);

  sqlite3* crafted = nullptr;
  if (sqlite3_open_v2(":memory:", &crafted, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    std::abort();
  int steps = 0;
  sqlite3_progress_handler(crafted, 1000, progress, &steps);
  sqlite3_set_authorizer(crafted, authorize, nullptr);
  sqlite3_limit(crafted, SQLITE_LIMIT_LENGTH, 1 << 20);
  for (const corvalen::ArchiveTable& table : corvalen::archive_tables())
    sqlite3_exec(crafted, table.create_sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(crafted, corvalen::staffing_drafts::CREATE_SQL, nullptr, nullptr, nullptr);
  sqlite3_exec(crafted, "INSERT INTO metadata VALUES ('schema_version', '1')", nullptr, nullptr,
               nullptr);
  sqlite3_exec(crafted, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
  for (std::string_view part : parts) {
    steps = 0;
    const std::string sql(part);
    sqlite3_exec(crafted, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_int64 image_size = 0;
  unsigned char* image = sqlite3_serialize(crafted, "main", &image_size, 0);
  sqlite3_close(crafted);
  if (image == nullptr) return 0;

  try {
    corvalen::Connection db = corvalen::Connection::open_memory();
    if (sqlite3_deserialize(db.handle(), "main", image, image_size, image_size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
        SQLITE_OK)
      return 0;
    int checked_steps = 0;
    sqlite3_progress_handler(db.handle(), 1000, progress, &checked_steps);
    try {
      corvalen::check_store_schema(db, "The backup", corvalen::StoreTables::Workspace);
    } catch (const corvalen::Error&) {
      return 0;
    }
    // Accepted: nothing in the schema may be what the store never makes.
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "SELECT type, name, tbl_name FROM main.sqlite_master", -1,
                           &query, nullptr) != SQLITE_OK)
      return 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
      const std::string type = text_of(query, 0);
      const std::string name = text_of(query, 1);
      const std::string table = text_of(query, 2);
      if (type == "trigger" || type == "view") std::abort();
      bool store_table = table == "staffing_drafts";
      for (const corvalen::ArchiveTable& archive : corvalen::archive_tables())
        store_table = store_table || archive.name == table;
      if (type == "index" && store_table && name.rfind("sqlite_autoindex_", 0) != 0) std::abort();
    }
    sqlite3_finalize(query);
    // The rest of the restore's checks may refuse; they must not fail otherwise.
    try {
      corvalen::check_restored_archive(db);
    } catch (const corvalen::Error&) {
    }
  } catch (const corvalen::Error&) {
  }
  return 0;
}
