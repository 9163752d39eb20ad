// corvalen-cli summary: the printable summary or the review workbook of an archived run or of a
// verified package folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "review/review.h"
#include "storage/secret.h"

namespace corvalen::cli {

// Registers the summary subcommand and splits its work into two stages. While the command line is
// parsed, the callback only checks which options go together and stores a lambda in the caller's
// action; nothing is opened or written until that lambda runs. Both stages and the option bindings
// share one Options object. A workspace goes through open_folder, while an archive database or a
// package folder becomes a PackageInput, and either route ends in the PDF or XLSX writer and
// returns the path written.
void add_review_commands(CLI::App& app, Action& chosen) {
  auto* command = app.add_subcommand(
      "summary", "Write the printable summary (PDF) or the review workbook (XLSX) of a run");
  struct Options {
    std::string db;
    std::string workspace;
    std::string package;
    std::string passphrase_file;
    std::string run_id;
    std::string pdf;
    std::string xlsx;
  };
  auto options = std::make_shared<Options>();
  auto* db = command->add_option("--db", options->db, "Archive database file");
  auto* workspace = command->add_option("--workspace", options->workspace, "Workspace folder");
  auto* package = command->add_option("--package", options->package, "Report package folder");
  db->excludes(workspace)->excludes(package);
  workspace->excludes(package);
  command->add_option("--passphrase-file", options->passphrase_file,
                      "File holding the passphrase ('-' for standard input)");
  command->add_option("RUN_ID", options->run_id, "Run identifier (with --db or --workspace)");
  auto* pdf = command->add_option("--pdf", options->pdf, "Printable summary to write");
  auto* xlsx = command->add_option("--xlsx", options->xlsx, "Review workbook to write");
  pdf->excludes(xlsx);
  command->callback([options, &chosen] {
    const Options& o = *options;
    // Each test counts as 0 or 1, so --db a.db alone gives 1 + 0 + 0 = 1. The excludes rules
    // already stop two sources, so this mainly catches none at all, or an option given an empty
    // value.
    const int sources = !o.db.empty() + !o.workspace.empty() + !o.package.empty();
    if (sources != 1) {
      throw CLI::ValidationError("--db/--workspace/--package",
                                 "exactly one of --db, --workspace or --package is required");
    }
    // Equal emptiness is the error in both directions: no package and no RUN_ID, or a package
    // together with a RUN_ID.
    if (o.package.empty() == o.run_id.empty()) {
      throw CLI::ValidationError("RUN_ID", o.package.empty()
                                               ? "RUN_ID is required with --db or --workspace"
                                               : "RUN_ID is not taken with --package");
    }
    if (o.pdf.empty() == o.xlsx.empty()) {
      throw CLI::ValidationError("--pdf/--xlsx", "exactly one of --pdf or --xlsx is required");
    }
    chosen = [options] {
      const Options& o = *options;
      const bool as_pdf = !o.pdf.empty();
      const std::filesystem::path path = std::filesystem::absolute(as_pdf ? o.pdf : o.xlsx);
      if (!o.workspace.empty()) {
        const std::shared_ptr<WorkspaceBase> opened = open_folder(o.workspace, o.passphrase_file);
        if (as_pdf) {
          review::write_summary_pdf(*opened, o.run_id, path);
        } else {
          review::write_review_workbook(*opened, o.run_id, path);
        }
        return Printed(Json{{"path", path.string()}});
      }
      std::optional<Secret> passphrase;
      if (!o.db.empty() && !o.passphrase_file.empty()) {
        passphrase = read_passphrase_file(o.passphrase_file);
      }
      // The archived run receives a pointer into the local passphrase, which is declared first and
      // so outlives the input and the writing below.
      const review::PackageInput input =
          o.db.empty() ? review::PackageInput::package_folder(o.package)
                       : review::PackageInput::archived_run(o.db, o.run_id,
                                                            passphrase ? &*passphrase : nullptr);
      if (as_pdf) {
        review::write_summary_pdf(input, path);
      } else {
        review::write_review_workbook(input, path);
      }
      return Printed(Json{{"path", path.string()}});
    };
  });
}

}  // namespace corvalen::cli
