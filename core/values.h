// The strict parsers of amounts, dates and identifiers, and the decimal text forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/json.h"

namespace corvalen {

// Nonnegative amount with at most `places` written decimal places, below 10^15.
Decimal money(const Json& value, int places = 2);
// The same for a value already known to be text (hot path of the engine).
Decimal money_text(std::string_view text, int places = 2);

// Two-place text ("18420.00").
std::string amount(const Decimal& value);
// Trimmed decimal text ("7.2500" -> "7.25").
std::string trimmed(const Decimal& value);

// Strict date parser; the result is always "YYYY-MM-DD".
std::string iso_date(const Json& value, std::string_view fmt = "%Y-%m-%d");
std::string iso_date_text(std::string_view text, std::string_view fmt = "%Y-%m-%d");

// Nonblank text without surrounding white space, returned unchanged.
std::string identifier(const Json& value);
bool is_identifier_text(std::string_view text);

// Text typed as a whole number: ASCII decimal digits with an optional sign, surrounding white
// space ignored. Absent for any other text, the empty text included, and beyond 64 bits.
std::optional<long long> whole_number(std::string_view text);

// The white-space set of identifiers and amounts.
bool is_white_space(char32_t code_point);

}  // namespace corvalen
