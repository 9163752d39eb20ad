// Runs the built corvalen as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace corvalen::testing {

struct ProgramRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the program at `path` with `args`; `drop` names environment variables the child goes
// without.
ProgramRun run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& drop = {});
// Runs the built corvalen with `args`.
ProgramRun run_corvalen(const std::vector<std::string>& args,
                        const std::vector<std::string>& drop = {});

}  // namespace corvalen::testing
