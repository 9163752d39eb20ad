// Backup benchmark: backs up and restores a workspace holding one run over 100,000-row payroll and
// subcontractor sources, plain and protected, beside the floor of one scrypt key derivation and one
// SQLCipher key derivation. Prints times, sizes and peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <openssl/evp.h>

#include "bench/support/sources.h"
#include "io/files.h"
#include "storage/encrypted.h"
#include "storage/envelope.h"
#include "storage/migrate.h"
#include "storage/protected_workspace.h"
#include "storage/workspace.h"

using namespace corvalen;
namespace fs = std::filesystem;

namespace {

// The steady clock cannot jump when the system time is adjusted, so a difference is never
// negative.
double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `runs` timings; `prepare` runs untimed before each (to clear a destination).
double best_of(int runs, const std::function<void()>& prepare, const std::function<void()>& f) {
  // Starts above any real timing, so the first run replaces it. The minimum is kept because other
  // load on the machine can only lengthen a run.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    prepare();
    best = std::min(best, seconds_of(f));
  }
  return best;
}

// On Linux ru_maxrss is in KiB, hence the single division. It is a high-water mark of the whole
// process: it never falls, so a later figure includes what earlier steps needed.
long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void line(const char* what, double secs, const std::string& extra = "") {
  std::printf("%-44s %9.1f ms  %s\n", what, secs * 1e3, extra.c_str());
}

// file_size throws when the file is missing, so this is called only after the step that writes the
// file has succeeded.
std::string size_text(const fs::path& path) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f MiB", mib(fs::file_size(path)));
  return buffer;
}

// Times one step; a refusal is printed with the time it took instead of ending the benchmark.
bool step(const char* what, const std::function<void()>& prepare, const std::function<void()>& f,
          const std::function<std::string()>& extra = {}) {
  // Runs before the clock starts and outside the try, so clearing a destination is not timed and a
  // failure there is not reported as a refusal.
  prepare();
  const auto t0 = std::chrono::steady_clock::now();
  try {
    f();
  } catch (const std::exception& e) {
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    line(what, secs, std::string("refused: ") + e.what());
    return false;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The extra text is made after the time is taken, so reading a file's size does not count
  // towards the step.
  line(what, secs, extra ? extra() : "");
  return true;
}

// Runs the steps in order of dependence: the sources feed the calculation, its workspace feeds the
// plain backups and the migration, and each restore needs the backup before it. A restore is
// skipped when its backup was refused.
void measure(const fs::path& root, std::size_t rows, const Secret& passphrase,
             const Secret& backup_passphrase) {
  atomic_write(root / "payroll.csv", bench::payroll_csv(rows));
  atomic_write(root / "subcontractors.csv", bench::subcontractors_csv(rows));
  std::printf("-- one run over %zu payroll and %zu subcontractor rows\n", rows, rows);
  const Workspace ws(root / "w");
  const auto nothing = [] {};
  // Both helpers return closures that hold their own copy of the path, since the path passed in is
  // a temporary that is gone before step() calls them.
  const auto clear = [&](const fs::path& path) { return [path] { fs::remove_all(path); }; };
  const auto size_of = [](const fs::path& path) { return [path] { return size_text(path); }; };
  step(
      "setup: calculate into the plain workspace", nothing,
      [&] {
        ws.calculate(bench::contract_config(), {root / "payroll.csv"},
                     {root / "subcontractors.csv"});
      },
      [&] { return "database " + size_text(ws.db_path()); });
  const bool plain = step(
      "plain backup, no passphrase", clear(root / "b.zip"), [&] { ws.backup(root / "b.zip"); },
      size_of(root / "b.zip"));
  const bool sealed = step(
      "plain backup, sealed", clear(root / "b.cvbackup"),
      [&] { ws.backup(root / "b.cvbackup", &backup_passphrase); }, size_of(root / "b.cvbackup"));
  if (plain) {
    step("plain restore, no passphrase", clear(root / "r1"),
         [&] { Workspace::restore(root / "b.zip", root / "r1"); });
  }
  if (sealed) {
    step("plain restore, sealed", clear(root / "r2"),
         [&] { Workspace::restore(root / "b.cvbackup", root / "r2", &backup_passphrase); });
  }
  if (!step(
          "migrate to a protected workspace", clear(root / "p"),
          [&] { migrate(ws, root / "p", passphrase); },
          size_of(root / "p" / "workspace.sqlcipher"))) {
    // Without a protected workspace the remaining steps have no input. The folder is left in place
    // here; main removes its parent at the end.
    return;
  }
  // Opened outside step(), so the key derivation of this opening is not counted in the backup's
  // time.
  const ProtectedWorkspace pw(root / "p", passphrase);
  if (step(
          "protected backup", clear(root / "b.cvvault"),
          [&] { pw.backup(root / "b.cvvault", backup_passphrase); }, size_of(root / "b.cvvault"))) {
    step("protected restore", clear(root / "r3"),
         [&] { ProtectedWorkspace::restore(root / "b.cvvault", root / "r3", backup_passphrase); });
  }
  std::printf("peak resident memory so far %ld MiB\n", peak_mib());
  std::error_code ec;
  // Deletes this size's files before the next size is measured. The error_code form keeps a failed
  // removal from throwing.
  fs::remove_all(root, ec);
}

}  // namespace

int main() {
  // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/corvalen-bench-backup-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const Secret passphrase("benchmark workspace passphrase");
  const Secret backup_passphrase("benchmark backup passphrase");
  const int runs = 3;  // for the floors; the whole-workspace operations run once each
  // Line buffering shows each result as soon as its step ends, even when the output goes to a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The floors: one scrypt derivation of the envelope, one PBKDF2-HMAC-SHA512 derivation with
  // SQLCipher 4's 256,000 iterations, and one complete encrypted opening of a small database.
  const std::string salt(16, 's');
  const double scrypt = best_of(
      runs, [] {}, [&] { envelope::key_for(&backup_passphrase, salt); });
  // Derived once outside the lambda, so that only the PBKDF2 call itself is timed.
  const Secret key = archive_key(passphrase);
  const double pbkdf2 = best_of(
      runs, [] {},
      [&] {
        unsigned char out[64];
        PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), 256000, EVP_sha512(), sizeof out, out);
      });
  {
    // The block destroys this connection before the timed openings. Creating a table makes SQLite
    // write real pages, so that those openings meet an existing encrypted database.
    Connection small = connect_encrypted(root / "small.sqlcipher", passphrase);
    small.exec("CREATE TABLE t (a)");
  }
  // The returned connection is a temporary, so each timing covers closing it as well as opening
  // it.
  const double small_open = best_of(
      runs, [] {}, [&] { connect_encrypted(root / "small.sqlcipher", passphrase); });

  std::printf("Workspace backup benchmark\n");
  line("floor: one scrypt derivation (N=2^17, r=8)", scrypt);
  line("floor: one SQLCipher PBKDF2 (256,000 x SHA512)", pbkdf2);
  line("floor: one encrypted opening (small database)", small_open);
  // The full 100,000-row run, and a smaller one.
  for (const std::size_t rows : {bench::SOURCE_ROWS, bench::SOURCE_ROWS / 5}) {
    // With 100,000 source rows the two folders are "rows-100000" and "rows-20000". The larger run
    // goes first, so the peak printed after the smaller one cannot be below the larger one's.
    measure(root / ("rows-" + std::to_string(rows)), rows, passphrase, backup_passphrase);
  }
  std::printf("peak resident memory %ld MiB\n", peak_mib());

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
