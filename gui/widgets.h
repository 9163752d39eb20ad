// The program's shared builders: the scrolling page frame, the record table and the labelled fact
// form, used by the desktop pages and the OCC page and editors alike.
#pragma once

#include <QAbstractTableModel>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTableView>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "gui/dialogs.h"
#include "gui/theme.h"

namespace corvalen::ui {

// What the pages that write report files outside the workspace tell the user about them.
inline constexpr const char* UNENCRYPTED_EXPORTS = "Exports are unencrypted local files.";

// The plain text form of a value shown in a form or table: "" for null, text unchanged, numbers
// as their digits, anything else as compact JSON.
QString plain_text(const Json& value);
// The plain text of the value at a dotted path of `record`; "" where the path is missing.
QString path_text(const Json& record, const std::string& path);

// A frame that fills `parent` (added to its box layout, which is created when `parent` has none)
// with a vertically scrolling canvas; returns the inner frame that callers fill. The inner frame
// takes the canvas's width and carries a vertical box layout without margins.
QWidget* scroll_area(QWidget* parent);

// The fewest rows a table shows before its page scrolls instead of squeezing it.
inline constexpr int TABLE_MINIMUM_ROWS = 5;

// The size a top-level window that wants `wanted` takes on a screen whose free area is
// `available`: never wider or taller than that area, so its buttons stay on screen.
QSize fitted_size(const QSize& wanted, const QRect& available);
// Resizes a top-level window to `wanted` (its minimum size reduced where the screen is smaller)
// within its screen's free area, and moves it back inside that area where it would stick out.
void fit_to_screen(QWidget* window, const QSize& wanted);

// A read-only table of text rows, each with an explicit row id (a list index as text, or a run
// id), over a model so that large lists stay fast. At most one row is selected.
class Table : public QTableView {
  Q_OBJECT
 public:
  Table(QWidget* parent, const std::vector<QString>& columns,
        const std::map<QString, int>& widths = {});

  void clear_rows();
  void add_row(const QString& id, const std::vector<QString>& values);
  // Replaces every row at once (one model reset; the fast path for large lists).
  void set_rows(std::vector<QString> ids, std::vector<std::vector<QString>> rows);
  // Shows rows made on demand instead (row ids are the row positions); for listings of millions
  // of cells, of which only those in view are ever made.
  void set_source(std::shared_ptr<const DetailRows> rows);
  int row_count() const;
  QString row_id(int row) const;
  std::vector<QString> row_values(int row) const;
  // The selected row's id; empty when nothing is selected.
  QString selected_id() const;
  // Selects the row with that id; false when there is none.
  bool select_id(const QString& id);
  const std::vector<QString>& columns() const;
  QSize minimumSizeHint() const override;

 signals:
  // A row was double-clicked (or activated with Enter).
  void row_activated(const QString& id);

 private:
  class Model;
  Model* model_;
};

// The selected row's id as an index into a list of `size` elements; absent when nothing is
// selected or the id is no such index.
std::optional<std::size_t> selected_index(const Table& table, std::size_t size);

// Builds a Table inside a frame that fills `parent` (8 px above and below; added to its box layout,
// created when missing) and returns it. Columns are 150 px wide unless `widths` says otherwise,
// never narrower than 75 px. The table is never shorter than its heading and TABLE_MINIMUM_ROWS
// rows.
Table* table(QWidget* parent, const std::vector<QString>& columns,
             const std::map<QString, int>& widths = {});

// One row of a fact form: a dotted key path, its label, the drop-down choices (empty for free
// text; a list containing "Yes" is a Yes/No field) and the initial text.
struct Field {
  std::string path;
  std::string label;
  std::vector<std::string> choices;
  std::string initial;
};
using Schema = std::vector<Field>;

// A two-column form, one labelled input per field in schema order. Each input's object and
// accessible names are its label. Yes/No fields (choices containing "Yes") show "Yes", "No" or
// blank and store true, false or null; the field `active_to` stores a blank as null; every other
// text is stored as typed. A drop-down shows a loaded value that is not one of its choices until
// another choice is picked, and stores it unchanged.
class FactForm : public QWidget {
  Q_OBJECT
 public:
  FactForm(QWidget* parent, Schema fields);

  const Schema& fields() const { return fields_; }
  // The current text of a field's input, and setting it (as a user would type or pick it).
  QString variable(const std::string& path) const;
  void set_variable(const std::string& path, const QString& text);
  // The input widget of a field (a line edit or a read-only combo box).
  QWidget* input(const std::string& path) const;

  // Shows the values of `data` at each field's path (initial text where the path is missing).
  void load(const Json& data);
  // Writes every field back into `data` at its path, creating intermediate objects.
  void apply(Json& data) const;

 private:
  Schema fields_;
  std::map<std::string, QWidget*> inputs_;
};

}  // namespace corvalen::ui
