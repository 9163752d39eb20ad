// Subcontractors' SSE evidence that is about to run out: every verification whose end date falls
// on or before a day some days after the as-of date, lapsed ones included, with the sentence the
// window shows for each. Pure over the contract configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvalen {

inline constexpr long long DEFAULT_EXPIRY_DAYS = 45;
// The note of a verification whose status needs an end date and has none.
inline constexpr const char* NO_END_DATE = "no end date recorded";
// The note of a verification whose end date is not a date.
inline constexpr const char* INVALID_END_DATE = "end date is not a valid date";

// The number of days of the window, written as a whole number of zero or more; throws Error.
long long expiry_days(std::string_view text);

// The verifications of the configuration's subcontractors whose status is accepted only with an
// end date ("VERIFIED_SSE", "VERIFIED_NON_SSE") and whose `valid_to` is on or before `as_of` plus
// `within_days`, or missing or unreadable. Each: entity_id, name, status, valid_to, days_left
// (negative when lapsed, null without a date), note (null, NO_END_DATE or INVALID_END_DATE) and
// sentence. Those without a usable end date come first, then the soonest end first. `as_of` is
// checked as a date; when absent it is the last day of the configuration's reporting month.
// Throws Error for a configuration that is no object, a bad as-of date or negative days.
Json expiring_evidence(const Json& config, const std::optional<std::string>& as_of,
                       long long within_days = DEFAULT_EXPIRY_DAYS);

}  // namespace corvalen
