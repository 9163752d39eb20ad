// Generated payroll and subcontractor-payment sources (CSV and XLSX) with a matching contract
// configuration, for benchmarks of import, evaluation, whole runs and replay.
#pragma once

#include <cstddef>
#include <string>

#include "core/json.h"

namespace corvalen::bench {

// Data rows per generated source: with the heading row, exactly the 100,000-row limit.
inline constexpr std::size_t SOURCE_ROWS = 99999;

// The headings of the generated files (mapped columns and a few unmapped ones).
inline constexpr std::size_t PAYROLL_COLUMNS = 9;
inline constexpr std::size_t SUBCONTRACTOR_COLUMNS = 11;

// Deterministic sources: the same row count always gives the same bytes. Payroll rows fall in the
// reporting month 2026-08; subcontractor payments span the compliance period to date.
std::string payroll_csv(std::size_t rows = SOURCE_ROWS);
std::string payroll_xlsx(std::size_t rows = SOURCE_ROWS);
std::string subcontractors_csv(std::size_t rows = SOURCE_ROWS);
std::string subcontractors_xlsx(std::size_t rows = SOURCE_ROWS);

// A valid contract configuration for the generated sources: every entity key has an alias, every
// subcontractor carries SSE verification, coverage is confirmed, receipts cover the payments, and
// the import profiles map the generated headings (worksheets "Payroll" and "Payments").
Json contract_config();

}  // namespace corvalen::bench
