// Painting and pointing of the compliance trend chart. Positions come from the percentages as
// doubles; every text written on the chart or read out is the trend's own exact text.
#include "desktop/trend_chart.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/json_access.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace corvalen::desktop {
namespace {

using ui::q;

constexpr double POINT_RADIUS = 6;
constexpr double MARK_RADIUS = 3;
// Wider than both drawn radii, so the pointer need not be exactly on a small mark to hit it.
constexpr double HIT_RADIUS = 9;

QString text_at(const Json& row, const char* key) {
  const Json& value = member(row, key);
  // A value that is not a string, such as a number, counts as missing and gives an empty text.
  return value.is_string() ? q(value.get_ref<const std::string&>()) : QString();
}

// "YYYY-MM" as a month count, or nothing for any other text.
std::optional<int> month_number(const QString& month) {
  // The length test must come first, since month[4] needs five characters. Text after the seventh
  // character is ignored.
  if (month.size() < 7 || month[4] != '-') return std::nullopt;
  bool year_ok = false, month_ok = false;
  const int year = month.left(4).toInt(&year_ok);
  const int number = month.mid(5, 2).toInt(&month_ok);
  if (!year_ok || !month_ok || number < 1 || number > 12) return std::nullopt;
  // Months count from zero here: "2024-03" gives 2024 * 12 + 2 = 24290. Consecutive months then
  // differ by one, even across a year's end.
  return year * 12 + number - 1;
}

QString month_text(int number) {
  // The inverse of month_number: 24290 / 12 is 2024 and 24290 % 12 + 1 is 3, padded to "2024-03".
  return QString("%1-%2")
      .arg(number / 12, 4, 10, QChar('0'))
      .arg(number % 12 + 1, 2, 10, QChar('0'));
}

const char* const MONTH_SHORT[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The colours of the observed statuses, from the window's own palette; the shapes differ too,
// so that the status never depends on colour alone.
QColor status_fill(const QString& status) {
  if (status == "COMPLIANT") return QColor(ui::TEAL);
  if (status == "APPROACHING LIMIT") return QColor(ui::SIDEBAR_MUTED);
  if (status == "NONCOMPLIANT") return QColor(ui::INK);
  // An unknown or empty status gets the background colour.
  return QColor(ui::BG);
}

QString description_line(const TrendPoint& point) {
  if (point.percentage.isEmpty()) return point.month + ": not calculated";
  return point.month + ": " + point.percentage + "% " + point.status;
}

void draw_point(QPainter& painter, const QPointF& centre, const TrendPoint& point, bool hovered) {
  const double r = POINT_RADIUS + (hovered ? 1.5 : 0);
  painter.setBrush(status_fill(point.status));
  // This case comes first because a missing percentage overrides the status: the brush chosen
  // above is replaced by white and the outline is dashed.
  if (point.percentage.isEmpty()) {
    painter.setPen(QPen(QColor(ui::INK), 1.5, Qt::DashLine));
    painter.setBrush(QColor("#FFFFFF"));
    painter.drawEllipse(centre, r, r);
  } else if (point.status == "NONCOMPLIANT") {
    painter.setPen(QPen(QColor(ui::INK), 1.5));
    QPolygonF diamond;
    diamond << QPointF(centre.x(), centre.y() - r - 1) << QPointF(centre.x() + r + 1, centre.y())
            << QPointF(centre.x(), centre.y() + r + 1) << QPointF(centre.x() - r - 1, centre.y());
    painter.drawPolygon(diamond);
  } else {
    painter.setPen(QPen(QColor(point.status == "APPROACHING LIMIT" ? ui::INK : "#FFFFFF"), 2));
    painter.drawEllipse(centre, r, r);
  }
}

}  // namespace

// Works in two passes. The first reads each row into a point and gathers the month span, the
// limit, the margin and the compliance period. Only then is the axis known, so the second pass
// builds the months, drops the points outside them and writes the spoken description.
TrendLayout trend_layout(const Json& rows) {
  TrendLayout layout;
  std::vector<TrendPoint> all;
  std::optional<int> first, last;
  Json newest_period;
  // Anything but an array is treated as an empty list, which leads to a layout without months.
  for (const Json& row : rows.is_array() ? rows : Json::array()) {
    TrendPoint point;
    point.month = text_at(row, "month");
    point.run_id = text_at(row, "run_id");
    point.percentage = text_at(row, "percentage");
    // The status is dropped when there is no percentage, so an uncalculated run carries no
    // verdict.
    point.status = point.percentage.isEmpty() ? QString() : text_at(row, "observed_status");
    // An empty percentage converts to 0, which places an uncalculated run on the baseline.
    point.value = point.percentage.toDouble();
    point.latest =
        member(row, "latest_of_month").is_boolean() && member(row, "latest_of_month").get<bool>();
    // A month that cannot be read does not widen the span, and its point is dropped in the second
    // pass.
    if (const std::optional<int> number = month_number(point.month)) {
      first = first ? std::min(*first, *number) : *number;
      last = last ? std::max(*last, *number) : *number;
    }
    // Only calculated rows supply the limit and margin. Later rows overwrite earlier ones, while a
    // text that does not parse leaves the previous value in place.
    if (!point.percentage.isEmpty()) {
      bool ok = false;
      const double limit = text_at(row, "limit_percent").toDouble(&ok);
      if (ok) layout.limit = limit;
      const double margin = text_at(row, "warning_margin").toDouble(&ok);
      if (ok) layout.margin = margin;
    }
    if (member(row, "compliance_period").is_object())
      newest_period = member(row, "compliance_period");
    all.push_back(point);
  }
  // The rows come in month order, so the last period seen is the newest month's.
  const std::optional<int> start = month_number(text_at(newest_period, "start").left(7));
  const std::optional<int> end = month_number(text_at(newest_period, "end").left(7));
  // A valid period replaces the span of the runs, so the axis can show months without a run. At
  // most 240 months are accepted; a longer or reversed period leaves the observed span in force.
  if (start && end && *start <= *end && *end - *start < 240) {
    first = start;
    last = end;
  }
  // With neither a readable month nor a usable period, months stays empty, which paintEvent takes
  // as the sign to show its message.
  if (!first) return layout;
  // Every month between the ends gets a slot, so gaps between runs keep their true width.
  for (int m = *first; m <= *last; ++m) layout.months.push_back(month_text(m));
  QStringList lines;
  for (const TrendPoint& point : all) {
    const std::optional<int> number = month_number(point.month);
    if (!number || *number < *first || *number > *last) continue;
    layout.points.push_back(point);
    if (point.latest) lines << description_line(point);
  }
  layout.description = lines.join("\n");
  return layout;
}

// Mouse tracking delivers moves without a pressed button, which hovering needs. The fixed vertical
// policy makes sizeHint() decide the height, and the empty trend gives the widget its first
// description.
TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
  setObjectName("trend_chart");
  setAccessibleName("Compliance trend");
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set_trend(Json::array());
}

