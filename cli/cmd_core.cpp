// corvalen-cli subcommands of the core layer: calculate, validate, canonical and blank-contract.
#include <array>
#include <exception>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "core/calculator.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/records.h"
#include "core/values.h"

namespace corvalen::cli {

// Registers one subcommand per block. Parsing runs the callback of the subcommand that was given,
// which only stores a closure in `chosen`; files are read and results computed when that closure
// is called. Callbacks hold `chosen` by reference, so it must outlive the parsing of `app`.
void add_core_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand(
        "calculate", "Print the calculator's result for four amounts and a category");
    struct Options {
      std::string category;
      std::array<std::string, 4> amounts;
    };
    // CLI11 writes parsed values into these fields by reference after this function has returned,
    // so the options live on the heap, shared by the callback and the stored action.
    auto o = std::make_shared<Options>();
    command->add_option("CATEGORY", o->category, "Contract category")->required();
    command->add_option("GOVERNMENT_PAID", o->amounts[0], "Government amount paid")->required();
    command->add_option("MATERIALS", o->amounts[1], "Materials to exclude")->required();
    command->add_option("COUNTED", o->amounts[2], "Counted non-SSE subcontracting")->required();
    command->add_option("MARGIN", o->amounts[3], "Warning margin in percentage points")->required();
    command->callback([o, &chosen] {
      // The action takes its own share of the options and so does not depend on the parser staying
      // alive.
      chosen = [o] {
        // The amounts keep the order of the positionals: paid, materials, counted, margin. Each
        // passes through money_text first.
        return calculate(o->category, money_text(o->amounts[0]), money_text(o->amounts[1]),
                         money_text(o->amounts[2]), money_text(o->amounts[3]));
      };
    });
  }
  {
    auto* command = app.add_subcommand(
        "validate", "Print the configuration exception records of a contract file");
    auto contract = std::make_shared<std::string>();
    command->add_option("CONTRACT", *contract, "Contract configuration file")->required();
    command->callback([contract, &chosen] {
      chosen = [contract] {
        // As a calculation does: a file that cannot be read or parsed is one record.
        Json config;
        // Only reading and parsing are guarded. An Error thrown by validate_config itself is not
        // turned into a record and leaves the action.
        try {
          config =
              load_json(read_document_bytes(*contract, MAX_CONTRACT_BYTES, "The contract file"));
        } catch (const Error& e) {
          // The result stays an array, here with one element, so callers handle an unreadable
          // contract like one with findings.
          return Json::array(
              {ExceptionRecord("CONFIGURATION", State::MISSING_INPUT, e.what()).to_dict()});
        }
        return validate_config(config);
      };
    });
  }
  {
    auto* command = app.add_subcommand(
        "blank-contract", "Print the contract that \"New contract\" in the window starts from");
    command->callback([&chosen] { chosen = [] { return blank_contract(); }; });
  }
  {
    auto* command =
        app.add_subcommand("canonical", "Print the canonical text of a strictly loaded JSON file");
    struct Options {
      std::string file;
      bool allow_fractional = false;
    };
    auto o = std::make_shared<Options>();
    command->add_option("FILE", o->file, "JSON file")->required();
    command->add_flag("--allow-fractional", o->allow_fractional, "Admit fractional numbers");
    command->callback([o, &chosen] {
      chosen = [o] {
        // Fractional numbers are admitted only with the flag, which is off by default.
        return load_json(read_document_bytes(o->file, MAX_JSON_DOCUMENT_BYTES, "The JSON file"),
                         o->allow_fractional);
      };
    });
  }
}

}  // namespace corvalen::cli
