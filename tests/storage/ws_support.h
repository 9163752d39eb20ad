// Helpers of the workspace tests: error messages, small contracts and sources, staffing draft rows
// and whole-tree snapshots for "nothing changed" checks.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "storage/sqlite.h"
#include "storage/staffing_drafts_table.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen::ws_testing {

namespace fs = std::filesystem;
using testing::message_of;
using testing::NO_ERROR;

// A small contract; it need not be complete: every configuration gives an archived run.
inline Json contract(const std::string& id, const std::string& month = "2026-07") {
  Json config = Json::object();
  config["contract_id"] = id;
  config["reporting_month"] = month;
  config["category"] = "services";
  return config;
}

// A payroll export whose bytes differ by `tag`.
inline fs::path payroll_file(const fs::path& folder, const std::string& tag) {
  const fs::path path = folder / ("payroll-" + tag + ".csv");
  testing::write_bytes(
      path, "employee_id,work_date,hours,labor_cost\nE-" + tag + ",2026-07-01,8,400.00\n");
  return path;
}

// Adds (or creates) the staffing drafts table with one row per draft text.
inline void add_staffing_drafts(Connection& db, const std::vector<std::string>& drafts) {
  db.exec(staffing_drafts::CREATE_SQL);
  for (const std::string& data : drafts) {
    Statement insert(db,
                     "INSERT INTO staffing_drafts (report_sha256, data, sha256) VALUES (?, ?, ?)");
    insert.bind_text(1, digest(data + "report"))
        .bind_blob(2, data)
        .bind_text(3, digest(data))
        .run();
  }
}

// report_sha256 -> (data, sha256) of every staffing draft row.
inline std::map<std::string, std::pair<std::string, std::string>> staffing_rows(Connection& db) {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  if (!staffing_drafts::has_table(db)) return rows;
  Statement query(db, "SELECT report_sha256, data, sha256 FROM staffing_drafts");
  while (query.step()) rows[query.column_text(0)] = {query.column_blob(1), query.column_text(2)};
  return rows;
}

// Relative path -> bytes of every regular file below `root`.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = testing::read_bytes(entry.path());
    } else if (entry.is_directory()) {
      files[fs::relative(entry.path(), root).string() + "/"] = "";
    }
  }
  return files;
}

// Names directly inside a folder.
inline std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvalen::ws_testing
