// corvalen-cli subcommands of the OCC workforce report: prepare, render, export, verify, and the
// staffing drafts of a workspace.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/errors.h"
#include "io/files.h"
#include "occ/occ_drafts.h"
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "occ/occ_render.h"
#include "storage/secret.h"

namespace corvalen::cli {
namespace {

namespace fs = std::filesystem;

// A staffing file: a regular file within the staffing limit, refused unread otherwise.
std::string staffing_bytes(
    const std::string& path,
    const char* too_large = "Staffing JSON exceeds the 10 MiB preparation limit") {
  // Both the thrown FileError and the returned refusal become an Error, so callers have one kind
  // of failure to handle.
  RegularRead read;
  try {
    read = read_regular_file(path, occ::STAFFING_MAX_BYTES, true);
  } catch (const FileError&) {
    throw Error("Cannot read file: " + path);
  }
  // Size is tested before the general refusal because it has its own message, which the caller may
  // replace to suit its command.
  if (read.refusal == ReadRefusal::TooLarge) throw Error(too_large);
  if (read.refusal != ReadRefusal::None)
    throw Error("The staffing file is not a regular file: " + path + "; it was not read");
  // A member of a local is not moved implicitly on return, so without the move up to 10 MiB would
  // be copied.
  return std::move(read.bytes);
}

// Gives the report's bytes unparsed, for the export that takes them as they are; report_file
// parses the same bytes for the other commands.
std::string report_bytes(const std::string& path) {
  return read_document_bytes(path, MAX_REPORT_FILE_BYTES, "The monthly report file");
}

// Fractional numbers are admitted in a report, whereas the staffing JSON parsed in this file is
// loaded without them.
Json report_file(const std::string& path) { return load_json(report_bytes(path), true); }

}  // namespace

// Nests the report commands under `occ`. As elsewhere in the tool, a callback only stores the
// action in `chosen`, and the `[=]` captures copy the shared pointers, so the parsed strings live
// as long as the action.
void add_occ_commands(CLI::App& app, Action& chosen) {
  auto* occ = app.add_subcommand("occ", "OCC monthly workforce report");
  // A bare `occ` is a usage error, since no action would have been chosen.
  occ->require_subcommand(1);

  {
    auto* command = occ->add_subcommand(
        "prepare", "Print the preparation of a monthly report and staffing facts");
    auto report = std::make_shared<std::string>();
    auto staffing = std::make_shared<std::string>();
    command->add_option("REPORT", *report, "Monthly report JSON file")->required();
    command->add_option("STAFFING", *staffing, "Staffing JSON file")->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        return occ::prepare(report_file(*report), load_json(staffing_bytes(*staffing), false));
      };
    });
  }
  {
    auto* command = occ->add_subcommand("render", "Write the unsigned Word draft");
    auto report = std::make_shared<std::string>();
    auto staffing = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto template_file = std::make_shared<std::string>();
    command->add_option("REPORT", *report, "Monthly report JSON file")->required();
    command->add_option("STAFFING", *staffing, "Staffing JSON file")->required();
    command->add_option("OUT", *out, "Word draft to write")->required();
    command->add_option("--template", *template_file,
                        "Template file (refused unless it is the shipped one)");
    command->callback([=, &chosen] {
      chosen = [=] {
        // Without --template the source keeps its default state, and render decides what that
        // means; a path is set only when one was given.
        occ::TemplateSource source;
        if (!template_file->empty()) source = fs::path(*template_file);
        // The whole draft is built in memory before anything is written, so a failure in reading
        // or rendering leaves an existing OUT file untouched.
        std::string bytes =
            occ::render(report_file(*report), source, load_json(staffing_bytes(*staffing), false));
        // Made absolute so that the printed path still holds when read from another working
        // directory.
        fs::path path = fs::absolute(*out);
        atomic_write(path, bytes);
        return Json{{"path", path.string()}};
      };
    });
  }
  {
    auto* command =
        occ->add_subcommand("export", "Write an OCC review folder and print the preparation");
    auto package = std::make_shared<std::string>();
    auto report = std::make_shared<std::string>();
    auto staffing = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto docx = std::make_shared<bool>(false);
    auto* package_option =
        command->add_option("--package", *package, "Verified report package folder");
    auto* report_option = command->add_option("--report", *report, "Monthly report JSON file");
    // Rejects both options together during parsing; the callback below deals with neither being
    // given.
    package_option->excludes(report_option);
    command->add_option("STAFFING", *staffing, "Staffing JSON file")->required();
    command->add_option("OUTPUT", *output, "New review folder")->required();
    command->add_flag("--docx", *docx, "Include the unsigned Word draft");
    command->callback([=, &chosen] {
      // The two flags are equal when both are empty or both are filled. With neither option given
      // it compares true with true and throws; an option given an empty value counts as not given.
      if (package->empty() == report->empty())
        throw CLI::ValidationError("Give exactly one of --package and --report");
      chosen = [=] {
        // A package is passed on as paths, so the export reads the folder and the staffing file
        // itself. A lone report is read here, under the size limits above, and passed on as bytes.
        if (!package->empty()) return occ::export_preparation(*package, *staffing, *output, *docx);
        return occ::export_preparation_bytes(report_bytes(*report), staffing_bytes(*staffing),
                                             *output, *docx);
      };
    });
  }
  {
    auto* command = occ->add_subcommand("verify", "Verify an OCC review folder");
    auto dir = std::make_shared<std::string>();
    auto replay = std::make_shared<bool>(false);
    command->add_option("DIR", *dir, "Review folder")->required();
    command->add_flag("--replay", *replay, "Recompute the preparation and the Word draft");
    // Without --replay the flag stays false, and verify_preparation is told not to recompute.
    command->callback(
        [=, &chosen] { chosen = [=] { return occ::verify_preparation(*dir, *replay); }; });
  }
  {
    auto* command =
        occ->add_subcommand("draft", "Print the saved staffing draft of a monthly report");
    auto workspace = std::make_shared<std::string>();
    auto passphrase = std::make_shared<std::string>();
    auto report = std::make_shared<std::string>();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase,
                        "Passphrase file of a protected workspace (- for stdin)");
    command->add_option("REPORT", *report, "Monthly report JSON file")->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        // The report is read and parsed before the workspace is opened, so an unreadable report
        // fails without touching the passphrase file or stdin.
        Json monthly_report = report_file(*report);
        auto draft = occ::drafts::load(*open_folder(*workspace, *passphrase), monthly_report);
        // Having no saved draft is a normal answer, printed as JSON null rather than raised as an
        // error.
        if (!draft) return Json(nullptr);
        return Json{{"data", draft->first}, {"sha256", draft->second}};
      };
    });
  }
  {
    auto* command =
        occ->add_subcommand("save-draft", "Save staffing facts as the draft of a monthly report");
    auto workspace = std::make_shared<std::string>();
    auto passphrase = std::make_shared<std::string>();
    auto report = std::make_shared<std::string>();
    auto staffing = std::make_shared<std::string>();
    auto expected = std::make_shared<std::string>();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase,
                        "Passphrase file of a protected workspace (- for stdin)");
    auto* expected_option =
        command->add_option("--expected", *expected, "Version tag last loaded or saved");
    command->add_option("REPORT", *report, "Monthly report JSON file")->required();
    command->add_option("STAFFING", *staffing, "Staffing JSON file")->required();
    command->callback([=, &chosen] {
      std::optional<std::string> tag;
      // The count tells an omitted option from one given as an empty string: omitted leaves the
      // tag unset, while `--expected ""` passes on an empty tag.
      if (expected_option->count() > 0) tag = *expected;
      chosen = [=] {
        Json monthly_report = report_file(*report);
        // The staffing bytes go to save unparsed, unlike in prepare and render, and an oversized
        // file gets wording about drafts. Both files are read before the workspace is opened.
        std::string data = staffing_bytes(*staffing, "Staffing draft must be at most 10 MiB");
        // Save returns the identifier of what it stored, printed under the same `sha256` key that
        // the draft command uses.
        return Json{{"sha256", occ::drafts::save(*open_folder(*workspace, *passphrase),
                                                 monthly_report, data, tag)}};
      };
    });
  }
}

}  // namespace corvalen::cli