void TrendChart::set_trend(const Json& rows) {
  layout_ = trend_layout(rows);
  // The hovered run may not be among the new rows, so the highlight is cleared until the mouse
  // moves again.
  hovered_.clear();
  setAccessibleDescription(layout_.description.isEmpty() ? QString("No archived runs yet")
                                                         : layout_.description);
  update();
}

void TrendChart::set_compact(bool compact) {
  compact_ = compact;
  // The size hints depend on compact_, so the parent layout has to be told to ask for them again.
  updateGeometry();
  update();
}

QSize TrendChart::sizeHint() const { return compact_ ? QSize(420, 150) : QSize(720, 260); }

QSize TrendChart::minimumSizeHint() const { return compact_ ? QSize(240, 120) : QSize(320, 200); }

QRectF TrendChart::plot_rect() const {
  // Painting and hit testing both derive their positions from this rectangle, so a change here
  // moves points and their hit areas together. The font must match the one paintEvent uses, or the
  // labels will not fit the margins.
  const QFontMetrics metrics(ui::ui_font(9));
  const double left = metrics.horizontalAdvance("100 %") + 12;
  const double right = metrics.horizontalAdvance("Limit 85 %") + 14;
  const double top = metrics.height() + (compact_ ? 4 : 10);
  // Month and year labels, then the legend unless compact.
  const double bottom = 2 * metrics.height() + 12 + (compact_ ? 0 : metrics.height() + 8);
  // The floor of 40 keeps the plot's width and height positive in a very small widget.
  return QRectF(left, top, std::max(40.0, width() - left - right),
                std::max(40.0, height() - top - bottom));
}

double TrendChart::y_top() const {
  // Without a limit the scale starts from 50. The highest value gains 10 and is rounded up to a
  // multiple of ten: 85 gives 9.5, rounded to 10, so the top is 100; 92 gives a top of 110. The
  // cap is 1000.
  double highest = layout_.limit.value_or(50);
  for (const TrendPoint& point : layout_.points) highest = std::max(highest, point.value);
  return std::min(1000.0, std::ceil((highest + 10) / 10.0) * 10.0);
}

