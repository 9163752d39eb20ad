// The evaluation engine: turns one frozen run snapshot into its report package.
#pragma once

#include <string>

#include "core/json.h"
#include "core/records.h"

namespace corvalen {

// Public address of the clause text that the rule implements; recorded in every audit block.
inline constexpr const char* RULE_SOURCE = "https://www.acquisition.gov/far/52.219-14";

// The report package of a snapshot: {"monthly_report", "exceptions", "compliance_summary"}.
// A pure function of the snapshot; bad data becomes blocking exception records, never an error.
Json build_package(const Json& snapshot);

// canonical() of the row's serialised form without "sources", written directly: the input of the
// row signature that tells identical copies of a record from conflicting ones.
std::string ledger_signature_text(const LedgerRow& row);

}  // namespace corvalen
