// The shared builders: the scrolling page frame, the record table over its model, and FactForm.
#include "gui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/json_access.h"

namespace corvalen::ui {

namespace {

// Builds the scrolling frames, tables and forms that pages are filled with, and fits windows to
// their screen. A Table passes its row calls to its Model, which holds either stored rows with ids
// or a source asked for cells on demand, never both at once. Row ids leave the table through the
// selection and the row_activated signal, and selected_index turns them back into list positions.
// A FactForm keeps one input per field path: load fills the inputs through set_variable and apply
// reads them through variable, so both share the text remembered for a drop-down value outside its
// choices.
constexpr int DEFAULT_COLUMN_WIDTH = 150;
constexpr int MINIMUM_COLUMN_WIDTH = 75;
constexpr int ROW_HEIGHT = 30;

// The box layout of `parent`, a new vertical one when it has none.
QBoxLayout* box_of(QWidget* parent) {
  if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) return box;
  // A widget holds only one layout, so a second cannot be added beside a grid, for example. The
  // null result tells place to use that layout's own addWidget, without a stretch.
  if (parent->layout() != nullptr) return nullptr;
  auto* box = new QVBoxLayout(parent);
  box->setContentsMargins(0, 0, 0, 0);
  return box;
}

void place(QWidget* parent, QWidget* child, int stretch) {
  if (QBoxLayout* box = box_of(parent)) {
    box->addWidget(child, stretch);
  } else {
    parent->layout()->addWidget(child);
  }
}

// Shared by load and apply, so that both treat the same fields as booleans. The match is case
// sensitive.
bool is_yes_no(const Field& field) {
  for (const std::string& choice : field.choices) {
    if (choice == "Yes") return true;
  }
  return false;
}

// The text a drop-down holds when the loaded value is none of its choices.
constexpr const char* LOADED_TEXT = "corvalen_loaded_text";

}  // namespace

QString plain_text(const Json& value) { return QString::fromStdString(value_text(value)); }

QString path_text(const Json& record, const std::string& path) {
  return plain_text(get_path(record, path, Json()));
}

QWidget* scroll_area(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setObjectName("scroll_area");
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);
  // Lets the inner frame follow the viewport's width; otherwise it would keep a size of its own
  // and wrapped texts would not adapt to the window.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  area->setStyleSheet(QString("QScrollArea { background: %1; border: none; }").arg(BG));
  auto* inner = new QWidget;
  inner->setObjectName("scroll_inner");
  inner->setAutoFillBackground(false);
  inner->setAttribute(Qt::WA_StyledBackground, true);
  // The id selector keeps this background on the inner frame; a bare rule would also reach the
  // widgets that callers put inside it.
  inner->setStyleSheet(QString("QWidget#scroll_inner { background: %1; }").arg(BG));
  auto* box = new QVBoxLayout(inner);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  // The scroll area takes ownership here, which is why the inner frame was created without a
  // parent.
  area->setWidget(inner);
  area->viewport()->setAutoFillBackground(false);
  place(parent, area, 1);
  return inner;
}

QSize fitted_size(const QSize& wanted, const QRect& available) {
  // An empty area gives no usable limit, so the wanted size stands. Otherwise width and height are
  // limited separately: 1200 x 900 on a free area of 1000 x 950 gives 1000 x 900.
  if (available.isEmpty()) return wanted;
  return wanted.boundedTo(available.size());
}

void fit_to_screen(QWidget* window, const QSize& wanted) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) {
    window->resize(wanted);
    return;
  }
  // The window manager's frame of the main window, which this window's frame will match.
  QMargins frame_margins;
  // A window has no measurable frame before it is shown, so the visible main window's is borrowed.
  // With an inner left edge at 108 and an outer one at 100, the left margin is 8. Without a
  // visible parent the margins stay zero.
  if (const QWidget* parent = window->parentWidget(); parent && parent->window()->isVisible()) {
    const QRect inner = parent->window()->geometry();
    const QRect outer = parent->window()->frameGeometry();
    frame_margins = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  const QRect available = screen->availableGeometry().marginsRemoved(frame_margins);
  const QSize size = fitted_size(wanted, available);
  // Lowered before the resize, because Qt would otherwise enlarge the window back to its old
  // minimum.
  window->setMinimumSize(window->minimumSize().boundedTo(size));
  window->resize(size);
  // Back inside the free area where the window would stick out of it.
  QRect frame(window->pos(), size);
  // Each step moves the rectangle without changing its size: a 300 px wide window at 900 ends at
  // 1199, and with a last free column of 999 it moves to 700. Left and top are checked last, so
  // they win if both sides cannot be met.
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  if (frame.topLeft() != window->pos()) window->move(frame.topLeft());
}

