// Identifiers may hold "<", ">" and "&": wherever the window shows one, it shows it verbatim, as
// plain text, never as rich text.
#include <QLabel>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "desktop/pages/history_page.h"
#include "desktop/pages/results_page.h"
#include "occ_page.h"

namespace corvalen::ui_testing {
namespace {

const std::string MARKED_ID = "A<B & C>D-7";

bool has_cell(const Table* table, const QString& text) {
  for (int r = 0; r < table->row_count(); ++r) {
    for (const QString& cell : table->row_values(r)) {
      if (cell.contains(text)) return true;
    }
  }
  return false;
}

TEST(PlainText, AnIdentifierWithMarkupCharactersShowsVerbatimOnEveryPage) {
  OccPage page;
  const QString id = QString::fromStdString(MARKED_ID);
  Json config = testing::archive_contract(MARKED_ID);
  config["coverage"]["payroll"]["start"] = "2026-08-01";
  page.app().load_config(config);
  page.app().save_config();
  const fs::path payroll = write_file(page.dir() / "payroll.csv",
                                      "Record,Contract,Date,Employee,Hours,Cost\n"
                                      "P-1," +
                                          MARKED_ID + ",2026-08-03,1001,8,400.00\n");
  const fs::path subcontractors =
      write_file(page.dir() / "subcontractors.csv",
                 "Record,Contract,Paid,Worked,Vendor,Hours,Amount,Materials,Further\n"
                 "A-1," +
                     MARKED_ID + ",2026-08-10,2026-08-05,V-9,10,2000.00,0.00,0.00\n");
  page.display(page.app().workspace()->calculate(config, {payroll}, {subcontractors}));
  page.app().refresh_history();

  // The OCC page, Results, Overview's saved contracts and History all name the contract.
  EXPECT_TRUE(page.panel->context_text().contains("Contract: " + id))
      << page.panel->context_text().toStdString();
  EXPECT_TRUE(page.app().results_page->result_scope->text().startsWith(id));
  EXPECT_TRUE(has_cell(page.app().overview_page->draft_tree, id));
  EXPECT_TRUE(has_cell(page.app().history_page->history_tree, id));

  // Every label of the window and its windows that shows it shows it as plain text.
  int labels = 0;
  for (QLabel* label : page.app().root->findChildren<QLabel*>()) {
    if (!label->text().contains(id)) continue;
    ++labels;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  }
  EXPECT_GE(labels, 2);
  EXPECT_FALSE(page.app().root->windowTitle().contains("<B"));
}

}  // namespace
}  // namespace corvalen::ui_testing
