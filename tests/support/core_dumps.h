// Reads back from /proc whether a started program turned core dumps off for itself.
#pragma once

#include <string>
#include <vector>

namespace corvalen::testing {

// The line /proc/PID/limits shows for a process whose core dumps are off.
inline const std::string CORE_DUMPS_OFF =
    "Max core file size        0                    0                    bytes";

// Starts `program` with `args` (core dumps allowed without bound, standard input a pipe kept
// open so that it waits there), watches /proc until its core size limit reads zero or ten
// seconds pass, ends it, and returns the "Max core file size" line last read. Empty when the
// limit cannot be raised for the child here (then nothing can be shown).
std::string core_limit_seen(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvalen::testing
