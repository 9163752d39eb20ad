// Runs the built corvalen-cli as a child process and collects what it printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/sanitizer.h"

namespace corvalen::testing {

struct CliRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs corvalen-cli with `args`, `input` on its standard input; with `address_space` (bytes) the
// child may map no more than that, so that running out of memory can be provoked.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "",
               std::size_t address_space = 0);

// Starts every command before waiting for any, so that they run at the same time.
std::vector<CliRun> run_cli_together(const std::vector<std::vector<std::string>>& commands);

}  // namespace corvalen::testing
