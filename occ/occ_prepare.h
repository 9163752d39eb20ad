// The OCC workforce preparation: staffing facts checked and reconciled, hour by hour, against the
// normalized monthly ledger of one report. Pure: no files, no clock, no state.
#pragma once

#include <array>
#include <cstddef>

#include "core/json.h"
#include "core/limits.h"

namespace corvalen::occ {

// The one government attachment this build supports.
inline constexpr const char* TEMPLATE_ID = "occ-2031JW26Q00082-2026-08-06";

// The twelve form facts of a worker line, in form order.
inline constexpr std::array<const char*, 12> DETAIL_FIELDS = {
    "labor_category", "labor_type",     "last_name",    "first_name", "piv_number", "work_status",
    "work_location",  "contract_start", "contract_end", "work_email", "work_phone", "work_address"};

// Longest staffing text fact, in code points.
inline constexpr std::size_t TEXT_LIMIT = 500;
// Largest staffing document accepted anywhere.
inline constexpr std::size_t STAFFING_MAX_BYTES = MAX_STAFFING_BYTES;

// The review object for one monthly report and one staffing object. Staffing problems become
// exception records; an unusable report (or a non-object argument) throws Error.
Json prepare(const Json& monthly_report, const Json& staffing);

}  // namespace corvalen::occ