// The rows of a Table: ids beside their texts, read only.
class Table::Model : public QAbstractTableModel {
 public:
  Model(QObject* parent, std::vector<QString> columns)
      : QAbstractTableModel(parent), columns_(std::move(columns)) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    // A table's cells have no children, so a valid parent has no rows; only the invisible root
    // does.
    if (parent.isValid()) return 0;
    return static_cast<int>(source_ ? source_->size() : rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    // The tooltip and the accessible text repeat the cell, so a text cut off by a narrow column
    // can still be read in full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) {
      const auto column = static_cast<std::size_t>(index.column());
      if (source_) return source_->cell(static_cast<std::size_t>(index.row()), column);
      const auto& row = rows_[static_cast<std::size_t>(index.row())];
      // A stored row may have fewer values than there are columns; the cells left over are blank.
      return column < row.size() ? row[column] : QString();
    }
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && section >= 0 &&
        section < static_cast<int>(columns_.size())) {
      if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)];
      if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
      }
    }
    return {};
  }

  void clear() {
    // The data may change only between the begin and end calls, which tell the view to drop the
    // selection and the indexes it holds.
    beginResetModel();
    ids_.clear();
    rows_.clear();
    source_.reset();
    endResetModel();
  }
  void show_source(std::shared_ptr<const DetailRows> source) {
    beginResetModel();
    ids_.clear();
    rows_.clear();
    source_ = std::move(source);
    endResetModel();
  }
  // Does not check the row, so callers must do so first, as row_id and the loop in select_id do.
  QString id(std::size_t row) const { return source_ ? QString::number(row) : ids_[row]; }
  std::vector<QString> values(std::size_t row) const {
    // Stored rows come back as they were given, even when short; a source is asked for one cell
    // per column.
    if (!source_) return rows_[row];
    std::vector<QString> cells;
    for (std::size_t column = 0; column < columns_.size(); ++column)
      cells.push_back(source_->cell(row, column));
    return cells;
  }
  void append(const QString& id, const std::vector<QString>& values) {
    // Adding a row to a table that shows a source drops the source, so the new row becomes row 0
    // of an otherwise empty list.
    if (source_) show_source(nullptr);
    const int at = static_cast<int>(rows_.size());
    // Announced before the lists grow, with the old size as both first and last position: with
    // three rows present, the new one is row 3.
    beginInsertRows({}, at, at);
    ids_.push_back(id);
    rows_.push_back(values);
    endInsertRows();
  }
  void replace(std::vector<QString> ids, std::vector<std::vector<QString>> rows) {
    // Ids and rows are matched by position. Throwing before the reset leaves the old contents on
    // display.
    if (ids.size() != rows.size()) throw Error("Table rows and row ids differ in number");
    beginResetModel();
    ids_ = std::move(ids);
    rows_ = std::move(rows);
    source_.reset();
    endResetModel();
  }

  std::vector<QString> columns_;
  std::vector<QString> ids_;
  std::vector<std::vector<QString>> rows_;
  std::shared_ptr<const DetailRows> source_;
};

// The model is made with the table as its parent and is deleted with it, since setModel takes no
// ownership.
Table::Table(QWidget* parent, const std::vector<QString>& columns,
             const std::map<QString, int>& widths)
    : QTableView(parent), model_(new Model(this, columns)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setShowGrid(false);
  setAlternatingRowColors(false);
  setWordWrap(false);
  // Tab then moves on to the next widget instead of stepping through the cells.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  // A fixed height spares the view from measuring rows, which matters for very long listings.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
  QHeaderView* header = horizontalHeader();
  header->setMinimumSectionSize(MINIMUM_COLUMN_WIDTH);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(true);
  header->setHighlightSections(false);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Widths are found by heading text, so the keys of the map must match the headings exactly.
    // Sections exist to be resized only because the model was set above.
    const auto found = widths.find(columns[i]);
    const int width = found == widths.end() ? DEFAULT_COLUMN_WIDTH : found->second;
    header->resizeSection(static_cast<int>(i), std::max(width, MINIMUM_COLUMN_WIDTH));
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Listeners get the row's id instead of its position, so they need not know how the table is
  // ordered.
  connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (index.isValid()) emit row_activated(row_id(index.row()));
  });
}

