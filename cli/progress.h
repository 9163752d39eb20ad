// The one-line progress indicator of long runs and replays: shown on standard
// error only when it is a terminal and the work has taken more than a second,
// and erased when the work is done.
#pragma once

#include "cli/commands.h"

namespace corvalen::cli {

// Wraps an action so that it runs with the indicator (or exactly as before when
// standard error is not a terminal).
Action with_progress(Action action);

}  // namespace corvalen::cli
