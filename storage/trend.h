// The compliance trend of a contract's archived runs and the figures of one run that a plan starts
// from, both read from the head of the stored texts: a run's contribution lists, its ledger and
// its imported rows are never read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "storage/secret.h"
#include "storage/sqlite.h"

namespace corvalen {

// The refusal of a plan on a run whose figures were never calculated.
inline constexpr const char* PLAN_NOT_CALCULATED =
    "This run was not calculated, so there are no figures to plan from";

// One element per archived run of `contract_id`, by reporting month and then creation time:
// month, run_id, created_at, observed_status, percentage, counted_non_sse, government_paid,
// limit_percent, warning_margin and compliance_period as the run's compliance summary states them
// (null where the run was not calculated), and latest_of_month (true for the newest run of its
// month). An unknown contract gives an empty array.
Json run_trend(Connection& db, const std::string& contract_id);
// The same on the plain archive file at `path`, opened read-only.
Json run_trend(const std::filesystem::path& path, const std::string& contract_id);

// The figures of a calculated run that a plan starts from: run_id, contract_id, month, category
// (the run's configuration), government_paid, excluded_materials, counted_non_sse and
// warning_margin_percentage_points (its compliance summary). Throws Error("Unknown archived run")
// or Error(PLAN_NOT_CALCULATED).
Json run_plan_basis(Connection& db, const std::string& run_id);
Json run_plan_basis(const std::filesystem::path& path, const std::string& run_id);

// The --db forms: the archive database at `db_path`, encrypted when a passphrase is given. A file
// that does not exist is refused rather than created empty.
Json archived_trend(const std::filesystem::path& db_path, const std::string& contract_id,
                    const Secret* archive_passphrase = nullptr);
Json archived_plan_basis(const std::filesystem::path& db_path, const std::string& run_id,
                         const Secret* archive_passphrase = nullptr);

// The members named `keys` of the object that opens a stored canonical document as its member
// `first_key` ("compliance_summary" of a package, "config" of a snapshot), read in blocks from
// the start of the text and without holding any other member. Absent keys are left out; nothing
// when the text is not laid out as canonical text (the caller then reads the whole document).
std::optional<Json> head_members(const CellReader& cell, std::string_view first_key,
                                 const std::vector<std::string_view>& keys);

}  // namespace corvalen
