// Runs the built corvalen-cli as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace corvalen::testing {

struct CliRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs corvalen-cli with `args`, `input` on its standard input.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace corvalen::testing
