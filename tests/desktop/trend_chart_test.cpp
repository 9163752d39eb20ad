// The compliance trend chart and the planner box, as standalone widgets on the offscreen
// platform: what the chart reads out, which run a click selects, where its points are drawn, and
// the planner's projection and its refusals beside their fields.
#include "desktop/trend_chart.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "core/values.h"
#include "desktop/plan_ahead_box.h"
#include "desktop/report_display.h"
#include "gui/widgets.h"
#include "support/messages.h"

namespace corvalen::testing {
namespace {

using desktop::PlanAheadBox;
using desktop::TrendChart;

// Status and percentage are C strings so that a null pointer can stand for a run without a result;
// it becomes JSON null. The other fields are the same in each row, which leaves month, run,
// status, percentage and the latest flag as what the tests vary.
Json trend_row(const std::string& month, const std::string& run_id, const char* status,
               const char* percentage, bool latest) {
  return Json{
      {"month", month},
      {"run_id", run_id},
      {"created_at", "2026-09-01T00:00:00+00:00"},
      {"observed_status", status == nullptr ? Json(nullptr) : Json(status)},
      {"percentage", percentage == nullptr ? Json(nullptr) : Json(percentage)},
      {"counted_non_sse", "1.00"},
      {"government_paid", "10.00"},
      {"limit_percent", "50.00"},
      {"warning_margin", "5.00"},
      {"compliance_period", {{"basis", "base"}, {"start", "2025-09-01"}, {"end", "2026-08-31"}}},
      {"latest_of_month", latest}};
}

// Five runs over four months. May has no result, and July has two runs of which only the second is
// marked latest, so the sample covers both the gap and the replaced run.
Json sample_trend() {
  return Json::array({trend_row("2026-05", "run-may", nullptr, nullptr, true),
                      trend_row("2026-06", "run-june", "COMPLIANT", "12.500000", true),
                      trend_row("2026-07", "run-july-1", "NONCOMPLIANT", "51.000000", false),
                      trend_row("2026-07", "run-july-2", "APPROACHING LIMIT", "46.000000", true),
                      trend_row("2026-08", "run-august", "COMPLIANT", "18.420000", true)});
}

// The steps share one chart and one signal spy, so their order matters: a click's signal is taken
// out of the spy before the next check relies on it being empty.
TEST(TrendChart, ReadsOutEachMonthAndSelectsTheClickedRun) {
  TrendChart chart;
  EXPECT_EQ(chart.accessibleName(), "Compliance trend");
  EXPECT_EQ(chart.accessibleDescription(), "No archived runs yet");
  chart.set_trend(sample_trend());
  // The description gives one line per month and uses the latest run, so July reads 46 and not the
  // 51 of the run it replaced. May is named although it has no percentage.
  EXPECT_EQ(chart.accessibleDescription(),
            "2026-05: not calculated\n"
            "2026-06: 12.500000% COMPLIANT\n"
            "2026-07: 46.000000% APPROACHING LIMIT\n"
            "2026-08: 18.420000% COMPLIANT");
  // The whole compliance window lies across, whatever months have runs.
  ASSERT_EQ(chart.layout_data().months.size(), 12u);
  EXPECT_EQ(chart.layout_data().months.front(), "2025-09");
  EXPECT_EQ(chart.layout_data().months.back(), "2026-08");

  // A fixed size is set before any position is asked for, because point positions depend on the
  // size of the widget.
  chart.resize(720, 260);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  QSignalSpy selected(&chart, &TrendChart::run_selected);
  // May has no percentage yet can still be clicked, and so can the replaced July run. The two July
  // points share a horizontal position, so the click has to tell them apart by height.
  for (const QString id : {"run-august", "run-july-1", "run-july-2", "run-may"}) {
    const std::optional<QPointF> at = chart.point_position(id);
    ASSERT_TRUE(at.has_value()) << id.toStdString();
    // The exact position is rounded to whole pixels, so the area that takes a click must reach a
    // little beyond the centre of the point.
    QTest::mouseClick(&chart, Qt::LeftButton, {}, at->toPoint());
    ASSERT_FALSE(selected.isEmpty()) << id.toStdString();
    EXPECT_EQ(selected.takeLast().front().toString(), id);
  }
  EXPECT_EQ(chart.tooltip_at(*chart.point_position("run-august")),
            "2026-08\nCOMPLIANT\n18.420000%\nRun run-august");
  EXPECT_EQ(chart.tooltip_at(*chart.point_position("run-july-1")),
            "2026-07\nNONCOMPLIANT\n51.000000%\nRun run-july-1\n(replaced by a later run of this "
            "month)");
  // Five pixels in from the top right corner lies away from all points, where the tooltip is
  // empty.
  EXPECT_EQ(chart.tooltip_at(QPointF(chart.width() - 5, 5)), "");
  // Points stand in month order, higher for a higher percentage.
  EXPECT_LT(chart.point_position("run-june")->x(), chart.point_position("run-july-2")->x());
  // Vertical coordinates grow downwards, so the 51 percent run has a smaller y than the 46 percent
  // run.
  EXPECT_LT(chart.point_position("run-july-1")->y(), chart.point_position("run-july-2")->y());
  EXPECT_EQ(chart.point_position("run-july-1")->x(), chart.point_position("run-july-2")->x());
  // Nothing is selected by a click beside every point.
  QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(chart.width() - 5, 5));
  EXPECT_TRUE(selected.isEmpty());

