// corvalen-cli subcommands that look beyond one month: the compliance trend of a contract's runs,
// a what-if plan on an archived run, and the SSE evidence that is about to run out.
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/target.h"
#include "core/evidence_expiry.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/plan.h"

namespace corvalen::cli {

// Registers three subcommands whose callbacks store the work in `chosen` for later. The first two
// work on a workspace target and check its options while parsing; the third reads only a contract
// file and needs no target.
void add_insight_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand(
        "trend", "Print the compliance trend of a contract: one element per archived run");
    struct Options {
      TargetOptions target;
      std::string contract;
    };
    // Shared ownership keeps the fields that CLI11 fills alive after this function returns, for
    // both the callback and the stored action.
    auto o = std::make_shared<Options>();
    add_target_options(command, o->target);
    command->add_option("--contract", o->contract, "Contract identifier")->required();
    command->callback([o, &chosen] {
      // The target options are checked before an action is stored, so a combination that
      // check_target refuses by throwing never reaches the point of opening anything.
      check_target(o->target);
      // The target is opened only when the action runs, and it is held just for this one
      // expression.
      chosen = [o] { return open_target(o->target)->trend(o->contract); };
    });
  }
  {
    auto* command = app.add_subcommand(
        "what-if", "Print the calculator's result for a run's amounts plus planned ones");
    struct Options {
      TargetOptions target;
      std::string run_id;
      PlannedAmounts planned;
    };
    auto o = std::make_shared<Options>();
    add_target_options(command, o->target);
    // The run is required, while the three planned amounts are optional: those not given stay as
    // PlannedAmounts initialises them.
    command->add_option("RUN_ID", o->run_id, "Run identifier")->required();
    command->add_option("--add-counted", o->planned.counted,
                        "Counted non-SSE subcontracting to add");
    command->add_option("--add-paid", o->planned.paid, "Government payments to add");
    command->add_option("--add-materials", o->planned.materials, "Materials to exclude to add");
    command->callback([o, &chosen] {
      check_target(o->target);
      chosen = [o] {
        // The archived run supplies the basis and plan_ahead combines it with the planned amounts;
        // nothing here writes the result back to the workspace.
        return plan_ahead(open_target(o->target)->plan_basis(o->run_id), o->planned);
      };
    });
  }
  {
    auto* command = app.add_subcommand(
        "expiring", "Print the subcontractors whose SSE evidence ends within the window");
    struct Options {
      std::string contract;
      // Optional values keep an omitted option apart from a given one. An omitted as-of date is
      // handed on empty, and expiring_evidence settles the default.
      std::optional<std::string> as_of;
      std::optional<std::string> within;
    };
    auto o = std::make_shared<Options>();
    command->add_option("CONTRACT", o->contract, "Contract configuration file")->required();
    command->add_option("--as-of", o->as_of,
                        "Date to count from, YYYY-MM-DD (default: the end of the reporting month)");
    command->add_option("--within", o->within, "Days after the as-of date (default: 45)");
    command->callback([o, &chosen] {
      chosen = [o] {
        // The text of --within is parsed only when it was given; otherwise the default constant
        // applies. This happens before the contract is read, so a window that expiry_days rejects
        // is reported first.
        const long long days = o->within ? expiry_days(*o->within) : DEFAULT_EXPIRY_DAYS;
        return expiring_evidence(
            load_json(read_document_bytes(o->contract, MAX_CONTRACT_BYTES, "The contract file")),
            o->as_of, days);
      };
    });
  }
}

}  // namespace corvalen::cli
