// The Limitations on Subcontracting calculator: exact arithmetic on four amounts and a category.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/json.h"

namespace corvalen {

// Category key -> legal limit as a two-place fraction (0.50, 0.85, 0.75).
inline const std::map<std::string, Decimal, std::less<>> LIMITS{
    {"general_construction", Decimal(85, -2)},
    {"services", Decimal(50, -2)},
    {"special_trade_construction", Decimal(75, -2)},
    {"supplies", Decimal(50, -2)},
};

// The result object, or throws Error with the first failing test's message.
Json calculate(std::string_view category, const Decimal& government_paid, const Decimal& materials,
               const Decimal& counted_non_sse, const Decimal& warning_margin);

}  // namespace corvalen