// The heading, TABLE_MINIMUM_ROWS rows, the frame and room for a horizontal scroll bar: a page
// too short for that scrolls instead of squeezing the table.
QSize Table::minimumSizeHint() const {
  const QSize hint = QTableView::minimumSizeHint();
  // With 5 rows of 30 px this is 150 px, to which the heading, both frame edges and the scroll bar
  // are added.
  const int rows = TABLE_MINIMUM_ROWS * verticalHeader()->defaultSectionSize();
  const int height = horizontalHeader()->sizeHint().height() + rows + 2 * frameWidth() +
                     horizontalScrollBar()->sizeHint().height();
  return {hint.width(), std::max(hint.height(), height)};
}

void Table::clear_rows() { model_->clear(); }

void Table::add_row(const QString& id, const std::vector<QString>& values) {
  model_->append(id, values);
}

void Table::set_rows(std::vector<QString> ids, std::vector<std::vector<QString>> rows) {
  model_->replace(std::move(ids), std::move(rows));
}

int Table::row_count() const { return model_->rowCount(); }

// A null source leaves the table empty, because the model then counts its cleared row list.
void Table::set_source(std::shared_ptr<const DetailRows> rows) {
  model_->show_source(std::move(rows));
}

QString Table::row_id(int row) const {
  // Catches -1 and positions left over from a longer list, since the model does not check them.
  if (row < 0 || row >= row_count()) return {};
  return model_->id(static_cast<std::size_t>(row));
}

std::vector<QString> Table::row_values(int row) const {
  if (row < 0 || row >= row_count()) return {};
  return model_->values(static_cast<std::size_t>(row));
}

QString Table::selected_id() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return {};
  return row_id(rows.front().row());
}

bool Table::select_id(const QString& id) {
  // Searches from the top, so the first of several equal ids is selected. When nothing matches,
  // the earlier selection stays.
  for (int row = 0; row < row_count(); ++row) {
    if (model_->id(static_cast<std::size_t>(row)) == id) {
      selectRow(row);
      setCurrentIndex(model_->index(row, 0));
      return true;
    }
  }
  return false;
}

const std::vector<QString>& Table::columns() const { return model_->columns_; }

std::optional<std::size_t> selected_index(const Table& table, std::size_t size) {
  const QString id = table.selected_id();
  if (id.isEmpty()) return std::nullopt;
  bool ok = false;
  // An id that is not a number fails here, and one past the end fails below: in a list of 3, "2"
  // gives 2 while "3" gives nothing.
  const qulonglong index = id.toULongLong(&ok);
  if (!ok || index >= size) return std::nullopt;
  return static_cast<std::size_t>(index);
}

Table* table(QWidget* parent, const std::vector<QString>& columns,
             const std::map<QString, int>& widths) {
  // The frame exists to carry the margins. It belongs to the parent and owns the table, so callers
  // delete neither.
  auto* frame = new QWidget(parent);
  frame->setObjectName("table_frame");
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(0, 8, 0, 8);
  auto* result = new Table(frame, columns, widths);
  box->addWidget(result);
  place(parent, frame, 1);
  return result;
}

