// The SHA-256 of the Word template that ships with this build; the renderer refuses any other.
#pragma once

namespace corvalen::occ {

inline constexpr const char* TEMPLATE_SHA256 =
    "ecbcacc0ce52083417e3a5176f4fef88aafb87c84bd26d5d737cf73d8e887ab5";

}  // namespace corvalen::occ
