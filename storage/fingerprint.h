// The identity of this build of the program's code.
#pragma once

#include <string>

namespace corvalen {

// 64 lowercase hex digits over every source file of the program, computed when it was built.
std::string engine_fingerprint();

}  // namespace corvalen
