// The program's version and the rule revision it implements: the one place both are written.
#pragma once

namespace corvalen {

inline constexpr const char* VERSION = "0.7.1";
inline constexpr const char* RULE_VERSION = "FAR-52.219-14-OCT2022-v1";

}  // namespace corvalen
