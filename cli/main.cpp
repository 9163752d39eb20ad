// corvalen-cli: prints each result as canonical JSON (exit 0), a failure's message alone on
// standard error (exit 1), or the usage on standard error for a usage error (exit 2).
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "core/errors.h"
#include "core/version.h"
#include "io/files.h"
#include "storage/secret.h"

namespace corvalen::cli {

// Holds the file readers that the subcommands share and the program's entry point. The readers
// replace a FileError with an Error that names the path. The entry point lets every command group
// register itself, parses the arguments, and then runs the one action that parsing left in chosen.
// Parsing and running have separate try blocks, which is what keeps usage errors (exit 2) apart
// from failures of the work itself (exit 1).
std::string read_file_bytes(const std::string& path) {
  try {
    return read_whole_file(path);
  } catch (const FileError&) {
    throw Error("Cannot read file: " + path);
  }
}

std::string read_document_bytes(const std::string& path, std::uint64_t limit,
                                std::string_view kind) {
  try {
    return read_document(path, limit, kind);
  } catch (const FileError&) {
    throw Error("Cannot read file: " + path);
  }
}

std::optional<std::string> read_file_bytes_within(const std::string& path, std::size_t limit) {
  try {
    return read_file_within(path, limit);
  } catch (const FileError&) {
    throw Error("Cannot read file: " + path);
  }
}

}  // namespace corvalen::cli

int main(int argc, char** argv) {
  using namespace corvalen;
  try {
    // Comes before any argument or passphrase is read; if it throws, the program stops here
    // instead of going on without it.
    disable_core_dumps();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  CLI::App app{"Corvalen " + std::string(VERSION) +
               ": the Limitations on Subcontracting calculation (FAR 52.219-14), headless"};
  app.set_version_flag("--version", "Corvalen " + std::string(VERSION),
                       "Print the version and exit");
  app.require_subcommand(1);
  // The registered callbacks hold a reference to this object, so it must outlive the parsing.
  cli::Action chosen;
  cli::add_core_commands(app, chosen);
  cli::add_import_commands(app, chosen);
  cli::add_evaluate_commands(app, chosen);
  cli::add_storage_commands(app, chosen);
  cli::add_workspace_commands(app, chosen);
  cli::add_occ_commands(app, chosen);
  cli::add_insight_commands(app, chosen);
  cli::add_review_commands(app, chosen);
  try {
    // The version and help requests are exceptions derived from ParseError, so their handlers must
    // come first; otherwise they would end as usage errors with exit 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp& e) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n" << app.help();
    return 2;
  }
  if (!chosen) {
    std::cerr << app.help();
    return 2;
  }
  try {
    const cli::Printed result = chosen();
    if (result.stored) {
      result.stored(
          [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
      std::fflush(stdout);
      return 0;
    }
    // The canonical text is built only when the action brought none, and the reference below then
    // picks whichever string is filled without copying it.
    const std::string text = result.text ? std::string() : canonical(result.value);
    const std::string& printed = result.text ? *result.text : text;
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::string operation;
    // Walks down the chain of parsed subcommands to name the operation, joining nested names with
    // spaces; a plain run gives "run".
    for (const CLI::App* command = &app; !command->get_subcommands().empty();) {
      command = command->get_subcommands().front();
      operation += (operation.empty() ? "" : " ") + command->get_name();
    }
    std::string message = failure_message(e, "\"" + operation + "\"");
    // Line breaks become spaces so that a failure stays on one line.
    for (char& c : message) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::cerr << message << "\n";
    return 1;
  }
}
