// corvalen-cli subcommands of the storage layer: run, replay, package and snapshot on an archive
// database or a workspace, offline verification of a package folder, and the build fingerprint.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/target.h"
#include "core/version.h"
#include "storage/fingerprint.h"
#include "storage/verify.h"

namespace corvalen::cli {

namespace {

// --summary: only the package's compliance summary (its run_id included) is printed.
void add_summary_option(CLI::App* command, bool& summary) {
  // CLI11 keeps the reference and writes through it during parsing, so the bool must outlive this
  // call; the callers pass a field of their shared Options.
  command->add_flag("--summary", summary, "Print only the package's compliance summary");
}

}  // namespace

// Each block registers one subcommand in the same pattern: options bound to shared storage, a
// callback that runs during parsing, and an action left in chosen for later. Both callback and
// action capture the shared pointer by value, because this function returns before anything is
// parsed and a plain local would be gone by then.
void add_storage_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand("run", "Calculate, archive and print the report package");
    struct Options {
      TargetOptions target;
      std::string contract;
      std::vector<std::string> payroll;
      std::vector<std::string> subcontractors;
      std::string output;
      bool summary = false;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("--contract", options->contract, "Contract configuration file")->required();
    command->add_option("--payroll", options->payroll, "Payroll source files, in order");
    command->add_option("--subcontractors", options->subcontractors,
                        "Subcontractor payment source files, in order");
    command->add_option("--output", options->output, "Folder to export the package into");
    add_summary_option(command, options->summary);
    command->callback([options, &chosen] {
      // Checked in the callback rather than in the action, so that the ValidationError leaves
      // app.parse and main reports a usage error with exit 2; thrown from the action it would end
      // as a plain failure with exit 1.
      check_target(options->target);
      chosen = with_progress([options]() -> Printed {
        const Options& o = *options;
        // The target is a temporary that is destroyed when this statement ends, before main
        // prints. A Printed that hands its text on in pieces must therefore own what it reads
        // from, as the ones built by the targets do.
        return open_target(o.target)->run(o.contract, o.payroll, o.subcontractors, o.output,
                                          o.summary);
      });
    });
  }
  {
    auto* command =
        app.add_subcommand("replay", "Recalculate an archived run and prove it identical");
    struct Options {
      TargetOptions target;
      std::string run_id;
      std::string output;
      bool summary = false;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("RUN_ID", options->run_id, "Run identifier")->required();
    command->add_option("--output", options->output, "Folder to export the package into");
    add_summary_option(command, options->summary);
    command->callback([options, &chosen] {
      check_target(options->target);
      // The progress wrapper covers the recalculation and the export only. Its line is erased when
      // the wrapped action returns, before main writes the package to standard output.
      chosen = with_progress([options] {
        const Options& o = *options;
        return open_target(o.target)->replay(o.run_id, o.output, o.summary);
      });
    });
  }
  {
    auto* command = app.add_subcommand("package", "Print (and export) the stored package of a run");
    struct Options {
      TargetOptions target;
      std::string run_id;
      std::string output;
      bool summary = false;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("RUN_ID", options->run_id, "Run identifier")->required();
    command->add_option("--output", options->output, "Folder to export the package into");
    add_summary_option(command, options->summary);
    command->callback([options, &chosen] {
      check_target(options->target);
      // Stored without with_progress, so fetching a package shows no progress line. With an output
      // folder the target exports the package as well as printing it.
      chosen = [options] {
        const Options& o = *options;
        return open_target(o.target)->package(o.run_id, o.output, o.summary);
      };
    });
  }
  {
    auto* command = app.add_subcommand("snapshot", "Print the stored snapshot of a run");
    struct Options {
      TargetOptions target;
      std::string run_id;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("RUN_ID", options->run_id, "Run identifier")->required();
    command->callback([options, &chosen] {
      check_target(options->target);
      // The JSON value that snapshot returns becomes a Printed through its implicit constructor,
      // so main writes it in canonical form.
      chosen = [options] { return open_target(options->target)->snapshot(options->run_id); };
    });
  }
  {
    auto* command = app.add_subcommand("verify", "Verify a report package folder offline");
    // A single value needs no Options struct, but it still has to be shared, since the action
    // reads it after this function has returned.
    auto directory = std::make_shared<std::string>();
    command->add_option("DIR", *directory, "Report package folder")->required();
    command->callback(
        [directory, &chosen] { chosen = [directory] { return verify_package(*directory); }; });
  }
  {
    auto* command = app.add_subcommand("fingerprint", "Print the engine fingerprint and version");
    command->callback([&chosen] {
      // Captures nothing and computes the fingerprint only when the action runs, so the other
      // subcommands do not pay for it at registration.
      chosen = [] {
        Json result = Json::object();
        result["engine_fingerprint"] = engine_fingerprint();
        result["version"] = VERSION;
        return result;
      };
    });
  }
}

}  // namespace corvalen::cli
