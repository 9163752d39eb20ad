// Small contract and source fixtures shared by the archive and service tests.
#pragma once

#include <string>

#include "core/json.h"

namespace corvalen::testing {

// A contract whose every validated fact is acceptable: one employee, one subcontractor,
// CSV profiles for both kinds.
inline Json archive_contract(const std::string& contract_id = "W912-TEST-01") {
  // The raw string is interrupted twice to insert contract_id, once for the contract and once for
  // payment R-1, so the two always agree. The id goes in unescaped and must not hold a quote or
  // backslash. The column names and the alias keys "1001" and "V-9" are matched by the CSV
  // functions below; a change to one side needs the same change on the other.
  return Json::parse(R"({
    "schema_version": "1", "clause_version": "OCT2022", "currency": "USD",
    "calculation_basis": "payments", "contract_id": ")" +
                     contract_id + R"(",
    "reporting_month": "2026-08", "category": "services", "contract_naics": "541512",
    "prime_program_status": "small_business", "applicability_confirmed": true,
    "applicability_evidence": "EV-APP", "prime_small_business_verified": true,
    "prime_status_evidence": "EV-PRIME", "joint_venture": false, "nonmanufacturer": false,
    "mixed_contract": false,
    "compliance_period": {"start": "2026-01-01", "end": "2026-12-31", "basis": "base"},
    "period_evidence": "EV-PERIOD", "warning_margin_percentage_points": "5.00",
    "entities": [
      {"id": "E-1", "name": "Ada", "kind": "employee", "reporting_classification": "Engineer",
       "active_from": "2025-01-01", "aliases": [{"source_system": "PAY", "external_key": "1001"}]},
      {"id": "S-1", "name": "Vendor", "kind": "subcontractor",
       "reporting_classification": "Subcontractor", "active_from": "2025-01-01",
       "aliases": [{"source_system": "AP", "external_key": "V-9"}],
       "sse_verification": {"status": "VERIFIED_NON_SSE", "valid_from": "2026-01-01",
                            "valid_to": "2026-12-31", "evidence": "EV-SSE", "verified_by": "QA"}}
    ],
    "government_payments": [
      {"id": "R-1", "contract_id": ")" +
                     contract_id + R"(", "date": "2026-08-15",
       "amount": "10000.00", "materials": "0", "evidence": "EV-R1"}
    ],
    "coverage": {
      "payroll": {"start": "2026-01-01", "end": "2026-08-31", "complete": true, "evidence": "C1"},
      "subcontractors": {"start": "2026-01-01", "end": "2026-08-31", "complete": true, "evidence": "C2"},
      "government_payments": {"start": "2026-01-01", "end": "2026-08-31", "complete": true, "evidence": "C3"}
    },
    "import_profiles": {
      "payroll": {"source_system": "PAY", "header_row": 1, "delimiter": ",",
        "date_format": "%Y-%m-%d",
        "columns": {"record_id": "Record", "contract_id": "Contract", "date": "Date",
                    "entity_key": "Employee", "hours": "Hours", "labor_cost": "Cost"}},
      "subcontractors": {"source_system": "AP", "header_row": 1, "delimiter": ",",
        "date_format": "%Y-%m-%d",
        "columns": {"record_id": "Record", "contract_id": "Contract", "date": "Paid",
                    "work_date": "Worked", "entity_key": "Vendor", "hours": "Hours",
                    "amount_paid": "Amount", "materials": "Materials",
                    "further_subcontracted": "Further"}}
    }
  })");
}

// Two rows for the employee with alias 1001, both in the reporting month 2026-08. They come to
// 15.5 hours and 775.00 at 50.00 an hour. The text ends with a line break, so a test can append
// further rows directly; record ids P-1 and P-2 are then already taken.
inline std::string archive_payroll_csv(const std::string& contract_id = "W912-TEST-01") {
  return "Record,Contract,Date,Employee,Hours,Cost\n"
         "P-1," +
         contract_id +
         ",2026-08-03,1001,8,400.00\n"
         "P-2," +
         contract_id + ",2026-08-04,1001,7.5,375.00\n";
}

// One row for the vendor with alias V-9, worked on 5 August and paid on 10 August 2026. The
// profile reads the payment day from "Paid" as the date and the work day from "Worked", and both
// fall within the vendor's verification and the coverage period. Materials and further
// subcontracting are 0.00, so nothing is set against the 2000.00.
inline std::string archive_subcontractors_csv(const std::string& contract_id = "W912-TEST-01") {
  return "Record,Contract,Paid,Worked,Vendor,Hours,Amount,Materials,Further\n"
         "A-1," +
         contract_id + ",2026-08-10,2026-08-05,V-9,10,2000.00,0.00,0.00\n";
}

}  // namespace corvalen::testing