double TrendChart::x_of(int month_index) const {
  const QRectF plot = plot_rect();
  const int count = static_cast<int>(layout_.months.size());
  // Each month owns an equal slot and its point sits in the middle. With 12 months over 600 pixels
  // a slot is 50 wide, and the first point lies 25 from the left edge.
  const double step = plot.width() / std::max(1, count);
  return plot.left() + step * (month_index + 0.5);
}

double TrendChart::y_of(double percent) const {
  const QRectF plot = plot_rect();
  // Widget y grows downwards, so the height is subtracted from the bottom. With a top of 100 and a
  // plot 200 pixels high, 85 % lies 170 above the bottom. Values beyond the scale are held at its
  // edge.
  return plot.bottom() - plot.height() * std::clamp(percent, 0.0, y_top()) / y_top();
}

std::optional<QPointF> TrendChart::point_position(const QString& run_id) const {
  // The first point with this run id decides, so run ids are expected to be unique within a trend.
  for (const TrendPoint& point : layout_.points) {
    if (point.run_id != run_id) continue;
    const auto at = std::find(layout_.months.begin(), layout_.months.end(), point.month);
    if (at == layout_.months.end()) return std::nullopt;
    return QPointF(x_of(static_cast<int>(at - layout_.months.begin())), y_of(point.value));
  }
  return std::nullopt;
}

const TrendPoint* TrendChart::point_at(const QPointF& position) const {
  const TrendPoint* best = nullptr;
  // Starting from the hit radius makes one comparison do two jobs: it rejects points that are too
  // far away and finds the nearest of the rest.
  double best_distance = HIT_RADIUS;
  for (const TrendPoint& point : layout_.points) {
    const std::optional<QPointF> centre = point_position(point.run_id);
    if (!centre) continue;
    const double distance = std::hypot(centre->x() - position.x(), centre->y() - position.y());
    // A latest run wins over an earlier mark at the same place.
    if (distance < best_distance || (distance == best_distance && point.latest)) {
      best = &point;
      best_distance = distance;
    }
  }
  // The result points into layout_.points and becomes invalid when set_trend replaces the layout.
  return best;
}

QString TrendChart::run_at(const QPointF& position) const {
  const TrendPoint* point = point_at(position);
  return point != nullptr ? point->run_id : QString();
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
  const TrendPoint* point = point_at(event->position());
  const QString id = point != nullptr ? point->run_id : QString();
  // Repaints only when another run, or none, comes under the pointer, not on each mouse move.
  if (id != hovered_) {
    hovered_ = id;
    update();
  }
  if (point == nullptr) {
    QToolTip::hideText();
    setCursor(Qt::ArrowCursor);
    return;
  }
  setCursor(Qt::PointingHandCursor);
  // The tooltip needs screen coordinates, while the hit test works in widget coordinates.
  QToolTip::showText(event->globalPosition().toPoint(), tooltip_at(event->position()), this);
}

QString TrendChart::tooltip_at(const QPointF& position) const {
  const TrendPoint* point = point_at(position);
  if (point == nullptr) return QString();
  const QString status = point->percentage.isEmpty() ? "Not calculated" : point->status;
  const QString percentage =
      point->percentage.isEmpty() ? QString("No percentage") : point->percentage + "%";
  return point->month + "\n" + status + "\n" + percentage + "\nRun " + point->run_id +
         (point->latest ? "" : "\n(replaced by a later run of this month)");
}

void TrendChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QString id = run_at(event->position());
  // An empty id means that no point was hit, so a click on bare plot area selects nothing.
  if (!id.isEmpty()) emit run_selected(id);
}

void TrendChart::leaveEvent(QEvent*) {
  // No move event follows once the pointer is outside, so the enlarged point would otherwise stay.
  hovered_.clear();
  update();
}

