// The SHA-256 of the Word template that ships with this build; the renderer refuses any other.
#pragma once

namespace corvalen::occ {

inline constexpr const char* TEMPLATE_SHA256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace corvalen::occ
