// The planner box: every keystroke runs the planning function on the run's figures and the typed
// amounts; a refused amount puts its message beside its own field and leaves the projection as it
// was.
#include "desktop/plan_ahead_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "desktop/report_display.h"
#include "desktop/theme.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace corvalen::desktop {
namespace {

using ui::q;

// Projects a run's compliance figures from three typed amounts. set_basis stores the run's
// figures, empties the form and calls replan; after that each text change calls replan, which
// passes the basis and the amounts to plan_ahead and hands the result to show_result. The FIELDS
// table, fields_ and messages_ share one index, and index_of maps a PlanField to it, so an amount
// and its message stay together.
struct FieldText {
  PlanField field;
  const char* label;
  const char* name;
};
// The order matters: replan reads the fields by position as counted, paid and materials, and
// index_of expects each entry to sit at its enum value.
const FieldText FIELDS[3] = {
    {PlanField::counted, "Add counted non-SSE subcontracting (USD)", "plan_add_counted"},
    {PlanField::paid, "Add Government payments (USD)", "plan_add_paid"},
    {PlanField::materials, "Add excluded materials (USD)", "plan_add_materials"},
};

int index_of(PlanField field) { return static_cast<int>(field); }

// Tells a blank field from a typed one. Text that is not blank is passed on untrimmed and
// unparsed, which leaves accepting or refusing it to plan_ahead.
std::optional<std::string> typed(const QLineEdit* edit) {
  const QString text = edit->text();
  if (text.trimmed().isEmpty()) return std::nullopt;  // an empty field plans nothing
  return text.toStdString();
}

QLabel* value_label(QWidget* parent, const char* name, const QString& accessible) {
  auto* label = new QLabel(EM_DASH, parent);
  label->setObjectName(name);
  // Read as its value; the caption beside it describes it.
  label->setAccessibleDescription(accessible);
  label->setTextFormat(Qt::PlainText);
  set_text_style(label, 11, true);
  return label;
}

}  // namespace

PlanAheadBox::PlanAheadBox(QWidget* parent) : QGroupBox("Plan ahead", parent) {
  setObjectName("plan_ahead");
  setAccessibleName("Plan ahead");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(2, 1);
  grid->setHorizontalSpacing(10);
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(FIELDS[i].label, this);
    label->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(FIELDS[i].name);
    edit->setAccessibleName(FIELDS[i].label);
    edit->setPlaceholderText("0.00");
    edit->setMaximumWidth(160);
    label->setBuddy(edit);
    auto* message = new QLabel(this);
    message->setObjectName(QString(FIELDS[i].name) + "_message");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    set_text_style(message, 9, true);
    grid->addWidget(label, i, 0);
    grid->addWidget(edit, i, 1);
    grid->addWidget(message, i, 2);
    fields_[i] = edit;
    messages_[i] = message;
    // textChanged also fires when code changes the text, not just on typing, which is why
    // set_basis blocks signals while clearing.
    connect(edit, &QLineEdit::textChanged, this, [this] { replan(); });
  }
  const QString rows[3] = {"Projected percentage", "Projected status", "Capacity"};
  percentage_ = value_label(this, "plan_percentage", rows[0]);
  status_ = value_label(this, "plan_status", rows[1]);
  capacity_ = value_label(this, "plan_capacity", rows[2]);
  capacity_->setWordWrap(true);
  QLabel* values[3] = {percentage_, status_, capacity_};
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(new QLabel(rows[i], this), 3 + i, 0);
    // The values go in rows 3 to 5, below the three input rows, and span two columns so that long
    // capacity text has room to wrap.
    grid->addWidget(values[i], 3 + i, 1, 1, 2);
  }
  general_ = new QLabel(this);
  general_->setObjectName("plan_message");
  general_->setTextFormat(Qt::PlainText);
  general_->setWordWrap(true);
  grid->addWidget(general_, 6, 0, 1, 3);
  auto* note = new QLabel(PLAN_NOTE, this);
  note->setObjectName("plan_note");
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  grid->addWidget(note, 7, 0, 1, 3);
  // Must stay last, since it writes to the fields and labels created above.
  set_basis(nullptr);
}

void PlanAheadBox::set_basis(const Json& basis) {
  // Stored first because the enabling of the fields and the replan below both read basis_.
  basis_ = basis;
  // Another run starts from an empty plan.
  for (QLineEdit* edit : fields_) {
    // Without the blocker, clearing the first field would replan the new run with amounts still
    // left in the other two.
    const QSignalBlocker quiet(edit);
    edit->clear();
    edit->setEnabled(basis_.is_object());
  }
  for (QLabel* message : messages_) message->clear();
  percentage_->setText(EM_DASH);
  status_->setText(EM_DASH);
  capacity_->setText(EM_DASH);
  general_->setText(basis_.is_object() ? QString()
                                       : QString("Open a calculated run to plan from it."));
  // With a basis this shows the projection for no added amounts; without one replan returns at
  // once and the dashes stay.
  replan();
}

void PlanAheadBox::replan() {
  if (!basis_.is_object()) return;
  const PlannedAmounts planned{typed(fields_[0]), typed(fields_[1]), typed(fields_[2])};
  try {
    // The labels are touched after this call returns, so a thrown refusal leaves the last
    // projection on display.
    const Json result = plan_ahead(basis_, planned);
    for (QLabel* message : messages_) message->clear();
    general_->clear();
    show_result(result);
  } catch (const PlanRefused& refused) {
    // Only the refused field says anything; the projection keeps its last figures.
    for (int i = 0; i < 3; ++i) {
      // If the paid amount is refused, its message appears at index 1 and those at 0 and 2 are
      // emptied.
      messages_[i]->setText(i == index_of(refused.field()) ? QString(refused.what()) : QString());
    }
  } catch (const Error& error) {
    // An error not tied to one field goes to the general line; the field messages and the
    // projection are left alone.
    general_->setText(error.what());
  }
}

void PlanAheadBox::show_result(const Json& result) {
  percentage_->setText(q(result.value("percentage", std::string())) + "%");
  status_->setText(q(result.value("observed_status", std::string())));
  // The projection goes through the same result_gauge function as a report's summary, so both
  // capacity texts are derived alike. Without a gauge the dash returns.
  const std::optional<Gauge> gauge = result_gauge(result);
  capacity_->setText(gauge ? q(gauge->capacity) : QString(EM_DASH));
}

QLineEdit* PlanAheadBox::field(PlanField which) const { return fields_[index_of(which)]; }

QString PlanAheadBox::message(PlanField which) const { return messages_[index_of(which)]->text(); }

QString PlanAheadBox::projected_percentage() const { return percentage_->text(); }

QString PlanAheadBox::projected_status() const { return status_->text(); }

QString PlanAheadBox::projected_capacity() const { return capacity_->text(); }

}  // namespace corvalen::desktop
