// corvalen-cli: the import subcommand, which prints the imported rows of one source file under the
// contract's import profile of a kind, or under a profile file.
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/errors.h"
#include "core/json.h"
#include "engine/source.h"

namespace corvalen::cli {

void add_import_commands(CLI::App& app, Action& chosen) {
  auto* command = app.add_subcommand("import", "Print the imported rows of one source file");
  struct Options {
    std::string kind, contract, profile, source;
  };
  auto o = std::make_shared<Options>();
  command->add_option("--kind", o->kind, "Source kind")
      ->required()
      ->check(CLI::IsMember({"payroll", "subcontractors"}));
  auto* contract = command->add_option(
      "--contract", o->contract, "Contract configuration file (its import profile of the kind)");
  auto* profile = command->add_option("--profile", o->profile, "Import profile JSON file");
  contract->excludes(profile);
  profile->excludes(contract);
  command->add_option("SOURCE", o->source, "CSV or XLSX source file")->required();
  command->callback([o, contract, profile, command, &chosen] {
    if (contract->count() + profile->count() != 1)
      throw CLI::RequiredError(command->get_name() + ": one of --contract and --profile");
    chosen = [o] {
      Json chosen_profile = Json::object();
      if (!o->contract.empty()) {
        // The same choice as a calculation: the kind's entry of import_profiles, empty when absent.
        Json config =
            load_json(read_document_bytes(o->contract, MAX_CONTRACT_BYTES, "The contract file"));
        if (config.is_object()) {
          auto profiles = config.find("import_profiles");
          if (profiles != config.end() && profiles->is_object()) {
            auto entry = profiles->find(o->kind);
            if (entry != profiles->end()) chosen_profile = *entry;
          }
        }
      } else {
        chosen_profile =
            load_json(read_document_bytes(o->profile, MAX_CONTRACT_BYTES, "The profile file"));
      }
      // A source over the limit is not read whole, whatever its size: refused as one byte over.
      const std::optional<std::string> bytes = read_file_bytes_within(o->source, MAX_BYTES);
      if (!bytes) throw ImportFailure("Source exceeds the 30 MB Phase 1 limit");
      // The rows' text is written straight from their compact form: the JSON rows are never
      // held whole.
      const SourceRows rows = read_source_rows(o->source, *bytes, chosen_profile, o->kind);
      const std::vector<StreamedArray> arrays = {
          {rows.size(), [&rows](std::size_t i) { return rows.row(i); }}};
      return Printed::canonical_text(canonical(streamed_array(0), arrays));
    };
  });
}

}  // namespace corvalen::cli
