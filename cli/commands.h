// The subcommand groups of corvalen-cli. Each group adds its subcommands to the app and, when one
// is chosen, stores the action that main runs; an action returns the JSON value to print, or that
// value's canonical text when it has it already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.h"
#include "core/limits.h"
#include "storage/workspace.h"

namespace corvalen::cli {

// What an action prints: the canonical text of `value`, or `text` when the action already holds
// that very text, or the text `stored` hands on in pieces (a run's stored package, never held
// whole), so that a large value is not written twice.
struct Printed {
  Printed(Json printed_value) : value(std::move(printed_value)) {}  // NOLINT: implicit on purpose
  static Printed canonical_text(std::string text) {
    Printed printed{Json()};
    printed.text = std::move(text);
    return printed;
  }
  // Printed as `write` hands it on, once the action has done everything else: a failure before
  // its first piece prints nothing.
  static Printed stored_text(std::function<void(const ByteSink&)> write) {
    Printed printed{Json()};
    printed.stored = std::move(write);
    return printed;
  }
  Json value;
  std::optional<std::string> text;
  std::function<void(const ByteSink&)> stored;
};

using Action = std::function<Printed()>;

// Each group binds its options and sets `chosen` from the subcommand's callback.
void add_core_commands(CLI::App& app,
                       Action& chosen);  // calculate, validate, canonical, blank-contract
void add_import_commands(CLI::App& app, Action& chosen);    // import
void add_evaluate_commands(CLI::App& app, Action& chosen);  // evaluate
void add_storage_commands(CLI::App& app,
                          Action& chosen);  // run, replay, package, snapshot, verify, fingerprint
void add_workspace_commands(
    CLI::App& app,
    Action& chosen);  // history, drafts, submit, backup, restore, create-protected, migrate
void add_occ_commands(CLI::App& app, Action& chosen);      // occ ...
void add_insight_commands(CLI::App& app, Action& chosen);  // trend, what-if, expiring
void add_review_commands(CLI::App& app, Action& chosen);   // summary

// Every subcommand opens a workspace folder through this: a protected folder is unlocked with the
// passphrase file, and refused with "Unlock the protected workspace first" when none is given.
std::shared_ptr<WorkspaceBase> open_folder(const std::string& dir,
                                           const std::string& passphrase_file,
                                           MissingFolder missing = MissingFolder::Refuse);

// The whole file as bytes; throws Error with a readable message.
std::string read_file_bytes(const std::string& path);
// A whole input document of at most `limit` bytes (read_document: regular files only, refused
// unread above the limit); throws Error as read_file_bytes does.
std::string read_document_bytes(const std::string& path, std::uint64_t limit,
                                std::string_view kind);
// The whole file when it holds at most `limit` bytes, else nothing (never more than `limit` + 1
// bytes are read); throws Error as read_file_bytes does.
std::optional<std::string> read_file_bytes_within(const std::string& path, std::size_t limit);

}  // namespace corvalen::cli
