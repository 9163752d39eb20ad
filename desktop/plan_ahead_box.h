// The "Plan ahead" box: three amounts the customer plans to add to a calculated run, and the
// projected percentage, status and remaining capacity, recalculated as the customer types. A plan
// is never archived.
#pragma once

#include <QGroupBox>
#include <QString>

#include "core/json.h"
#include "core/plan.h"

class QLabel;
class QLineEdit;

namespace corvalen::desktop {

inline constexpr const char* PLAN_NOTE =
    "A plan is not a report: nothing is archived, and the run's own report stays as it is.";

class PlanAheadBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit PlanAheadBox(QWidget* parent = nullptr);

  // The figures of the run a plan starts from (the workspace's plan basis of the shown run), with
  // the planned amounts emptied; null also disables the fields.
  void set_basis(const Json& basis);

  QLineEdit* field(PlanField which) const;
  // The message shown beside a field; empty when its amount is accepted.
  QString message(PlanField which) const;
  QString projected_percentage() const;
  QString projected_status() const;
  QString projected_capacity() const;

 private:
  void replan();
  void show_result(const Json& result);

  Json basis_;
  QLineEdit* fields_[3];
  QLabel* messages_[3];
  QLabel* percentage_;
  QLabel* status_;
  QLabel* capacity_;
  QLabel* general_;
};

}  // namespace corvalen::desktop
