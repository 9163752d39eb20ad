// The contract configuration: its top-level keys, the reporting month and validate_config.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/limits.h"

namespace corvalen {

// The 23 top-level keys of a contract file.
inline const std::set<std::string, std::less<>> CONTRACT_FIELDS{
    "applicability_confirmed",
    "applicability_evidence",
    "calculation_basis",
    "category",
    "clause_version",
    "compliance_period",
    "contract_id",
    "contract_naics",
    "coverage",
    "currency",
    "entities",
    "government_payments",
    "import_profiles",
    "joint_venture",
    "mixed_contract",
    "nonmanufacturer",
    "period_evidence",
    "prime_program_status",
    "prime_small_business_verified",
    "prime_status_evidence",
    "reporting_month",
    "schema_version",
    "warning_margin_percentage_points",
};

// A new configuration for "New contract": the four fixed values, empty entities, receipts and
// coverage, and an import profile of each kind with its default header row, date pattern and
// delimiter.
Json blank_contract();

// ("YYYY-MM-01", last day) of the reporting month; throws Error.
std::pair<std::string, std::string> month_bounds(const Json& reporting_month);

// The serialised CONFIGURATION exception records, in the order the tests produce them. Never
// throws.
Json validate_config(const Json& config);

}  // namespace corvalen
