// Calculated monthly runs for the trend and what-if tests: one contract whose compliance period is
// the year 2026, receipts of 10000.00 in each month and one non-SSE payment whose amount decides
// the month's percentage.
#pragma once

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "storage/archive_fixtures.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"

namespace corvalen::testing {

// The contract of one month (such as "2026-03"); every month before December is interim, so each
// run is calculated with its observed status.
inline Json month_contract(const std::string& month,
                           const std::string& contract_id = "W912-TREND") {
  Json config = archive_contract(contract_id);
  const auto [first, last] = month_bounds(month);
  config["reporting_month"] = month;
  config["government_payments"][0]["date"] = month + "-15";
  config["coverage"]["payroll"]["start"] = first;
  config["coverage"]["payroll"]["end"] = last;
  config["coverage"]["subcontractors"]["end"] = last;
  config["coverage"]["government_payments"]["end"] = last;
  return config;
}

// Calculates the month in `ws` with a non-SSE payment of `counted` (a two-place text) dated in the
// month; returns the run's package.
inline Json calculate_month(const WorkspaceBase& ws, const std::filesystem::path& folder,
                            const std::string& month, const std::string& counted,
                            const std::string& contract_id = "W912-TREND") {
  const std::filesystem::path payroll = folder / ("payroll-" + month + ".csv");
  const std::filesystem::path payments = folder / ("payments-" + month + "-" + counted + ".csv");
  write_bytes(payroll, "Record,Contract,Date,Employee,Hours,Cost\nP-1," + contract_id + "," +
                           month + "-03,1001,8,400.00\n");
  write_bytes(payments, "Record,Contract,Paid,Worked,Vendor,Hours,Amount,Materials,Further\nA-" +
                            month + "," + contract_id + "," + month + "-10," + month +
                            "-05,V-9,10," + counted + ",0.00,0.00\n");
  return ws.calculate(month_contract(month, contract_id), {payroll}, {payments});
}

// A clock that gives each call the next second of 2026-12-01.
inline Clock counting_clock() {
  auto count = std::make_shared<int>(0);
  return [count] {
    const int n = (*count)++;
    const std::string seconds = (n % 60 < 10 ? "0" : "") + std::to_string(n % 60);
    const std::string minutes = (n / 60 < 10 ? "0" : "") + std::to_string(n / 60);
    return "2026-12-01T10:" + minutes + ":" + seconds + "+00:00";
  };
}

}  // namespace corvalen::testing