// Later drawing covers earlier drawing, so the order matters: background, grid, warning band,
// limit, frame, month labels, trend line, earlier runs, latest runs, then the newest value and the
// legend.
void TrendChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF plot = plot_rect();
  painter.setFont(ui::ui_font(9));
  // Read after setFont so that it measures the 9 point font. It is a copy and does not follow the
  // later switches to bold.
  const QFontMetrics metrics = painter.fontMetrics();

  QPainterPath frame;
  frame.addRoundedRect(plot, 4, 4);
  painter.fillPath(frame, QColor("#FFFFFF"));
  if (layout_.months.empty()) {
    painter.setPen(QColor(ui::INK));
    // Wrapped inside the frame, so that a narrow chart never cuts the words off.
    painter.drawText(plot.adjusted(8, 4, -8, -4), Qt::AlignCenter | Qt::TextWordWrap,
                     "No archived runs of this contract yet");
    painter.setPen(QPen(QColor(ui::SIDEBAR_MUTED), 1));
    painter.drawPath(frame);
    return;
  }

  // Grid and percentage scale.
  const double top = y_top();
  // Fewer grid lines in the small form, whose labels would otherwise touch.
  const double step = top > 100 ? 50 : (top > 60 || compact_) ? 20 : 10;
  // The small tolerance keeps the top line despite rounding. In the full form a top of 100 gives
  // lines at 0, 20, 40, 60, 80 and 100, while a top of 110 gives 0, 50 and 100.
  for (double p = 0; p <= top + 0.001; p += step) {
    const double y = y_of(p);
    painter.setPen(QPen(QColor(ui::BG), 1));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(QColor(ui::INK));
    const QString label = QString::number(p, 'f', 0) + " %";
    // Each label ends 6 pixels left of the plot. drawText takes the baseline, so about half the
    // ascent is added to centre the text on its line.
    painter.drawText(
        QPointF(plot.left() - 6 - metrics.horizontalAdvance(label), y + metrics.ascent() / 2.0 - 1),
        label);
  }

  // The warning band below the limit, and the limit itself.
  if (layout_.limit) {
    const double limit_y = y_of(*layout_.limit);
    if (layout_.margin) {
      // With a limit of 85 and a margin of 5 the band runs from 85 down to 80. The lower
      // percentage has the larger y, which makes the height positive.
      const double band_y = y_of(*layout_.limit - *layout_.margin);
      QColor band(ui::SIDEBAR_MUTED);
      // The band is translucent, so the grid lines beneath it stay visible.
      band.setAlpha(110);
      painter.fillRect(QRectF(plot.left(), limit_y, plot.width(), band_y - limit_y), band);
    }
    painter.setPen(QPen(QColor(ui::INK), 2));
    painter.drawLine(QPointF(plot.left(), limit_y), QPointF(plot.right(), limit_y));
    painter.setFont(ui::ui_font(9, true));
    painter.drawText(QPointF(plot.right() + 6, limit_y + metrics.ascent() / 2.0 - 1),
                     "Limit " + QString::number(*layout_.limit, 'f', 0) + " %");
    // Back to the regular weight, which the month labels below are measured for.
    painter.setFont(ui::ui_font(9));
  }
  painter.setPen(QPen(QColor(ui::SIDEBAR_MUTED), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(frame);

  // Month labels, with the year under the first month and under every January.
  const int count = static_cast<int>(layout_.months.size());
  const double slot = plot.width() / std::max(1, count);
  // A month name is given at least 34 pixels. Slots 12 pixels wide give 34 / 12, rounded up to 3,
  // so every third month is named; slots of 34 or more name them all.
  const int every = std::max(1, static_cast<int>(std::ceil(34.0 / slot)));
  painter.setPen(QColor(ui::INK));
  for (int i = 0; i < count; ++i) {
    const QString& month = layout_.months[i];
    const int number = month.mid(5, 2).toInt();
    const double x = x_of(i);
    painter.setPen(QPen(QColor(ui::SIDEBAR_MUTED), 1));
    painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
    painter.setPen(QColor(ui::INK));
    if (i % every == 0) {
      // The months come from month_text, so the number is 1 to 12 and the index stays inside the
      // array.
      const QString name = MONTH_SHORT[number - 1];
      painter.drawText(
          QPointF(x - metrics.horizontalAdvance(name) / 2.0, plot.bottom() + 6 + metrics.ascent()),
          name);
    }
    // Independent of the skipping above, so a January keeps its year even when its name is left
    // out.
    if (i == 0 || number == 1) {
      const QString year = month.left(4);
      painter.drawText(QPointF(x - metrics.horizontalAdvance(year) / 2.0,
                               plot.bottom() + 8 + metrics.height() + metrics.ascent()),
                       year);
    }
  }

  // The line through the months' latest calculated runs, then earlier runs, then the points.
  QPolygonF line;
  for (const TrendPoint& point : layout_.points) {
    // Uncalculated months add no vertex, so the line runs straight from the calculated run before
    // to the one after.
    if (point.latest && !point.percentage.isEmpty()) line << *point_position(point.run_id);
  }
  painter.setPen(QPen(QColor(ui::TEAL), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPolyline(line);
  for (const TrendPoint& point : layout_.points) {
    if (point.latest) continue;
    const QPointF centre = *point_position(point.run_id);
    painter.setPen(QPen(QColor(ui::INK), 1.2));
    painter.setBrush(QColor("#FFFFFF"));
    const double r = MARK_RADIUS + (point.run_id == hovered_ ? 1.5 : 0);
    painter.drawEllipse(centre, r, r);
  }
  const TrendPoint* newest = nullptr;
  for (const TrendPoint& point : layout_.points) {
    if (!point.latest) continue;
    draw_point(painter, *point_position(point.run_id), point, point.run_id == hovered_);
    // Ends as the last calculated latest run in row order, which is the one that gets the written
    // percentage.
    if (!point.percentage.isEmpty()) newest = &point;
  }
  if (newest != nullptr) {
    const QPointF centre = *point_position(newest->run_id);
    const QString label = newest->percentage + "%";
    painter.setFont(ui::ui_font(9, true));
    const QFontMetrics bold = painter.fontMetrics();
    const double width = bold.horizontalAdvance(label);
    // Beside the point, on the right unless the plot ends there; then above it (below it near the
    // top), where the line arriving from the left does not run.
    double x = centre.x() + POINT_RADIUS + 7;
    double y = centre.y() + bold.ascent() / 2.0 - 1;
    if (x + width > plot.right() - 2) {
      // The label is centred on the point, then pushed back so that it stays 3 pixels inside the
      // plot on either side.
      x = std::clamp(centre.x() - width / 2.0, plot.left() + 3, plot.right() - width - 3);
      const double above = centre.y() - POINT_RADIUS - 6;
      y = above - bold.ascent() > plot.top() + 2 ? above
                                                 : centre.y() + POINT_RADIUS + 6 + bold.ascent();
    }
    // A white box goes behind the text so that the trend line and grid do not run through it. y is
    // the baseline, so the box starts one ascent higher.
    QRectF box(x - 3, y - bold.ascent() - 1, width + 6, bold.height() + 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#FFFFFF"));
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(QColor(ui::INK));
    painter.drawText(QPointF(x, y), label);
  }

  // plot_rect() reserves no space for a legend in the compact form.
  if (compact_) return;
  // Legend.
  painter.setFont(ui::ui_font(9));
  // x moves right past each entry by its measured text width plus a gap, so the entries never
  // overlap.
  double x = plot.left();
  const double legend_y = height() - metrics.height() / 2.0 - 4;
  const std::vector<std::pair<QString, QString>> entries = {
      {"COMPLIANT", "Compliant"},
      {"APPROACHING LIMIT", "Approaching limit"},
      {"NONCOMPLIANT", "Noncompliant"}};
  for (const auto& [status, label] : entries) {
    TrendPoint sample;
    sample.status = status;
    // Any non-empty text will do; it keeps draw_point from choosing the dashed form for
    // uncalculated runs. The number itself is not shown.
    sample.percentage = "0";
    draw_point(painter, QPointF(x + POINT_RADIUS, legend_y), sample, false);
    painter.setPen(QColor(ui::INK));
    painter.drawText(QPointF(x + 2 * POINT_RADIUS + 6, legend_y + metrics.ascent() / 2.0 - 1),
                     label);
    x += 2 * POINT_RADIUS + 6 + metrics.horizontalAdvance(label) + 18;
  }
  painter.setPen(QPen(QColor(ui::INK), 1.2));
  painter.setBrush(QColor("#FFFFFF"));
  painter.drawEllipse(QPointF(x + MARK_RADIUS, legend_y), MARK_RADIUS, MARK_RADIUS);
  painter.setPen(QColor(ui::INK));
  painter.drawText(QPointF(x + 2 * MARK_RADIUS + 6, legend_y + metrics.ascent() / 2.0 - 1),
                   "Earlier run of the month");
  QColor band(ui::SIDEBAR_MUTED);
  // The same colour and alpha as the band in the plot, so the sample matches it; change both
  // together.
  band.setAlpha(110);
  x += 2 * MARK_RADIUS + 6 + metrics.horizontalAdvance("Earlier run of the month") + 18;
  painter.fillRect(QRectF(x, legend_y - 5, 16, 10), band);
  painter.drawText(QPointF(x + 22, legend_y + metrics.ascent() / 2.0 - 1), "Warning band");
}

}  // namespace corvalen::desktop
