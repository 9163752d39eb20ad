// Benchmark of the whole calculation service on 100,000-row payroll and subcontractor sources:
// archive, import, evaluate, store, commit and export into a plain archive, then replay the run.
// Beside them, the floor of a run's work: reading and inflating both sources' bytes, one SHA-256
// pass over the stored snapshot and package texts and one write of those texts into a new SQLite
// file in one transaction. Each phase runs in its own child process, so its wall time and peak
// memory are its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "io/zip.h"
#include "storage/service.h"
#include "storage/sqlite.h"
#include "support/measure.h"
#include "support/sources.h"

namespace fs = std::filesystem;
using corvalen::Json;
using corvalen::bench::measure;
using corvalen::bench::read_file;
using corvalen::bench::write_file;

namespace {

// Whether the processor offers the SHA extensions (Linux's "sha_ni" flag).
bool sha_extensions() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("flags", 0) == 0) return (line + " ").find(" sha_ni ") != std::string::npos;
  return false;
}

// SHA-256 throughput of this machine in MB/s, over a 256 MiB buffer (best of three).
double sha256_mb_per_s() {
  const std::string buffer(256u << 20, 'x');
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string tag = corvalen::digest(buffer);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tag.size() == 64 && s < best) best = s;
  }
  return static_cast<double>(buffer.size()) / best / 1e6;
}

// The unavoidable work of a run over these sources: their bytes read and (for workbooks) every
// member inflated, one SHA-256 pass over the snapshot and package texts the run stored, and one
// write of those texts into a new SQLite file in one transaction. The texts are loaded from the
// run's archive before the clock starts; returns the seconds of the work itself.
double floor_work(const fs::path& root, const std::string& format, const fs::path& run_db,
                  const std::string& run_id, const fs::path& floor_db) {
  std::string snapshot, package;
  {
    corvalen::Connection db(run_db);
    corvalen::Statement select(db, "SELECT snapshot, package FROM runs WHERE id = ?");
    select.bind_text(1, run_id);
    if (!select.step()) throw corvalen::Error("run not found in its archive");
    snapshot = select.column_text(0);
    package = select.column_text(1);
  }
  const auto start = std::chrono::steady_clock::now();
  std::uintmax_t touched = 0;
  for (const char* kind : {"payroll", "subcontractors"}) {
    const std::string bytes = read_file(root / (std::string(kind) + "." + format));
    if (format == "xlsx") {
      corvalen::zip::Reader archive(bytes);
      for (const corvalen::zip::Member& member : archive.members()) {
        const std::string inflated = archive.read(member, member.size);
        touched += static_cast<std::uintmax_t>(std::count(inflated.begin(), inflated.end(), '<'));
      }
    } else {
      touched += static_cast<std::uintmax_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
  }
  const std::string tags = corvalen::digest(snapshot) + corvalen::digest(package);
  corvalen::Connection db(floor_db);
  db.exec("CREATE TABLE runs (id TEXT PRIMARY KEY, snapshot TEXT NOT NULL, package TEXT NOT NULL)");
  corvalen::Transaction transaction(db, corvalen::TransactionMode::immediate);
  corvalen::Statement insert(db, "INSERT INTO runs (id, snapshot, package) VALUES (?, ?, ?)");
  insert.bind_text(1, tags.substr(0, 64)).bind_text_ref(2, snapshot).bind_text_ref(3, package);
  insert.run();
  transaction.commit();
  db.close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (touched == 0) throw corvalen::Error("sources read as empty");
  std::printf("  floor texts: snapshot %.1f MiB, package %.1f MiB\n",
              static_cast<double>(snapshot.size()) / 1048576.0,
              static_cast<double>(package.size()) / 1048576.0);
  return seconds;
}

// Resident memory of this process now, in MiB.
double resident_mib() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// What the package a run hands back takes as a JSON tree (its stored text parsed): a run's peak
// is at least this.
void package_tree(const fs::path& run_db, const std::string& run_id) {
  std::string text;
  {
    corvalen::Connection db(run_db);
    corvalen::Statement select(db, "SELECT package FROM runs WHERE id = ?");
    select.bind_text(1, run_id);
    if (!select.step()) throw corvalen::Error("run not found in its archive");
    text = select.column_text(0);
  }
  const double before = resident_mib();
  const Json package = corvalen::load_json(text, true);
  std::printf("  package as a JSON tree: %.1f MiB\n", resident_mib() - before);
}

}  // namespace

