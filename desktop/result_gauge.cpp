// Painting of the results gauge. Positions come from the percentages as doubles; the figures
// written beside it are the package's exact texts.
#include "desktop/result_gauge.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "gui/widgets.h"

namespace corvalen::desktop {
namespace {

// Draws the gauge as layers over one horizontal scale from 0 to 100. set_gauge stores the values,
// updates the accessible text and visibility and requests a repaint; paintEvent then derives each
// position from the stored values. These constants fix the vertical layout and are shared by
// sizeHint and paintEvent, so the reserved height follows the drawing when one of them changes.
constexpr int BAR_HEIGHT = 18;
constexpr int TOP = 4;
constexpr int LABEL_GAP = 4;

QString percent_label(double value) {
  // Whole values get no decimals and others get two: 50 gives "50 %" and 37.5 gives "37.50 %".
  return QString::number(value, 'f', value == static_cast<int>(value) ? 0 : 2) + " %";
}

}  // namespace

ResultGauge::ResultGauge(QWidget* parent) : QWidget(parent) {
  setObjectName("result_gauge");
  setAccessibleName("Counted subcontracting against the limit");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  hide();
}

void ResultGauge::set_gauge(const std::optional<Gauge>& gauge) {
  gauge_ = gauge;
  if (gauge_) {
    // Each arg() fills the lowest numbered marker left, so the order of the calls must match the
    // text.
    setAccessibleDescription(QString("Counted %1 %, warning from %2 %, limit %3 %")
                                 .arg(gauge_->percentage)
                                 .arg(gauge_->warning_from)
                                 .arg(gauge_->limit));
  }
  setVisible(gauge_.has_value());
  // Needed when the gauge is already visible, since setVisible then changes nothing and would not
  // repaint the new values.
  update();
}

QSize ResultGauge::sizeHint() const {
  // Adds up to 30 pixels plus the font height: 4 above the bar, 18 for the bar, 4 to the labels
  // and 4 below them.
  return {600, TOP + BAR_HEIGHT + LABEL_GAP + fontMetrics().height() + 4};
}

QSize ResultGauge::minimumSizeHint() const { return {200, sizeHint().height()}; }

void ResultGauge::paintEvent(QPaintEvent*) {
  if (!gauge_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF bar(1, TOP, width() - 2, BAR_HEIGHT);
  // Maps a percentage to a pixel position. With a bar from 1 to 601, 50 gives 301, and 130 is
  // clamped to 100 and gives 601, so nothing is placed beyond the bar.
  auto x_of = [&](double percent) {
    return bar.left() + bar.width() * std::clamp(percent, 0.0, 100.0) / 100.0;
  };

  QPainterPath track;
  track.addRoundedRect(bar, 4, 4);
  painter.fillPath(track, QColor("#FFFFFF"));
  // The clip gives the fills the track's rounded corners. It has to be lifted again before the
  // limit marker, which extends outside the bar.
  painter.save();
  painter.setClipPath(track);
  // The warning band: from the limit less the margin up to the limit.
  const double band_from = x_of(gauge_->warning_from);
  const double limit_x = x_of(gauge_->limit);
  painter.fillRect(QRectF(band_from, bar.top(), limit_x - band_from, bar.height()),
                   QColor(ui::SIDEBAR_MUTED));
  // The counted percentage, darker once it reaches the warning band.
  const QColor fill =
      gauge_->percentage >= gauge_->warning_from ? QColor(ui::INK) : QColor(ui::TEAL);
  // Painted after the band, so a percentage inside the warning range covers the part of the band
  // it has reached.
  painter.fillRect(
      QRectF(bar.left(), bar.top(), x_of(gauge_->percentage) - bar.left(), bar.height()), fill);
  painter.restore();
  painter.setPen(QPen(QColor(ui::SIDEBAR_MUTED), 1));
  painter.drawPath(track);
  // The limit marker reaches above and below the bar.
  painter.setPen(QPen(QColor(ui::INK), 3));
  painter.drawLine(QPointF(limit_x, bar.top() - 3), QPointF(limit_x, bar.bottom() + 3));

  painter.setPen(QColor(ui::INK));
  painter.setFont(ui::ui_font(9));
  const QFontMetrics metrics = painter.fontMetrics();
  const double text_y = bar.bottom() + LABEL_GAP + metrics.ascent();
  painter.drawText(QPointF(bar.left(), text_y), "0 %");
  const QString end = "100 %";
  painter.drawText(QPointF(bar.right() - metrics.horizontalAdvance(end), text_y), end);
  const QString limit = "Limit " + percent_label(gauge_->limit);
  // Centres the label under the marker but keeps 8 pixels to both end labels. With a bar from 1 to
  // 599 and text widths of 20, 35 and 60 for "0 %", "100 %" and the limit, the start may lie
  // between 29 and 496; a limit of 95 would start at 539.1 and is moved to 496.
  const double limit_text_x = std::clamp(
      limit_x - metrics.horizontalAdvance(limit) / 2.0,
      bar.left() + metrics.horizontalAdvance("0 %") + 8,
      bar.right() - metrics.horizontalAdvance(end) - 8 - metrics.horizontalAdvance(limit));
  painter.setFont(ui::ui_font(9, true));
  painter.drawText(QPointF(limit_text_x, text_y), limit);
}

}  // namespace corvalen::desktop
