// Writes a PNG of every page and window of the real desktop window, built on the offscreen
// platform over a temporary workspace filled with a contract file (the practice contract unless
// another is given), on three screens: 1280x720, 1024x768, and 1280x720 at scale factor 2 (a
// 2560x1440 screen with QT_SCALE_FACTOR=2), each into a sub-folder of that name. Each screen is
// drawn by a child process of this program, since the platform's screen and scale are fixed when
// a process starts. Every picture is checked for cut-off texts, short tables and windows larger
// than the screen; the faults are printed, and the program then ends with status 1.
//
//   corvalen_screenshots OUTPUT_FOLDER [CONTRACT_JSON]
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/json.h"
#include "desktop/app.h"
#include "desktop/help_windows.h"
#include "desktop/pages/history_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/plan_ahead_box.h"
#include "desktop/record_editor.h"
#include "desktop/scripted_dialogs.h"
#include "desktop/theme.h"
#include "desktop/workspace_open.h"
#include "io/files.h"
#include "occ/ui/occ_page.h"
#include "occ/ui/staffing_editors.h"
#include "storage/workspace.h"
#include "tools/layout_check.h"

namespace {

using corvalen::desktop::CorvalenApp;

// Only for the fictional workspace the lock page is shown on.
constexpr const char* LOCK_PASSPHRASE = "screenshot workspace passphrase";

// One pass can post further events, such as a layout that asks for a repaint, so the queue is
// worked through five times before a picture is taken.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The faults the layout check found in the pictures so far.
int layout_fault_count = 0;

void save(QWidget* widget, const QDir& folder, const QString& name) {
  settle();
  const QString path = folder.filePath(name + ".png");
  if (!widget->grab().save(path)) {
    std::fprintf(stderr, "could not write %s\n", path.toLocal8Bit().constData());
    ++layout_fault_count;
    return;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  for (const QString& fault : corvalen::tools::layout_faults(widget)) {
    std::fprintf(stderr, "layout fault: %s: %s\n", path.toLocal8Bit().constData(),
                 fault.toLocal8Bit().constData());
    ++layout_fault_count;
  }
}

// Saves the window as it is and, when any of its scrolling areas can scroll, once more with each
// scrolled to its end (NAME-end), then back to the top.
void save_with_end(QWidget* widget, const QDir& folder, const QString& name) {
  save(widget, folder, name);
  std::vector<QScrollBar*> bars;
  for (QScrollArea* area : widget->findChildren<QScrollArea*>()) {
    if (area->isVisible() && area->verticalScrollBar()->maximum() > 0)
      bars.push_back(area->verticalScrollBar());
  }
  if (bars.empty()) return;
  for (QScrollBar* bar : bars) bar->setValue(bar->maximum());
  save(widget, folder, name + "-end");
  for (QScrollBar* bar : bars) bar->setValue(0);
}

// File names sort in the order the pictures are taken: 3 and "Pay & Hours" give
// "03-pay-and-hours". The "&" is spelled out first because the loop would otherwise turn it into a
// dash.
QString file_name(int number, const QString& label) {
  QString slug = label.toLower();
  slug.replace("&", "and");
  for (QChar& c : slug) {
    // Each other character becomes its own dash, so " · " leaves "---". One replace pass makes
    // that "--", which is why the collapsing below repeats until no pair is left.
    if (!c.isLetterOrNumber()) c = '-';
  }
  while (slug.contains("--")) slug.replace("--", "-");
  return QString("%1-%2").arg(number, 2, 10, QChar('0')).arg(slug);
}

// Calculates the practice month through the window, changed by `change`, and waits for it.
bool calculate(CorvalenApp& app, const std::filesystem::path& practice, corvalen::Json contract) {
  app.load_config(contract);
  app.draft().input_paths()["payroll"] = {practice / "payroll.xlsx"};
  app.draft().input_paths()["subcontractors"] = {practice / "subcontractors.xlsx"};
  if (!app.handle([&] { app.start_calculation(); })) return false;
  while (app.busy()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return app.shown_head() != nullptr;
}

// The screens every page and window is drawn on: a name (the sub-folder), the platform's screen
// in device pixels and the scale factor.
struct Screen {
  const char* name;
  int width;
  int height;
  int scale;
};
constexpr Screen SCREENS[] = {
    {"1280x720", 1280, 720, 1}, {"1024x768", 1024, 768, 1}, {"1280x720-scale-2", 2560, 1440, 2}};

// Draws every screen in a child process of its own; 0 when all drew without a layout fault.
int draw_all_screens(const QString& program, const QDir& out, const QString& contract) {
  QTemporaryDir configs;
  int failures = 0;
  for (const Screen& screen : SCREENS) {
    const QString config = configs.filePath(QString(screen.name) + ".json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "could not write %s\n", config.toLocal8Bit().constData());
      return 1;
    }
    file.write(QString(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, )"
                       R"("height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(screen.width)
                   .arg(screen.height)
                   .toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    environment.remove("QT_SCREEN_SCALE_FACTORS");
    environment.remove("QT_ENABLE_HIGHDPI_SCALING");
    if (screen.scale == 1) {
      environment.remove("QT_SCALE_FACTOR");
    } else {
      environment.insert("QT_SCALE_FACTOR", QString::number(screen.scale));
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(program, {"--screen", out.filePath(screen.name), contract});
    if (!child.waitForStarted() || !child.waitForFinished(-1) ||
        child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      std::fprintf(stderr, "screen %s: not every picture is clean\n", screen.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

int draw_screen(const QDir& out, const std::filesystem::path& contract);

}  // namespace

int main(int argc, char** argv) {
  // The child that draws one screen: corvalen_screenshots --screen FOLDER CONTRACT_JSON.
  if (argc == 4 && std::string(argv[1]) == "--screen") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvalen::desktop::prepare_application(application);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(out.path())) {
      std::fprintf(stderr, "could not create %s\n", argv[2]);
      return 1;
    }
    return draw_screen(out, std::filesystem::path(argv[3]));
  }
  if (argc < 2 || argc > 3 || std::string(argv[1]).starts_with("-")) {
    std::fprintf(stderr, "usage: corvalen_screenshots OUTPUT_FOLDER [CONTRACT_JSON]\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "could not create %s\n", argv[1]);
    return 1;
  }
  const QString contract =
      argc == 3 ? QString::fromLocal8Bit(argv[2])
                : QString::fromStdString((std::filesystem::path(CORVALEN_SOURCE_DIR) / "samples" /
                                          "practice" / "contract.json")
                                             .string());
  return draw_all_screens(QCoreApplication::applicationFilePath(), QDir(out.absolutePath()),
                          QFileInfo(contract).absoluteFilePath());
}

namespace {

int draw_screen(const QDir& out, const std::filesystem::path& contract) {
  try {
    QTemporaryDir workspace;
    corvalen::desktop::ScriptedDialogs dialogs;
    dialogs.set_build_windows(true);
    QWidget root;
    // The window takes the size it opens at on this screen.
    CorvalenApp app(&root, workspace.filePath("workspace").toStdString(), nullptr, dialogs);
    root.show();
    app.load_config(corvalen::load_json(corvalen::read_whole_file(contract)));
    app.save_config();
    int number = 1;
    for (const QString& label : corvalen::desktop::page_labels()) {
      app.show(label);
      save_with_end(&root, out, file_name(number++, label));
    }
    app.show("Overview");
    app.set_status("Ready · Select a contract or open a saved report.");
    if (corvalen::desktop::RecordEditor* editor = app.edit_record("entities", 0)) {
      save(editor->window(), out, file_name(number++, "entity editor"));
      for (QScrollArea* area : editor->window()->findChildren<QScrollArea*>()) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      }
      save(editor->window(), out, file_name(number++, "entity editor mappings"));
      editor->discard();
    }
    if (corvalen::desktop::RecordEditor* editor = app.edit_record("government_payments", 0)) {
      save(editor->window(), out, file_name(number++, "receipt editor"));
      editor->discard();
    }
    app.detail_window(
        "Source preview · payroll.xlsx",
        {{QString("Employee ID"), QString("Work date"), std::nullopt, QString("Hours")},
         {QString("E-100"), QString("2026-08-03"), QString("x"), QString("8")},
         {QString("E-101"), QString("2026-08-03"), std::nullopt, QString("7.5")}});
    // The OCC page on the practice report with the practice staffing saved as its draft, and its
    // two editors over it.
    {
      const std::filesystem::path practice =
          std::filesystem::path(CORVALEN_SOURCE_DIR) / "samples" / "practice";
      const corvalen::Json package = app.workspace()->calculate(
          app.draft().config(), {practice / "payroll.xlsx"}, {practice / "subcontractors.xlsx"});
      app.display_package(package);
      corvalen::ui::TreasuryPanel& panel = *app.treasury;
      panel.load_path(practice / "staffing.json");
      panel.save_draft();
      panel.reset();
      panel.load_saved();
      app.show("OCC workforce report");
      save_with_end(&root, out, file_name(number++, "occ workforce report loaded"));
      panel.tabs()->setCurrentIndex(1);
      save(&root, out, file_name(number++, "occ items needing attention"));
      panel.tabs()->setCurrentIndex(0);
      panel.edit_scope();
      if (QWidget* editor = panel.editor()) {
        save(editor, out, file_name(number++, "occ scope editor"));
        editor->hide();
        editor->deleteLater();
      }
      panel.workers_table()->select_id("0");
      panel.edit_worker();
      if (auto* editor = dynamic_cast<corvalen::ui::WorkerEditor*>(panel.editor())) {
        save(editor, out, file_name(number++, "occ worker editor facts"));
        editor->tabs()->setCurrentIndex(1);
        save(editor, out, file_name(number++, "occ worker editor hours"));
        editor->hide();
        editor->deleteLater();
      }
      panel.worker_detail();
    }
    for (QWidget* window : root.findChildren<QWidget*>("detail_window")) {
      window->show();
      save(window, out, file_name(number++, "detail window"));
    }
    // The lock page, on a protected workspace of its own.
    {
      const std::filesystem::path vault = workspace.filePath("protected").toStdString();
      corvalen::create_protected_workspace(vault, corvalen::Secret(LOCK_PASSPHRASE));
      QWidget locked_root;
      dialogs.answer_secret(std::string(LOCK_PASSPHRASE));
      auto opened = corvalen::desktop::open_workspace_with_prompts(&locked_root, dialogs, vault);
      CorvalenApp locked(&locked_root, vault, opened, dialogs);
      locked_root.show();
      locked.toggle_workspace_lock();
      save(&locked_root, out, file_name(number++, "workspace locked"));
    }
    QWidget* checklist = corvalen::desktop::show_tutorial(app);
    save(checklist, out, file_name(number++, "first report checklist"));
    checklist->close();
    QWidget* guide = corvalen::desktop::show_guide(app);
    save(guide, out, file_name(number++, "customer guide"));
    guide->close();
    // The Results page of each status, from the practice month and three changes of it.
    const std::filesystem::path practice = contract.parent_path();
    if (std::filesystem::exists(practice / "payroll.xlsx") &&
        std::filesystem::exists(practice / "subcontractors.xlsx")) {
      const corvalen::Json base = corvalen::load_json(corvalen::read_whole_file(contract));
      corvalen::Json approaching = base;
      approaching["warning_margin_percentage_points"] = "35.00";
      corvalen::Json noncompliant = base;
      noncompliant["government_payments"] = corvalen::Json::array({base["government_payments"][0]});
      corvalen::Json review = base;
      review["government_payments"][1]["date"] = "13/03/2026";
      const std::vector<std::pair<QString, corvalen::Json>> scenarios = {
          {"compliant", base},
          {"approaching limit", approaching},
          {"noncompliant", noncompliant},
          {"review required", review}};
      for (const auto& [name, configuration] : scenarios) {
        if (!calculate(app, practice, configuration)) continue;
        app.show("Results");
        save_with_end(&root, out, file_name(number++, "results " + name));
        if (name == "review required") {
          app.show("Exceptions");
          save(&root, out, file_name(number++, "exceptions " + name));
        }
      }
      app.show("Results");
      app.results_page->show_sources();
      for (QWidget* window : root.findChildren<QWidget*>("detail_window")) {
        if (window->windowTitle().startsWith("All source rows"))
          save(window, out, file_name(number++, "all source rows"));
      }
      // A few earlier months of the practice contract, so that the trend has a line: the March
      // receipt is made smaller in each, which raises the month's percentage.
      const std::vector<std::pair<std::string, std::string>> months = {
          {"2026-05", "15000.00"}, {"2026-06", "25000.00"}, {"2026-07", "30000.00"}};
      for (const auto& [month, receipt] : months) {
        corvalen::Json earlier = base;
        earlier["reporting_month"] = month;
        const std::string end = corvalen::month_bounds(month).second;
        for (auto& [kind, coverage] : earlier["coverage"].items()) coverage["end"] = end;
        earlier["coverage"]["payroll"]["start"] = month + "-01";
        earlier["government_payments"][1]["amount"] = receipt;
        app.handle([&] {
          app.workspace()->calculate(earlier, {practice / "payroll.xlsx"},
                                     {practice / "subcontractors.xlsx"});
        });
      }
      // The month's compliant run once more, as its newest run (a changed evidence note makes it
      // a run of its own).
      corvalen::Json again = base;
      again["government_payments"][0]["evidence"] = "Treasury deposit log, checked again";
      std::string newest_run;
      app.handle([&] {
        newest_run = app.workspace()
                         ->calculate(again, {practice / "payroll.xlsx"},
                                     {practice / "subcontractors.xlsx"})["compliance_summary"]
                         .value("run_id", "");
      });
      app.show("History");
      save_with_end(&root, out, file_name(number++, "history trend"));
      if (!newest_run.empty()) {
        app.display_run(newest_run);
        QWidget* plan = app.results_page->plan_box;
        plan->findChild<QLineEdit*>("plan_add_counted")->setText("25000");
        settle();
        // The page scrolled down to the planner.
        for (QScrollArea* area : root.findChildren<QScrollArea*>()) {
          if (area->isVisible() && area->isAncestorOf(plan)) area->ensureWidgetVisible(plan, 0, 8);
        }
        save(&root, out, file_name(number++, "results plan ahead"));
        plan->findChild<QLineEdit*>("plan_add_paid")->setText("12.345");
        save(&root, out, file_name(number++, "results plan refused"));
        for (QScrollArea* area : root.findChildren<QScrollArea*>())
          area->verticalScrollBar()->setValue(0);
      }
      // The SSE evidence of one subcontractor ending soon after the month.
      corvalen::Json ending = base;
      for (corvalen::Json& entity : ending["entities"]) {
        if (entity.value("id", "") == "V-CEDAR")
          entity["sse_verification"]["valid_to"] = "2026-09-30";
      }
      app.load_config(ending);
      app.show("People & vendors");
      save_with_end(&root, out, file_name(number++, "people and vendors expiring evidence"));
      app.show("Overview");
      save_with_end(&root, out, file_name(number++, "overview expiring evidence"));
    }
    for (const QString& error : dialogs.errors()) {
      std::fprintf(stderr, "error box: %s\n", error.toLocal8Bit().constData());
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return layout_fault_count == 0 ? 0 : 3;
}

}  // namespace
