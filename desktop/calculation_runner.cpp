// The background calculation's runner: the worker and the poll that takes its outcome.
#include "desktop/calculation_runner.h"

#include <QTimer>

#include "desktop/shown_report.h"

namespace corvalen::desktop {
namespace {

constexpr int POLL_MS = 50;

}  // namespace

CalculationRunner::CalculationRunner(QObject* parent) : QObject(parent) {}

void CalculationRunner::start(std::function<std::shared_ptr<const ShownReport>()> job) {
  start_worker(queue_, std::move(job));
  QTimer::singleShot(POLL_MS, this, [this, queue = queue_] { poll(queue); });
}

void CalculationRunner::reset() { queue_ = std::make_shared<CalculationQueue>(); }

void CalculationRunner::poll(std::shared_ptr<CalculationQueue> queue) {
  // A queue left by reset() is no longer polled.
  if (queue != queue_) return;
  std::optional<CalculationOutcome> outcome = queue->take();
  if (!outcome) {
    QTimer::singleShot(POLL_MS, this, [this, queue] { poll(queue); });
    return;
  }
  if (outcome->ok) {
    if (!outcome->report)
      outcome->report = std::make_shared<const ShownReport>(
          std::make_shared<const Json>(std::move(outcome->package)));
    emit finished(outcome->report);
  } else {
    emit failed(QString::fromStdString(outcome->message));
  }
}

}  // namespace corvalen::desktop
