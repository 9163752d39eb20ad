// The results gauge: a bar from 0 to 100 % with the counted percentage, the warning band below
// the limit and the limit as a marker, in the window's colours.
#pragma once

#include <QWidget>
#include <optional>

#include "desktop/report_display.h"

namespace corvalen::desktop {

class ResultGauge : public QWidget {
  Q_OBJECT
 public:
  explicit ResultGauge(QWidget* parent);

  // Shows the gauge's values; hidden when absent.
  void set_gauge(const std::optional<Gauge>& gauge);
  const std::optional<Gauge>& gauge() const { return gauge_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<Gauge> gauge_;
};

}  // namespace corvalen::desktop
