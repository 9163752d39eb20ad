// The window's forms of the trend, the planner and the expiring evidence: the History chart of a
// workspace's months and a click selecting its run, the Results planner refusing beside its field,
// and the expiring list on Overview and People & vendors opening the entity's editor.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/config.h"
#include "core/values.h"
#include "desktop/evidence_list.h"
#include "desktop/plan_ahead_box.h"
#include "desktop/record_editor.h"
#include "desktop/report_display.h"
#include "desktop/trend_chart.h"
#include "gui/widgets.h"
#include "report_fixture.h"
#include "storage/trend_fixtures.h"
#include "support/messages.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

QString text_of(const Json& package, const char* key) {
  return QString::fromStdString(package["compliance_summary"][key].get<std::string>());
}

void retype(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

TEST(DesktopInsights, HistoryChartsTheSelectedContractAndAClickSelectsItsRun) {
  for (const Window::Kind kind : {Window::Kind::Plain, Window::Kind::Protected}) {
    SCOPED_TRACE(kind == Window::Kind::Plain ? "plain" : "protected");
    Window window(kind);
    const WorkspaceBase& ws = *window->workspace();
    const TempDir sources;
    const Json march = calculate_month(ws, sources.path(), "2026-03", "1000.00");
    const Json april = calculate_month(ws, sources.path(), "2026-04", "4800.00");
    const Json april_again = calculate_month(ws, sources.path(), "2026-04", "2000.00");
    const std::string march_run = march["compliance_summary"]["run_id"];
    const std::string replaced_run = april["compliance_summary"]["run_id"];
    const std::string april_run = april_again["compliance_summary"]["run_id"];

    window->show("History");
    settle();
    desktop::HistoryPage& history = *window->history_page;
    // The only contract is charted without a selection; the replaced April run is no line.
    EXPECT_EQ(history.trend_contract(), "W912-TREND");
    EXPECT_EQ(history.trend_heading->text(), "Compliance trend \u00B7 W912-TREND");
    EXPECT_EQ(history.trend_chart->accessibleName(), "Compliance trend");
    EXPECT_EQ(history.trend_chart->accessibleDescription(),
              "2026-03: " + text_of(march, "percentage") + "% COMPLIANT\n" +
                  "2026-04: " + text_of(april_again, "percentage") + "% COMPLIANT");

    // A click on a point selects its run, the replaced run's mark included.
    for (const std::string& run : {march_run, replaced_run, april_run}) {
      const std::optional<QPointF> at =
          history.trend_chart->point_position(QString::fromStdString(run));
      ASSERT_TRUE(at.has_value());
      QTest::mouseClick(history.trend_chart, Qt::LeftButton, {}, at->toPoint());
      EXPECT_EQ(history.history_tree->selected_id().toStdString(), run);
    }
    // The selection and the chart survive a refresh.
    history.refresh();
    EXPECT_EQ(history.history_tree->selected_id().toStdString(), april_run);
    EXPECT_EQ(history.trend_contract(), "W912-TREND");

    // With a second contract, the chart follows the selected run's contract.
    const Json other = calculate_month(ws, sources.path(), "2026-05", "100.00", "W912-OTHER");
    history.history_tree->clearSelection();
    history.refresh();
    EXPECT_EQ(history.trend_contract(), "");
    EXPECT_EQ(history.trend_chart->accessibleDescription(), "No archived runs yet");
    EXPECT_TRUE(history.trend_heading->text().contains("select a run"));
    ASSERT_TRUE(history.history_tree->select_id(
        QString::fromStdString(other["compliance_summary"]["run_id"].get<std::string>())));
    EXPECT_EQ(history.trend_contract(), "W912-OTHER");
    EXPECT_EQ(history.trend_chart->accessibleDescription(),
              "2026-05: " + text_of(other, "percentage") + "% COMPLIANT");
    ASSERT_TRUE(history.history_tree->select_id(QString::fromStdString(march_run)));
    EXPECT_EQ(history.trend_contract(), "W912-TREND");
    EXPECT_TRUE(window.dialogs.errors().isEmpty());
  }
}

TEST(DesktopInsights, ResultsPlansFromTheShownRunAndRefusesBesideTheField) {
  Window window;
  const WorkspaceBase& ws = *window->workspace();
  const TempDir sources;
  calculate_month(ws, sources.path(), "2026-03", "1000.00");
  const Json april = calculate_month(ws, sources.path(), "2026-04", "2000.00");
  window->display_package(ws.package(april["compliance_summary"]["run_id"]));
  settle();
  desktop::ResultsPage& results = *window->results_page;
  desktop::PlanAheadBox& plan = *results.plan_box;
  // The small chart shows the shown run's contract.
  EXPECT_TRUE(results.trend_chart->compact());
  EXPECT_EQ(results.trend_chart->accessibleDescription().count('\n'), 1);
  EXPECT_TRUE(results.trend_chart->accessibleDescription().startsWith("2026-03: "));

  const QString percentage = text_of(april, "percentage") + "%";
  EXPECT_EQ(plan.projected_percentage(), percentage);
  EXPECT_EQ(plan.projected_status(), "COMPLIANT");
  EXPECT_EQ(plan.findChild<QLabel*>("plan_note")->text(), desktop::PLAN_NOTE);

  // A refused amount: its message beside its field, nothing else changes.
  retype(plan.field(PlanField::counted), "x1");
  EXPECT_EQ(plan.message(PlanField::counted).toStdString(), message_of([] { money_text("x1"); }));
  EXPECT_EQ(plan.message(PlanField::paid), "");
  EXPECT_EQ(plan.projected_percentage(), percentage);
  EXPECT_EQ(plan.projected_status(), "COMPLIANT");
  EXPECT_EQ(results.metrics.at("percentage")->text(), percentage);

  // An accepted amount moves the projection only; the run's own figures stay as they are.
  retype(plan.field(PlanField::counted), "100000.00");
  EXPECT_EQ(plan.message(PlanField::counted), "");
  EXPECT_EQ(plan.projected_status(), "NONCOMPLIANT");
  EXPECT_EQ(results.metrics.at("percentage")->text(), percentage);
  EXPECT_EQ(ws.history().size(), 2u);

  // Another run starts from an empty plan; a run this workspace does not hold has nothing to plan
  // from.
  window->display_package(ws.package(april["compliance_summary"]["run_id"]));
  EXPECT_EQ(plan.field(PlanField::counted)->text(), "");
  EXPECT_EQ(plan.projected_percentage(), percentage);
  Json foreign = april;
  foreign["compliance_summary"]["run_id"] = "not-in-this-workspace";
  window->display_package(foreign);
  EXPECT_FALSE(plan.field(PlanField::counted)->isEnabled());
  EXPECT_EQ(plan.projected_percentage(), desktop::EM_DASH);
  window->load_config(practice_contract_for(window));
  EXPECT_FALSE(plan.field(PlanField::counted)->isEnabled());
  EXPECT_EQ(results.trend_chart->accessibleDescription(), "No archived runs yet");
}

TEST(DesktopInsights, ExpiringEvidenceOpensTheEntityEditor) {
  Window window;
  Json contract = practice_contract_for(window);
  std::size_t cedar = 0;
  for (std::size_t i = 0; i < contract["entities"].size(); ++i) {
    Json& entity = contract["entities"][i];
    if (entity["id"] != "V-CEDAR") continue;
    entity["name"] = "Cedar Works";
    entity["sse_verification"]["valid_to"] = "2026-09-30";
    cedar = i;
  }
  ASSERT_GT(cedar, 0u);
  window->load_config(contract);
  const QString sentence =
      "SSE evidence of Cedar Works ends 2026-09-30: renew it before the "
      "September report";
  for (const QString page : {"Overview", "People & vendors"}) {
    SCOPED_TRACE(page.toStdString());
    window->show(page);
    settle();
    desktop::ExpiringEvidenceList* list =
        page == "Overview" ? window->overview_page->expiring : window->people_page->expiring;
    ASSERT_EQ(list->sentences(), std::vector<QString>{sentence});
    QPushButton* open = list->open_button(0);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->accessibleName(), "Open entity Cedar Works");
    open->click();
    settle();
    // One editor on that entity, brought forward rather than opened twice.
    ASSERT_EQ(window->record_editors().size(), 1u);
    EXPECT_EQ(window->record_editors()[0]->kind(), "entities");
    EXPECT_EQ(window->record_editors()[0]->index(), cedar);
    EXPECT_TRUE(window->record_editors()[0]->window()->isVisible());
  }

  // A renewed end date leaves the list as soon as it is applied.
  desktop::RecordEditor* editor = window->record_editors()[0];
  editor->form()->set_variable("sse_verification.valid_to", "2027-09-30");
  editor->apply();
  settle();
  EXPECT_TRUE(window->people_page->expiring->sentences().empty());
  EXPECT_TRUE(window->overview_page->expiring->sentences().empty());
  // The blank contract lists nothing.
  window->load_config(blank_contract());
  EXPECT_TRUE(window->overview_page->expiring->sentences().empty());
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
}

}  // namespace
}  // namespace corvalen::testing