  // The newest point is drawn in the colour of its status.
  const QImage image = chart.grab().toImage();
  const QPoint centre = chart.point_position("run-august")->toPoint();
  // name() gives the colour as red, green and blue only, so transparency plays no part in the
  // comparison.
  EXPECT_EQ(image.pixelColor(centre).name(), QColor(ui::TEAL).name());
  // This run is not the newest, so its centre has the muted colour although its status is
  // APPROACHING LIMIT.
  const QPoint noncompliant = chart.point_position("run-july-2")->toPoint();
  EXPECT_EQ(image.pixelColor(noncompliant).name(), QColor(ui::SIDEBAR_MUTED).name());

  // The small form keeps its points where a click finds them.
  chart.set_compact(true);
  EXPECT_LT(chart.sizeHint().height(), 200);
  chart.resize(chart.sizeHint());
  // The position is asked for again after the resize, since the one from the large form no longer
  // applies.
  const QPoint small = chart.point_position("run-june")->toPoint();
  QTest::mouseClick(&chart, Qt::LeftButton, {}, small);
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.takeLast().front().toString(), "run-june");

  // An emptied trend must also drop the old months and positions, or a click could still select a
  // run that is no longer shown.
  chart.set_trend(Json::array());
  EXPECT_TRUE(chart.layout_data().months.empty());
  EXPECT_FALSE(chart.point_position("run-august").has_value());
  EXPECT_EQ(chart.accessibleDescription(), "No archived runs yet");
}

// With no compliance period the axis runs from the first run's month to the last one's. March has
// no run but is still included, so the distance between points stays true to time.
TEST(TrendChart, WithoutAPeriodTheMonthsOfTheRunsLieAcross) {
  Json rows = Json::array({trend_row("2026-02", "a", "COMPLIANT", "1.000000", true),
                           trend_row("2026-04", "b", "COMPLIANT", "2.000000", true)});
  for (Json& row : rows) row["compliance_period"] = nullptr;
  const desktop::TrendLayout layout = desktop::trend_layout(rows);
  EXPECT_EQ(layout.months, (std::vector<QString>{"2026-02", "2026-03", "2026-04"}));
  // Limit and margin come from the rows as text, "50.00" and "5.00". Both values are exact in a
  // double, so plain equality is enough.
  EXPECT_EQ(layout.limit, 50.0);
  EXPECT_EQ(layout.margin, 5.0);
}

// The starting figures give 18420.00 of 100000.00, which is 18.42 percent and well below the
// limit.
Json plan_basis() {
  return Json{{"category", "services"},
              {"government_paid", "100000.00"},
              {"excluded_materials", "0.00"},
              {"counted_non_sse", "18420.00"},
              {"warning_margin_percentage_points", "5.00"}};
}

