// The subcommand groups of corvalen-cli. Each group adds its subcommands to the app and, when one
// is chosen, stores the action that main runs; an action returns the JSON value to print.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/json.h"

namespace corvalen::cli {

using Action = std::function<Json()>;

// Each group binds its options and sets `chosen` from the subcommand's callback.
void add_core_commands(CLI::App& app, Action& chosen);     // calculate, validate, canonical
void add_engine_commands(CLI::App& app, Action& chosen);   // import, evaluate
void add_storage_commands(CLI::App& app, Action& chosen);  // run, replay, package, snapshot, verify, fingerprint, workspaces
void add_occ_commands(CLI::App& app, Action& chosen);      // occ ...

// The whole file as bytes; throws Error with a readable message.
std::string read_file_bytes(const std::string& path);

}  // namespace corvalen::cli
