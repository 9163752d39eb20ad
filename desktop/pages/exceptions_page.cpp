// The Exceptions page: its guidance, the buttons and the table of exceptions.
#include "desktop/pages/exceptions_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/report_display.h"
#include "desktop/theme.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

ExceptionsPage::ExceptionsPage(CorvalenApp& app, QWidget* page) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  QLabel* guidance = wrapped_label(
      page,
      "Correct the source export or explicitly update the customer facts, then import "
      "again. Original runs remain in history.",
      930);
  guidance->setObjectName("exceptions_guidance");
  set_padding(guidance, 0, 0, 0, 8);
  box->addWidget(guidance);
  app.toolbar(page, {{"Open selected detail", [&app] { app.exception_detail(); }},
                     {"Edit contract facts", [&app] { app.show("Contract setup"); }},
                     {"Edit identity mappings", [&app] { app.show("People & vendors"); }}});
  exception_tree = ui::table(page, {"State", "Problem", "Field", "Source row"}, {{"Problem", 460}});
  exception_tree->setObjectName("exception_tree");
  exception_tree->setAccessibleName("Exceptions");
  QObject::connect(exception_tree, &ui::Table::row_activated, &app,
                   [&app](const QString&) { app.handle([&app] { app.exception_detail(); }); });
}

void ExceptionsPage::show_exceptions(const Json& exceptions) {
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  ids.reserve(exceptions.size());
  rows.reserve(exceptions.size());
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    std::vector<QString> cells;
    for (const std::string& cell : exception_cells(exceptions[i]))
      cells.push_back(QString::fromStdString(cell));
    ids.push_back(QString::number(i));
    rows.push_back(std::move(cells));
  }
  exception_tree->set_rows(std::move(ids), std::move(rows));
}

}  // namespace corvalen::desktop
