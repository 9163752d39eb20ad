// Import benchmark: read_source, and the bare CSV and XLSX readers, over 100,000-row payroll and
// subcontractor sources. Prints cells/s, MB/s and peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/support/sources.h"
#include "engine/csv.h"
#include "engine/source.h"
#include "engine/xlsx.h"
#include "io/zip.h"

using namespace corvalen;

namespace {

// Best of a few runs, in CPU seconds of the process (every thread's share counted, so that work
// handed to other threads is not hidden): on a busy machine wall time mostly measures the
// neighbours; the wall time of the same run is printed beside it.
struct Timing {
  double cpu = 1e30, wall = 1e30;
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Timing seconds_of(const std::function<void()>& f, int runs = 3) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = process_cpu_seconds();
    f();
    double cpu = process_cpu_seconds() - c0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cpu < best.cpu) best = {cpu, wall};
  }
  return best;
}

long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void report(const char* what, std::size_t bytes, std::size_t cells, Timing t) {
  std::printf("%-22s cpu %8.1f ms (wall %8.1f ms) %7.2f Mcells/s %8.1f MB/s  peak %ld MiB\n", what,
              t.cpu * 1e3, t.wall * 1e3, static_cast<double>(cells) / t.cpu / 1e6,
              static_cast<double>(bytes) / t.cpu / 1e6, peak_mib());
}

}  // namespace

int main() {
  Json config = bench::contract_config();
  const Json& payroll_profile = config["import_profiles"]["payroll"];
  const Json& payment_profile = config["import_profiles"]["subcontractors"];
  struct Source {
    const char* name;
    std::string file;
    std::string bytes;
    const Json* profile;
    const char* kind;
    std::size_t columns;
  };
  std::vector<Source> sources;
  sources.push_back({"payroll CSV", "payroll.csv", bench::payroll_csv(), &payroll_profile,
                     "payroll", bench::PAYROLL_COLUMNS});
  sources.push_back({"payroll XLSX", "payroll.xlsx", bench::payroll_xlsx(), &payroll_profile,
                     "payroll", bench::PAYROLL_COLUMNS});
  sources.push_back({"subcontractors CSV", "payments.csv", bench::subcontractors_csv(),
                     &payment_profile, "subcontractors", bench::SUBCONTRACTOR_COLUMNS});
  sources.push_back({"subcontractors XLSX", "payments.xlsx", bench::subcontractors_xlsx(),
                     &payment_profile, "subcontractors", bench::SUBCONTRACTOR_COLUMNS});
  std::printf("generated sources, peak %ld MiB before reading\n", peak_mib());
  for (const Source& s : sources) {
    std::size_t cells = (bench::SOURCE_ROWS + 1) * s.columns;
    std::printf("%s: %zu bytes, %zu rows x %zu columns\n", s.name, s.bytes.size(),
                bench::SOURCE_ROWS + 1, s.columns);
    bool xlsx = s.file.find(".xlsx") != std::string::npos;
    std::size_t seen = 0;
    Timing reader = seconds_of([&] {
      seen = 0;
      if (xlsx) {
        corvalen::zip::Reader archive(s.bytes);
        XlsxWorkbook book(archive);
        auto ws = book.open((*s.profile)["sheet"].get<std::string>());
        while (const XlsxRow* row = ws->next()) seen += row->width();
      } else {
        CsvReader reader(s.bytes, ",");
        std::vector<std::string_view> fields;
        while (reader.next(fields)) seen += fields.size();
      }
    });
    report(xlsx ? "  XLSX reader alone" : "  CSV reader alone", s.bytes.size(), seen, reader);
    if (xlsx) {
      // The same rows read by expat alone, the reader's way before the worksheet scanner.
      Timing expat = seconds_of([&] {
        seen = 0;
        corvalen::zip::Reader archive(s.bytes);
        XlsxWorkbook book(archive);
        auto ws =
            book.open((*s.profile)["sheet"].get<std::string>(), UINT64_MAX, SheetReader::Expat);
        while (const XlsxRow* row = ws->next()) seen += row->width();
      });
      report("  XLSX reader (expat)", s.bytes.size(), seen, expat);
    }
    // Rows are freed after the clock stops, the way a run drops them: that cost belongs to
    // whoever drops the rows. read_source_rows reads into the compact rows; their JSON form
    // (what a snapshot holds) is read_source.
    std::size_t rows = 0;
    Timing compact, whole;
    double freeing_compact = 0, freeing = 0;
    const auto free_timed = [](auto& value, double& seconds) {
      auto t0 = std::chrono::steady_clock::now();
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Json>) {
        release(value);
      } else {
        value = {};
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int run = 0; run < 3; ++run) {
      SourceRows read;
      Timing t =
          seconds_of([&] { read = read_source_rows(s.file, s.bytes, *s.profile, s.kind); }, 1);
      if (t.cpu < compact.cpu) compact = t;
      rows = read.size();
      free_timed(read, freeing_compact);
      Json kept;
      t = seconds_of([&] { kept = read_source(s.file, s.bytes, *s.profile, s.kind); }, 1);
      if (t.cpu < whole.cpu) whole = t;
      if (kept.size() != rows) std::printf("  the two forms differ in length\n");
      free_timed(kept, freeing);
    }
    report("  read_source_rows", s.bytes.size(), cells, compact);
    std::printf("  freeing the rows: %.2f ms\n", freeing_compact * 1e3);
    report("  read_source (JSON)", s.bytes.size(), cells, whole);
    std::printf("  freeing the JSON rows: %.1f ms\n", freeing * 1e3);
    if (rows != bench::SOURCE_ROWS) std::printf("  unexpected row count %zu\n", rows);
  }
  std::printf("peak resident memory %ld MiB\n", peak_mib());
  return 0;
}
