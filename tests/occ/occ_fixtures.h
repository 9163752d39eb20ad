// Small OCC fixtures: an August 2026 monthly report with payroll and subcontractor records, and
// staffing facts that allocate every in-period hour exactly.
#pragma once

#include <string>

#include "core/json.h"
#include "occ/occ_prepare.h"

namespace corvalen::occ_testing {

// Builds the two JSON inputs that the preparation tests feed together: a monthly report and the
// staffing facts that account for its August hours. The two sides meet on kind, source system and
// record identifier, so ledger_row and allocation have to spell those three alike. The hours
// balance exactly: 8 + 7.5 = 15.5 for payroll and 10 + 6 = 16 for the subcontract record. Each
// call returns a fresh value, so a test may edit its copy freely.
inline constexpr const char* RUN_ID =
    "5d1c3e0f2a4b6c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f";

// Hours are passed as text, so the written decimal places survive. One date fills both date
// fields, which keeps the row's period unambiguous.
inline Json ledger_row(const std::string& kind, const std::string& system,
                       const std::string& record, const std::string& entity,
                       const std::string& work_date, const std::string& hours, long long row) {
  Json r = Json::object();
  r["record_id"] = record;
  r["kind"] = kind;
  r["source_system"] = system;
  r["contract_id"] = "W91-26-C-0042";
  r["date"] = work_date;
  r["work_date"] = work_date;
  r["entity_id"] = entity;
  r["hours"] = hours;
  // The file identifier is 64 characters long, all 'a' for payroll and all 'b' for other kinds, so
  // the two imports look like different files. An in-period record with an empty sources array is
  // refused, so each row carries one.
  r["sources"] = Json::array({Json{{"file_id", std::string(64, kind == "payroll" ? 'a' : 'b')},
                                   {"sheet", "CSV"},
                                   {"row", row},
                                   {"columns", Json{{"hours", "D"}}}}});
  return r;
}

// The monthly report: Alice's two payroll days, one ACME subcontract record worked in August, and
// one ACME record worked in July (paid in August, so outside the form's period).
inline Json monthly_report() {
  Json report = Json::object();
  report["schema_version"] = "1";
  report["contract_id"] = "W91-26-C-0042";
  report["reporting_period"] =
      Json{{"month", "2026-08"}, {"start", "2026-08-01"}, {"end", "2026-08-31"}};
  // The totals cover August work: 15.5 is 8 + 7.5, and 16 is S-1 alone, without the 4 hours of
  // S-0.
  report["workforce_totals"] =
      Json{{"prime_employee_count", 1},           {"prime_hours", "15.5"},
           {"prime_labor_cost", "620.00"},        {"subcontractor_hours", "16"},
           {"subcontractor_payments", "2400.00"}, {"data_status", "VERIFIED"}};
  // Tests address these rows by index: 0 and 1 are Alice's days, 2 is S-1 and 3 is the July row.
  // Append new rows rather than inserting them.
  report["monthly_ledger"] = Json::array({
      ledger_row("payroll", "adp", "P-1", "E-ALICE", "2026-08-03", "8", 2),
      ledger_row("payroll", "adp", "P-2", "E-ALICE", "2026-08-04", "7.5", 3),
      ledger_row("subcontractors", "ap", "S-1", "V-ACME", "2026-08-10", "16", 2),
      ledger_row("subcontractors", "ap", "S-0", "V-ACME", "2026-07-28", "4", 3),
  });
  report["compliance_ledger"] = Json::array();
  report["reconciliation"] = Json::object();
  report["compliance"] = Json{{"run_id", RUN_ID}, {"status", "COMPLIANT"}};
  report["exceptions"] = Json::array();
  report["audit"] = Json{{"run_id", RUN_ID}};
  report["certification"] = Json{{"signed", false},
                                 {"status", "PREPARED ONLY"},
                                 {"responsible_party", "Customer authorized officer"}};
  return report;
}

// Holds exactly the four keys that an allocation may have; a fifth is reported as
// ALLOCATION_FORMAT. Hours is a Json value rather than a string, so a value of another type can be
// passed too.
inline Json allocation(const std::string& kind, const std::string& system,
                       const std::string& record, Json hours) {
  return Json{{"kind", kind},
              {"source_system", system},
              {"record_id", record},
              {"hours", std::move(hours)}};
}

// The parameters are the facts that differ between people; the rest is fixed and valid. The
// contract dates span all of 2026, so August work falls inside them, and the email address is
// built from the first name.
inline Json worker(const std::string& line, const std::string& worker_id,
                   const std::string& employer, const std::string& last, const std::string& first,
                   const std::string& piv, Json allocations) {
  Json w = Json::object();
  w["line_id"] = line;
  w["worker_id"] = worker_id;
  w["employer_id"] = employer;
  w["labor_category"] = "Program Analyst";
  w["labor_type"] = "Technical";
  w["last_name"] = last;
  w["first_name"] = first;
  w["piv_number"] = piv;
  w["work_status"] = "Full-Time";
  w["work_location"] = "Onsite";
  w["contract_start"] = "2026-01-01";
  w["contract_end"] = "2026-12-31";
  w["work_email"] = first + "@example.com";
  w["work_phone"] = "(202) 555-0100";
  w["work_address"] = "100 Main Street, Springfield, VA 22150";
  w["evidence"] = "HR roster 2026-08";
  w["allocations"] = std::move(allocations);
  return w;
}

// Alice (prime) takes both payroll days; Bob and Carol of ACME split S-1 as 10 + 6 hours.
inline Json staffing() {
  Json s = Json::object();
  s["schema_version"] = "1";
  s["template_id"] = occ::TEMPLATE_ID;
  s["contract_id"] = "W91-26-C-0042";
  // Has just start and end, unlike the report's period, which also has a month. Adding the month
  // here gives PERIOD_MISMATCH.
  s["period"] = Json{{"start", "2026-08-01"}, {"end", "2026-08-31"}};
  s["contractor"] = Json{{"uei", "ABCDEF123456"},
                         {"company_name", "Prime Co LLC"},
                         {"piid", "2031JW26Q00082"},
                         {"evidence", "SAM record 2026-08"}};
  s["applicability_confirmed"] = true;
  s["applicability_evidence"] = "Contract section H.12";
  s["coverage_confirmed"] = true;
  s["coverage_evidence"] = "Payroll and AP exports 2026-08";
  // The order fixes the pointers that tests expect: Alice is /workers/0, Bob /workers/1 and Carol
  // /workers/2. Bob and Carol carry V-ACME as employer because that is the entity on S-1; another
  // employer there makes the allocation fail its identity check.
  s["workers"] = Json::array({
      worker("line-a", "E-ALICE", "PRIME", "Able", "Alice", "PIV-A",
             Json::array({allocation("payroll", "adp", "P-1", "8"),
                          allocation("payroll", "adp", "P-2", "7.5")})),
      worker("line-b", "W-BOB", "V-ACME", "Baker", "Bob", "PIV-B",
             Json::array({allocation("subcontractors", "ap", "S-1", "10")})),
      worker("line-c", "W-CAROL", "V-ACME", "Cole", "Carol", "PIV-C",
             Json::array({allocation("subcontractors", "ap", "S-1", "6")})),
  });
  return s;
}

}  // namespace corvalen::occ_testing
