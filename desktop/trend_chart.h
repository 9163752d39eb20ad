// The compliance trend chart: the months of the compliance window across, the counted percentage
// up, the limit as a line over its shaded warning band, one point per month's latest run coloured
// by its observed status and the month's earlier runs as small marks. Drawn with QPainter.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/json.h"

namespace corvalen::desktop {

// One archived run as the chart shows it, from one element of a contract's trend.
struct TrendPoint {
  QString month;  // "2026-08"
  QString run_id;
  QString status;       // the observed status; empty when the run was not calculated
  QString percentage;   // the six-decimal text; empty when not calculated
  double value = 0;     // the percentage as a number, only for placing the point
  bool latest = false;  // the newest run of its month
};

// What the chart draws, taken from trend rows alone (no Qt drawing involved).
struct TrendLayout {
  std::vector<QString> months;     // every month of the compliance window, in order
  std::vector<TrendPoint> points;  // the runs whose month lies in the window, in trend order
  std::optional<double> limit;     // in percent, from the newest calculated run
  std::optional<double> margin;    // in percentage points
  // The accessible description: one line per month that has a run, for its latest run
  // ("2026-08: 18.420000% COMPLIANT").
  QString description;
};
// The window is the newest run's compliance period; without one, the months the runs span.
TrendLayout trend_layout(const Json& rows);

class TrendChart : public QWidget {
  Q_OBJECT
 public:
  explicit TrendChart(QWidget* parent = nullptr);

  // Shows a contract's trend (the rows that the workspace's trend gives); an empty array shows
  // the chart's empty state.
  void set_trend(const Json& rows);
  const TrendLayout& layout_data() const { return layout_; }
  // The small form (as on the Results page): lower, without the legend.
  void set_compact(bool compact);
  bool compact() const { return compact_; }

  // Where a run's point is drawn, in widget coordinates; absent for a run not shown.
  std::optional<QPointF> point_position(const QString& run_id) const;
  // The run whose point lies under `position`, preferring a month's latest run; empty for none.
  QString run_at(const QPointF& position) const;
  // The hover text of the point under `position`: month, status, percentage and run; empty for
  // none.
  QString tooltip_at(const QPointF& position) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A point was clicked.
  void run_selected(const QString& run_id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRectF plot_rect() const;
  double y_top() const;  // the percentage at the top of the plot
  double x_of(int month_index) const;
  double y_of(double percent) const;
  const TrendPoint* point_at(const QPointF& position) const;

  TrendLayout layout_;
  QString hovered_;
  bool compact_ = false;
};

}  // namespace corvalen::desktop
