// The shared builders: the record table, the fact form's inputs and the detail window.
#include "gui/widgets.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "desktop/forms.h"
#include "desktop/qt_dialogs.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using ui::FactForm;
using ui::Table;

TEST(DesktopTable, RowsKeepTheirIdsAndOneRowIsSelected) {
  QWidget parent;
  // The requested width of 40 is raised to the 75 pixel minimum.
  Table* rows = ui::table(&parent, {"Run ID", "Status"}, {{"Run ID", 40}, {"Status", 300}});
  EXPECT_EQ(rows->horizontalHeader()->sectionSize(0), 75);  // never narrower than 75 px
  EXPECT_EQ(rows->model()->headerData(1, Qt::Horizontal).toString(), "Status");
  // Row IDs and cell texts are given in parallel and are independent of each other: the row shown
  // as "a" is found by "run-a", not by its text.
  rows->set_rows({"run-b", "run-a"}, {{"b", "OK"}, {"a", "REVIEW REQUIRED"}});
  rows->add_row("run-c", {"c", ""});
  EXPECT_EQ(rows->row_count(), 3);
  EXPECT_EQ(rows->selected_id(), "");
  EXPECT_TRUE(rows->select_id("run-a"));
  // A failed search returns false and leaves the earlier selection as it was, which the next line
  // confirms.
  EXPECT_FALSE(rows->select_id("missing"));
  EXPECT_EQ(rows->selected_id(), "run-a");
  EXPECT_EQ(rows->row_values(1), (std::vector<QString>{"a", "REVIEW REQUIRED"}));
  EXPECT_EQ(rows->selectionMode(), QAbstractItemView::SingleSelection);
  QSignalSpy activated(rows, &Table::row_activated);
  parent.show();
  rows->setFocus();
  // Return is sent both to the viewport and to the table itself, since either may receive the key.
  // The count is therefore a lower bound, and the signal must carry the ID of the selected row.
  QTest::keyClick(rows->viewport(), Qt::Key_Return);
  QTest::keyClick(rows, Qt::Key_Return);
  ASSERT_GE(activated.count(), 1);
  EXPECT_EQ(activated.front().front().toString(), "run-a");
  rows->clear_rows();
  EXPECT_EQ(rows->row_count(), 0);
  // Clearing the rows must clear the selection too, or an action could use the ID of a row that is
  // gone.
  EXPECT_EQ(rows->selected_id(), "");
}

TEST(DesktopFactForm, InputsAreNamedAndTabOrderFollowsTheSchema) {
  QWidget parent;
  // The form belongs to its parent, which deletes it when the test ends.
  auto* form = new FactForm(&parent, desktop::ENTITY_FIELDS);
  parent.show();
  QWidget* first = form->input("id");
  EXPECT_EQ(first->accessibleName(), "Persistent entity ID");
  EXPECT_EQ(first->objectName(), "Persistent entity ID");
  QWidget* current = first;
  // The focus chain also contains widgets that take no focus, such as labels. They are stepped
  // over, and the next one that takes focus must be the input of the next schema field.
  for (std::size_t i = 1; i < desktop::ENTITY_FIELDS.size(); ++i) {
    current = current->nextInFocusChain();
    while (current->focusPolicy() == Qt::NoFocus) current = current->nextInFocusChain();
    EXPECT_EQ(current, form->input(desktop::ENTITY_FIELDS[i].path))
        << desktop::ENTITY_FIELDS[i].path;
  }
  // Drop-downs offer exactly their choices; Yes/No can go back to blank.
  auto* kind = qobject_cast<QComboBox*>(form->input("kind"));
  ASSERT_NE(kind, nullptr);
  EXPECT_FALSE(kind->isEditable());
  // There are two choices and no blank entry, yet the form reads as blank because nothing has been
  // chosen.
  EXPECT_EQ(kind->count(), 2);
  EXPECT_EQ(form->variable("kind"), "");
  auto* first_tier = qobject_cast<QComboBox*>(form->input("sse_verification.first_tier"));
  // A Yes/No field has three entries, with the blank one first, so an answer can be withdrawn.
  EXPECT_EQ(first_tier->itemText(0), "");
  EXPECT_EQ(first_tier->count(), 3);
  // A loaded value outside the choices is kept until another choice is picked.
  form->load(load_json(R"({"kind": "contractor"})"));
  EXPECT_EQ(form->variable("kind"), "contractor");
  Json record = Json::object();
  // Applying the form writes the unlisted value back unchanged, so opening and saving an older
  // record does not lose it.
  form->apply(record);
  EXPECT_EQ(record["kind"], Json("contractor"));
  // Index 1 is still the second regular choice after the unlisted value was loaded, and picking it
  // replaces that value.
  kind->setCurrentIndex(1);
  EXPECT_EQ(form->variable("kind"), "subcontractor");
  // Numbers show as their digits; null shows blank.
  form->load(load_json(R"({"name": 42, "reporting_classification": null})"));
  EXPECT_EQ(form->variable("name"), "42");
  EXPECT_EQ(form->variable("reporting_classification"), "");
}

// The first row fixes the number of columns at three. Its absent heading becomes "Column 2", the
// two-cell row is filled up with an empty cell, and the fourth cell of the last row is dropped.
TEST(DesktopDetailWindow, HeadingsFromTheFirstRowAndEmptyCellsForAbsentValues) {
  QWidget parent;
  QWidget* window =
      desktop::build_detail_window(&parent, "Source preview · a.csv",
                                   {{QString("Name"), std::nullopt, QString("Hours")},
                                    {QString("Ann"), QString("x")},
                                    {std::nullopt, QString("y"), QString("8"), QString("beyond")}});
  EXPECT_EQ(window->windowTitle(), "Source preview · a.csv");
  EXPECT_EQ(window->size(), QSize(1100, 560));
  // Although it has a parent, the widget is a window of its own, and it is not modal, so the main
  // window stays usable beside it.
  EXPECT_TRUE(window->isWindow());
  EXPECT_FALSE(window->isModal());
  auto* rows = window->findChild<Table*>("detail_table");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->columns(), (std::vector<QString>{"Name", "Column 2", "Hours"}));
  EXPECT_EQ(rows->row_values(0), (std::vector<QString>{"Ann", "x", ""}));
  EXPECT_EQ(rows->row_values(1), (std::vector<QString>{"", "y", "8"}));
}

}  // namespace
}  // namespace corvalen::testing
