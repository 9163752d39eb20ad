// The reviewer outputs of an archived run or a verified package folder: the printable summary
// (PDF) and the review workbook (XLSX). Both are made from the package alone and written
// atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "review/package_reader.h"

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::review {

// The note printed on every page of the summary.
inline constexpr const char* PREPARED_ONLY_NOTE =
    "Prepared only: not signed. The authorized officer reviews and certifies.";

// The sheets of the review workbook, in order.
inline constexpr const char* SUMMARY_SHEET = "Summary";
inline constexpr const char* CONTRIBUTIONS_SHEET = "Contributions";
inline constexpr const char* PAYMENTS_SHEET = "Government payments";
inline constexpr const char* EXCEPTIONS_SHEET = "Exceptions";
inline constexpr const char* LEDGER_SHEET = "Ledger";

// The number a workbook cell holds for a decimal text of the package, when a double holds that
// decimal faithfully: written as libxlsxwriter writes numbers (16 significant digits), it reads
// back as the same double, whose shortest round-trip text is the same decimal. Otherwise nothing,
// and the cell keeps the text (amounts of more than 15 significant digits, for instance).
std::optional<double> exact_cell_number(std::string_view text);

// Writes the printable summary (US Letter) of the package to `destination`.
void write_summary_pdf(const PackageInput& input, const std::filesystem::path& destination);
// Writes the review workbook of the package to `destination`.
void write_review_workbook(const PackageInput& input, const std::filesystem::path& destination);

// The file name a chooser proposes for an output of a contract's month: "{contract}-{month}-summary
// .pdf" or "{contract}-{month}-review.xlsx", every character other than a letter, a digit, '.',
// '-' or '_' replaced by '_' (so that no identifier can name a folder), "report" for a missing
// contract and the month left out when missing.
enum class Output { summary_pdf, review_workbook };
std::string suggested_file_name(const std::string& contract_id, const std::string& month,
                                Output output);

// The same for a run of a workspace, refused where the workspace refuses a package export (inside
// a protected workspace's folder).
void write_summary_pdf(const WorkspaceBase& workspace, const std::string& run_id,
                       const std::filesystem::path& destination);
void write_review_workbook(const WorkspaceBase& workspace, const std::string& run_id,
                           const std::filesystem::path& destination);

}  // namespace corvalen::review
