// The window's shared builders and colours: the scrolling page frame, the record table and the
// labelled fact form, used by the desktop pages and the OCC page and editors alike.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvalen::ui {

inline constexpr const char* BG = "#F3F6F5";
inline constexpr const char* INK = "#16312F";
inline constexpr const char* TEAL = "#176B5A";
inline constexpr const char* SIDEBAR_MUTED = "#A8C7BE";

// A frame that fills `parent` with a vertically scrolling canvas; returns the inner frame that
// callers fill. The inner frame takes the canvas's width.
QWidget* scroll_area(QWidget* parent);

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
  int row_count() const;
  QString row_id(int row) const;
  std::vector<QString> row_values(int row) const;
  // The selected row's id; empty when nothing is selected.
  QString selected_id() const;
  // Selects the row with that id; false when there is none.
  bool select_id(const QString& id);
  const std::vector<QString>& columns() const;

 signals:
  // A row was double-clicked (or activated with Enter).
  void row_activated(const QString& id);

 private:
  class Model;
  Model* model_;
};

// Builds a Table inside a frame that fills `parent` (8 px above and below) and returns it.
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

// A two-column form, one labelled input per field in schema order.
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
