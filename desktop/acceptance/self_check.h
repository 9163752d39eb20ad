// The release self-check: drives the real window, hidden, through the whole monthly workflow over
// fictional fixtures, in a new output folder, with every network operation refused, and writes
// the evidence file "acceptance.json".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/json.h"

namespace corvalen::desktop {

class CorvalenApp;

// The run's own passphrases: they protect only the fictional workspaces and backups the run
// creates in its new output folder.
inline constexpr const char* ACCEPTANCE_WORKSPACE_PASSPHRASE =
    "Fictional acceptance workspace 0.7.1";
inline constexpr const char* ACCEPTANCE_BACKUP_PASSPHRASE = "Fictional acceptance backup 0.7.1";
inline constexpr const char* ACCEPTANCE_SUBMISSION_REFERENCE =
    "FICTIONAL customer filing reference";
inline constexpr const char* EVIDENCE_FILE = "acceptance.json";

// A step of the self-check that found the window or the archive not as it must be.
class AcceptanceFailure : public Error {
 public:
  using Error::Error;
};

struct AcceptanceOptions {
  // The longest wait for one calculation, on a monotonic clock.
  std::chrono::milliseconds calculation_limit{std::chrono::seconds(30)};
  // Called after each case with its mode and scenario (tests use it to act in the middle of a run).
  std::function<void(const std::string& mode, const std::string& scenario)> after_case;
};

// Runs the self-check; 0 when every step passed, 1 otherwise (also when `output` exists, which
// writes no evidence file). Needs a QApplication.
int run_acceptance(const std::filesystem::path& fixtures, const std::filesystem::path& output,
                   const AcceptanceOptions& options = {});

// Enters a configuration through the window's forms and record editors, then saves it as a
// draft. The window must be answered by scripted dialogs, which capture its error boxes.
void populate_forms(CorvalenApp& app, const Json& configuration);

// "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)": name, release and
// version of the running system.
std::string windows_version();

}  // namespace corvalen::desktop
