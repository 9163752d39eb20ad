// The runtime components whose behaviour can change a result, with their versions.
#pragma once

#include "core/json.h"

namespace corvalen {

// {"language_runtime": ..., "xlsx_reader": ...}; recorded in every snapshot.
Json runtime_description();

}  // namespace corvalen
