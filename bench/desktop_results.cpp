// Benchmark of the Results, Exceptions and source-detail display of a 100,000-row run in the
// real window on the offscreen platform: the calculation through "Import and calculate", then
// each display step timed on its own. Prints figures; asserts nothing about time.
#include <sys/resource.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/json.h"
#include "desktop/app.h"
#include "desktop/pages/exceptions_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/qt_dialogs.h"
#include "desktop/shown_report.h"
#include "desktop/theme.h"
#include "storage/verify.h"
#include "storage/workspace.h"
#include "support/sources.h"

namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes unchanged, with no translation of line ends. The stream is closed
// when it goes out of scope, so the file is complete on return.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The peak over the life of the process, which Linux gives in KiB. It never falls, so only a rise
// between two printed figures can be put down to the steps between them.
long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Handling one event can post others, such as a layout followed by a paint. A few passes pick
// those up, and the fixed count keeps the wait bounded.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The clock stops only after settle(), so the layout and painting a step sets off are counted with
// it.
double seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  settle();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Scrolls a table to its end and back, painting each time.
void scroll_through(QTableView* table) {
  // The three stops are worked out once before the loop: a maximum of 1000 gives 500, 1000 and 0.
  // repaint() paints at once, whereas update requests could be merged so that only the last
  // position was drawn.
  QScrollBar* bar = table->verticalScrollBar();
  for (int value : {bar->maximum() / 2, bar->maximum(), 0}) {
    bar->setValue(value);
    table->viewport()->repaint();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform while QApplication is constructed, so this must come first. A platform
  // already set in the environment is kept, which allows a run on a real screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  corvalen::desktop::prepare_application(application);
  // The process id keeps the folders of benchmarks running at the same time apart.
  const fs::path root =
      fs::temp_directory_path() / ("corvalen-bench-results-" + std::to_string(::getpid()));
  fs::create_directories(root);
  write_file(root / "payroll.csv", corvalen::bench::payroll_csv());
  write_file(root / "subcontractors.csv", corvalen::bench::subcontractors_csv());

  int status = 0;
  {
    // Locals are destroyed in reverse order: the app first, then the window and the dialogs it was
    // given. The block ends before the workspace folder is removed.
    corvalen::desktop::QtDialogs dialogs;
    QWidget window;
    corvalen::desktop::CorvalenApp app(&window, root / "workspace", nullptr, dialogs);
    window.show();
    settle();
    app.load_config(corvalen::bench::contract_config());
    app.draft().input_paths()["payroll"] = {root / "payroll.csv"};
    app.draft().input_paths()["subcontractors"] = {root / "subcontractors.csv"};

    const double calculation = seconds([&] {
      // start_calculation() leaves work going on after it returns, so this loop keeps handling
      // events, up to 20 ms a turn, until the app is no longer busy. Without it the timing would
      // end before the results were there.
      app.handle([&] { app.start_calculation(); });
      while (app.busy()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    // The absence of a shown report is what marks a failed calculation; the app's status text then
    // says why, and the exit code becomes 1. Holding the pointer keeps this report alive until the
    // end of the block.
    const std::shared_ptr<const corvalen::desktop::ShownReport> shown = app.shown_report();
    if (shown == nullptr) {
      std::fprintf(stderr, "the calculation failed: %s\n", app.status().toLocal8Bit().constData());
      status = 1;
    } else {
      const corvalen::Json& summary = shown->head()["compliance_summary"];
      const std::size_t contributions = shown->contributions().size();
      std::printf("status %s; %zu contributions, %zu exceptions\n",
                  summary["status"].get<std::string>().c_str(), contributions,
                  shown->head()["exceptions"].size());
      std::printf("calculation through the window (worker, poll, Results shown): %.2f s\n",
                  calculation);
      std::printf("peak memory after the calculation and its Results: %ld MiB\n", peak_mib());
      std::printf("shown report held: contributions %.1f MiB\n",
                  static_cast<double>(shown->contributions().bytes()) / (1 << 20));

      const std::string run_id = summary["run_id"].get<std::string>();
      // The floor of reading the run: its stored text handed over in pieces, and each piece
      // searched once for line feeds.
      std::size_t lines = 0;
      // Each comparison adds 0 or 1 to the count. Printing the total afterwards also keeps the
      // scan from being optimised away.
      const double floor = seconds([&] {
        app.workspace()->read_package_text(run_id, [&lines](std::string_view piece) {
          for (const char c : piece) lines += c == '\n';
        });
      });
      std::printf("the stored text read and its %zu lines counted: %.3f s\n", lines, floor);
      std::shared_ptr<const corvalen::desktop::ShownReport> read;
      // Reading the report and putting it on the pages are timed apart, so `read` is declared
      // outside the lambda to carry the report over to the next step.
      const double reading = seconds([&] {
        read = std::make_shared<const corvalen::desktop::ShownReport>(app.workspace(), run_id);
      });
      std::printf("what the pages show read from the stored text: %.3f s\n", reading);
      const double filling = seconds([&] { app.display_report(read); });
      std::printf("those shown (Results and Exceptions filled, Results shown): %.3f s\n", filling);
      // Gives up this function's hold on the second report before the archived run is opened;
      // `shown` still holds the first.
      read.reset();
      const double opened = seconds([&] { app.display_run(run_id); });
      std::printf("archived run opened, Results and Exceptions filled, Results shown: %.3f s\n",
                  opened);
      std::printf("peak memory after opening the archived run: %ld MiB\n", peak_mib());
      const double contributions_scroll =
          seconds([&] { scroll_through(app.results_page->contribution_tree); });
      std::printf("contributions table scrolled end to end: %.3f s\n", contributions_scroll);
      // The page is switched within the timing, so the figure holds both showing it and painting
      // its table at three positions.
      const double exceptions_page = seconds([&] {
        app.show("Exceptions");
        scroll_through(app.exceptions_page->exception_tree);
      });
      std::printf("Exceptions page shown and scrolled: %.3f s\n", exceptions_page);
      app.show("Results");

      QTableView* listing = nullptr;
      // The detail window is not handed back, so it is looked up by object name among the window's
      // children, after events have settled. If none is found, `listing` stays null, -1 is printed
      // for the rows and the scroll is skipped.
      const double sources = seconds([&] {
        app.handle([&] { app.results_page->show_sources(); });
        settle();
        for (QWidget* top : window.findChildren<QWidget*>("detail_window")) {
          listing = top->findChild<QTableView*>("detail_table");
        }
      });
      std::printf("all source rows opened, the source rows read first (%d rows): %.3f s\n",
                  listing != nullptr ? listing->model()->rowCount() : -1, sources);
      // Asks the app for its present report, since `shown` is still the one taken right after the
      // calculation.
      std::printf("source rows held: %.1f MiB\n",
                  static_cast<double>(app.shown_report()->dispositions().bytes()) / (1 << 20));
      if (listing != nullptr) {
        std::printf("all source rows scrolled end to end: %.3f s\n",
                    seconds([&] { scroll_through(listing); }));
      }
      // contribution_detail() takes no row, so one is selected beforehand, outside the timing. The
      // middle one is used: 100,000 contributions give row 50,000.
      app.results_page->contribution_tree->selectRow(static_cast<int>(contributions / 2));
      const double detail =
          seconds([&] { app.handle([&] { app.results_page->contribution_detail(); }); });
      std::printf("payment source detail opened: %.3f s\n", detail);
      std::printf("peak memory after the source rows: %ld MiB\n", peak_mib());

      // What "Export package" does for an archived run, without its folder chooser.
      const double exported =
          seconds([&] { app.workspace()->export_run(run_id, root / "export"); });
      std::printf(
          "Export package of the archived run (cut from its stored text): %.2f s, "
          "peak %ld MiB\n",
          exported, peak_mib());
      const double verified = seconds([&] { corvalen::verify_package(root / "export"); });
      std::printf("the exported folder verified: %.2f s\n", verified);
    }
    std::printf("peak memory: %ld MiB\n", peak_mib());
    // Windows are closed and the resulting events handled while the app and its window still
    // exist.
    app.close_windows();
    settle();
  }
  std::error_code error;
  // A removal that fails is ignored, so it does not change the exit status.
  fs::remove_all(root, error);
  return status;
}