int main(int argc, char** argv) {
  // The formats to measure, in order: by default both. One format alone ("bench_service xlsx")
  // measures it in a fresh process, unaffected by what the other format's phases left behind.
  // "bench_service sources FOLDER" only writes the contract and the sources into FOLDER, so that
  // the command line program can be timed on the same inputs.
  if (argc == 3 && std::string(argv[1]) == "sources") {
    const fs::path folder = argv[2];
    fs::create_directories(folder);
    write_file(folder / "contract.json", corvalen::canonical(corvalen::bench::contract_config()));
    write_file(folder / "payroll.csv", corvalen::bench::payroll_csv());
    write_file(folder / "subcontractors.csv", corvalen::bench::subcontractors_csv());
    write_file(folder / "payroll.xlsx", corvalen::bench::payroll_xlsx());
    write_file(folder / "subcontractors.xlsx", corvalen::bench::subcontractors_xlsx());
    std::printf("contract and sources written into %s\n", folder.c_str());
    return 0;
  }
  std::vector<std::string> formats(argv + 1, argv + argc);
  if (formats.empty()) formats = {"csv", "xlsx"};
  for (const std::string& format : formats) {
    if (format != "csv" && format != "xlsx") {
      std::fprintf(stderr, "usage: bench_service [csv|xlsx]... | bench_service sources FOLDER\n");
      return 2;
    }
  }
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-service-" + std::to_string(getpid()));
  fs::create_directories(root);
  const fs::path contract = root / "contract.json";
  write_file(contract, corvalen::canonical(corvalen::bench::contract_config()));
  write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());
  write_file(root / "payroll.xlsx", corvalen::bench::payroll_xlsx());
  write_file(root / "subcontractors.xlsx", corvalen::bench::subcontractors_xlsx());
  std::printf("sources: %zu data rows each; payroll.csv %ju bytes, payroll.xlsx %ju bytes\n",
              corvalen::bench::SOURCE_ROWS,
              static_cast<std::uintmax_t>(fs::file_size(root / "payroll.csv")),
              static_cast<std::uintmax_t>(fs::file_size(root / "payroll.xlsx")));

  bool ok = true;
  for (const std::string& format : formats) {
    const fs::path db = root / ("ledger-" + format + ".sqlite");
    const fs::path id_file = root / ("run-id-" + format);
    const double run_seconds = measure("run (" + format + ")", [&] {
      Json package =
          corvalen::run(contract, {root / ("payroll." + format)},
                        {root / ("subcontractors." + format)}, db, root / ("reports-" + format));
      write_file(id_file, package["compliance_summary"]["run_id"].get<std::string>());
      std::fprintf(stderr, "status %s\n",
                   package["compliance_summary"]["status"].get<std::string>().c_str());
      corvalen::release(package);
    });
    // The same run into an archive of its own, its stored text printed in pieces (to
    // /dev/null) as `corvalen-cli run` prints it: the package is never built, nor its text held.
    const fs::path text_db = root / ("ledger-text-" + format + ".sqlite");
    ok &= measure("run, text printed (" + format + ")", [&] {
            const auto stored = corvalen::run_stored(contract, {root / ("payroll." + format)},
                                                     {root / ("subcontractors." + format)}, text_db,
                                                     root / ("reports-text-" + format));
            std::FILE* out = std::fopen("/dev/null", "wb");
            if (out == nullptr) throw corvalen::Error("cannot open /dev/null");
            std::size_t printed = 0;
            stored->write([&](std::string_view piece) {
              printed += std::fwrite(piece.data(), 1, piece.size(), out);
            });
            std::fclose(out);
            if (printed == 0) throw corvalen::Error("no package text");
          }) >= 0;
    const std::string run_id = read_file(id_file);
    const double replay_seconds = measure("replay (" + format + ")", [&] {
      Json package = corvalen::replay(db, run_id);
      corvalen::release(package);
    });
    if (run_seconds >= 0) {
      ok &= measure("package tree (" + format + ")",
                    [&] { package_tree(db, read_file(id_file)); }) >= 0;
    }
    const fs::path floor_db = root / ("floor-" + format + ".sqlite");
    const fs::path floor_file = root / ("floor-seconds-" + format);
    const bool floor_ok = run_seconds >= 0 && measure("floor (" + format + ", with loading)", [&] {
                                                const double seconds =
                                                    floor_work(root, format, db, run_id, floor_db);
                                                write_file(floor_file, std::to_string(seconds));
                                                std::fflush(stdout);
                                              }) >= 0;
    const double floor_seconds = floor_ok ? std::stod(read_file(floor_file)) : -1.0;
    ok &= run_seconds >= 0 && replay_seconds >= 0 && floor_ok;
    if (floor_seconds > 0)
      std::printf("floor (%s) %.3f s;  run / floor %.2f;  replay / floor %.2f\n", format.c_str(),
                  floor_seconds, run_seconds / floor_seconds, replay_seconds / floor_seconds);
    std::printf("archive (%s): %.1f MiB\n", format.c_str(),
                static_cast<double>(fs::file_size(db)) / (1024.0 * 1024.0));
  }
  // Last, so that its large buffer is no memory the phases' child processes inherit (their first
  // writes to inherited pages would be copies).
  std::printf("SHA-256: %.0f MB/s on one thread; SHA extensions %s\n", sha256_mb_per_s(),
              sha_extensions() ? "present (sha_ni)" : "absent");
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
