// The SHA-256 of the Word template that ships with this build; the renderer refuses any other.
#pragma once

namespace corvalen::occ {

inline constexpr const char* TEMPLATE_SHA256 =
    "fb176dd77639eab9ed32e3030713c1843a52c489da8a72828749c96463e5488e";

}  // namespace corvalen::occ
