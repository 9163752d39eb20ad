// The background calculation as the window sees it: one job at a time on a worker thread, whose
// single outcome arrives on the window thread as finished() or failed().
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "desktop/calculation.h"

namespace corvalen::desktop {

class CalculationRunner : public QObject {
  Q_OBJECT

 public:
  explicit CalculationRunner(QObject* parent = nullptr);

  // Starts `job` on a worker; its outcome is taken on this thread (polled every 50 ms).
  void start(std::function<std::shared_ptr<const ShownReport>()> job);
  // Forgets any job in flight: its outcome, when it comes, is never reported.
  void reset();
  // The queue the current job hands its outcome to.
  const std::shared_ptr<CalculationQueue>& queue() const { return queue_; }

 signals:
  void finished(std::shared_ptr<const corvalen::desktop::ShownReport> report);
  void failed(const QString& message);

 private:
  void poll(std::shared_ptr<CalculationQueue> queue);

  std::shared_ptr<CalculationQueue> queue_ = std::make_shared<CalculationQueue>();
};

}  // namespace corvalen::desktop