FactForm::FactForm(QWidget* parent, Schema fields) : QWidget(parent), fields_(std::move(fields)) {
  setObjectName("fact_form");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  // Only the input column takes spare width; the labels keep the width they need.
  grid->setColumnStretch(1, 1);
  int row = 0;
  QWidget* previous = nullptr;
  for (const Field& field : fields_) {
    const QString label_text = QString::fromStdString(field.label);
    auto* label = new QLabel(label_text, this);
    label->setObjectName(label_text + " label");
    label->setContentsMargins(4, 6, 22, 6);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QWidget* input = nullptr;
    if (field.choices.empty()) {
      auto* edit = new QLineEdit(this);
      edit->setText(QString::fromStdString(field.initial));
      input = edit;
    } else {
      auto* combo = new QComboBox(this);
      combo->setEditable(false);
      for (const std::string& choice : field.choices)
        combo->addItem(QString::fromStdString(choice));
      // Picking a real choice forgets the remembered text. Index -1 is ignored, because it means
      // no choice is current and the remembered text may still apply.
      connect(combo, &QComboBox::currentIndexChanged, combo, [combo](int index) {
        if (index >= 0) combo->setProperty(LOADED_TEXT, QVariant());
      });
      input = combo;
    }
    input->setObjectName(label_text);
    input->setAccessibleName(label_text);
    input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label->setBuddy(input);
    auto* cell = new QWidget(this);
    auto* cell_box = new QVBoxLayout(cell);
    cell_box->setContentsMargins(0, 6, 0, 6);
    cell_box->addWidget(input);
    grid->addWidget(label, row, 0);
    grid->addWidget(cell, row, 1);
    // Chains each input to the one before it, so that Tab follows the schema order.
    if (previous != nullptr) QWidget::setTabOrder(previous, input);
    previous = input;
    inputs_[field.path] = input;
    // A drop-down selects its first item by itself when filled, so the initial text must be set
    // explicitly. This has to follow the entry in inputs_, where set_variable looks the field up.
    if (!field.choices.empty()) set_variable(field.path, QString::fromStdString(field.initial));
    ++row;
  }
}

QString FactForm::variable(const std::string& path) const {
  QWidget* widget = input(path);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  // The constructor makes only line edits and drop-downs, so what is not a line edit can be cast
  // without a check.
  auto* combo = static_cast<QComboBox*>(widget);
  // With no choice current, the text remembered by set_variable is returned, or an empty text when
  // there is none.
  if (combo->currentIndex() < 0) return combo->property(LOADED_TEXT).toString();
  return combo->currentText();
}

void FactForm::set_variable(const std::string& path, const QString& text) {
  QWidget* widget = input(path);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(text);
    return;
  }
  auto* combo = static_cast<QComboBox*>(widget);
  // Case counts, so "yes" does not pick "Yes" and is kept as a loaded text instead.
  const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  combo->setCurrentIndex(index);
  if (index < 0) {
    // The property is what variable returns, and the placeholder is what the user sees while the
    // index is -1. For choices "A" and "B", a loaded "C" is shown and read back as "C".
    combo->setProperty(LOADED_TEXT, text);
    combo->setPlaceholderText(text);
  } else {
    combo->setProperty(LOADED_TEXT, QVariant());
    combo->setPlaceholderText(QString());
  }
}

QWidget* FactForm::input(const std::string& path) const {
  const auto found = inputs_.find(path);
  // Throws instead of returning null, so callers can use the result unchecked.
  if (found == inputs_.end()) throw Error("The form has no field " + path);
  return found->second;
}

void FactForm::load(const Json& data) {
  for (const Field& field : fields_) {
    const Json value = get_path(data, field.path, Json(field.initial));
    QString text;
    if (is_yes_no(field)) {
      // Only a real boolean gives "Yes" or "No"; null, for example, becomes blank.
      text = value.is_boolean() ? (value.get<bool>() ? "Yes" : "No") : "";
    } else {
      text = plain_text(value);
    }
    set_variable(field.path, text);
  }
}

void FactForm::apply(Json& data) const {
  for (const Field& field : fields_) {
    // Reading through variable also returns a loaded text that is not among the choices, so saving
    // an untouched form does not lose it.
    const QString text = variable(field.path);
    Json value;
    if (is_yes_no(field)) {
      if (text == "Yes") {
        value = true;
      } else if (text == "No") {
        value = false;
      } else {
        // Blank means unanswered and is kept apart from false, so a null that was loaded is stored
        // as null again.
        value = nullptr;
      }
    } else if (field.path == "active_to" && text.isEmpty()) {
      value = nullptr;
    } else {
      value = text.toStdString();
    }
    set_path(data, field.path, std::move(value));
  }
}

}  // namespace corvalen::ui