// Clears the field and then types key by key, so the box reacts to each intermediate text as it
// would to a person typing.
void retype(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// The amounts add up from step to step: each field keeps its last text while another is changed,
// so later figures depend on the earlier entries.
TEST(PlanAheadBox, ProjectsAsTheUserTypesAndRefusesBesideTheField) {
  PlanAheadBox box;
  box.show();
  EXPECT_EQ(box.title(), "Plan ahead");
  // Until a basis is set there is nothing to project from, so the fields are disabled.
  EXPECT_FALSE(box.field(PlanField::counted)->isEnabled());
  box.set_basis(plan_basis());
  EXPECT_TRUE(box.field(PlanField::counted)->isEnabled());
  EXPECT_EQ(box.projected_percentage(), "18.420000%");
  EXPECT_EQ(box.projected_status(), "COMPLIANT");
  EXPECT_EQ(box.findChild<QLabel*>("plan_note")->text(), desktop::PLAN_NOTE);

  // 18420.00 plus 31580.01 is 50000.01, one cent over half of 100000.00. That gives 50.000010
  // percent and shows that a single cent is enough to change the status.
  retype(box.field(PlanField::counted), "31580.01");
  EXPECT_EQ(box.projected_percentage(), "50.000010%");
  EXPECT_EQ(box.projected_status(), "NONCOMPLIANT");
  EXPECT_EQ(box.projected_capacity(), "Over the limit by: 0.01 USD");

  // A refused amount: its message beside its field, every other figure as it was. Typed key by
  // key, "1.00" is still a plan; the keystroke that makes it "1.005" is refused.
  retype(box.field(PlanField::paid), "1.00");
  // The paid total is now 100001.00, so the limit is 50000.50 and 50000.01 lies 0.49 below it. The
  // share is 49.999510 percent.
  EXPECT_EQ(box.projected_percentage(), "49.999510%");
  QTest::keyClick(box.field(PlanField::paid), Qt::Key_5);
  // The expected message is taken from money_text itself, so the box must pass on the money rule's
  // own wording.
  EXPECT_EQ(box.message(PlanField::paid).toStdString(), message_of([] { money_text("1.005"); }));
  EXPECT_EQ(box.message(PlanField::counted), "");
  EXPECT_EQ(box.message(PlanField::materials), "");
  EXPECT_EQ(box.projected_percentage(), "49.999510%");
  EXPECT_EQ(box.projected_status(), "APPROACHING LIMIT");
  EXPECT_EQ(box.projected_capacity(), "Remaining capacity before the limit: 0.49 USD");

  // A valid amount clears the message and the projection resumes: 50000.01 of 200000.00 is
  // 25.000005 percent.
  retype(box.field(PlanField::paid), "100000");
  EXPECT_EQ(box.message(PlanField::paid), "");
  EXPECT_EQ(box.projected_percentage(), "25.000005%");
  EXPECT_EQ(box.projected_status(), "COMPLIANT");

  // The basis is of the services category, for which the rule refuses a materials exclusion. The
  // amount is well formed, so this refusal comes from the calculation rule, and it still has to
  // appear beside the materials field.
  retype(box.field(PlanField::materials), "10");
  EXPECT_EQ(box.message(PlanField::materials),
            "Services materials exclusion is not supported by this rule");
  EXPECT_EQ(box.projected_status(), "COMPLIANT");
  // An empty field counts as no planned amount and not as a bad one, so the message disappears.
  retype(box.field(PlanField::materials), "");
  EXPECT_EQ(box.message(PlanField::materials), "");

  // Taking the basis away returns the box to its disabled state and replaces the old percentage
  // with a dash, so no figure from the previous report stays on show.
  box.set_basis(nullptr);
  EXPECT_FALSE(box.field(PlanField::paid)->isEnabled());
  EXPECT_EQ(box.projected_percentage(), desktop::EM_DASH);
}

}  // namespace
}  // namespace corvalen::testing
