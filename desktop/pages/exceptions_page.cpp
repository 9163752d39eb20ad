// The Exceptions page: its guidance, the buttons, the table of exceptions and their detail.
#include "desktop/pages/exceptions_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/json_access.h"
#include "desktop/report_display.h"
#include "desktop/report_windows.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

// Lists the exceptions of the report currently shown and opens the detail of the selected one. Row
// ids are positions in the report's exception list, so the table and the stored report must change
// together, which package_shown does. The button and row activation lead to the same detail
// method; activation ignores the row id it receives and goes through the host's handler, so that
// an error does not escape into Qt's event loop.
ExceptionsPage::ExceptionsPage(ui::PanelHost& host, QWidget* page) : host_(host) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  QLabel* guidance = wrapped_label(
      page,
      "Correct the source export or explicitly update the customer facts, then import "
      "again. Original runs remain in history.",
      930);
  guidance->setObjectName("exceptions_guidance");
  set_padding(guidance, 0, 0, 0, 8);
  box->addWidget(guidance);
  host.toolbar(page, {{"Open selected detail", [this] { exception_detail(); }},
                      {"Edit contract facts", [&host] { host.show_page("Contract setup"); }},
                      {"Edit identity mappings", [&host] { host.show_page("People & vendors"); }}});
  exception_tree = ui::table(page, {"State", "Problem", "Field", "Source row"}, {{"Problem", 460}});
  exception_tree->setObjectName("exception_tree");
  exception_tree->setAccessibleName("Exceptions");
  QObject::connect(exception_tree, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { exception_detail(); }); });
}

void ExceptionsPage::package_shown(const std::shared_ptr<const ShownReport>& report) {
  // Shared ownership keeps the report available for later detail requests. A null report empties
  // the table, and exception_detail then returns at once.
  report_ = report;
  if (report_) {
    show_exceptions(list_at(report_->head(), "exceptions"));
  } else {
    exception_tree->clear_rows();
  }
}

void ExceptionsPage::exception_detail() {
  if (!report_) return;
  const Json& exceptions = list_at(report_->head(), "exceptions");
  // The list size bounds the selection, and no usable selection ends the call quietly.
  const std::optional<std::size_t> index = ui::selected_index(*exception_tree, exceptions.size());
  if (!index) return;
  const Json& exception = exceptions[*index];
  // An exception that has a note is explained by that text alone; the others go on to their source
  // records.
  if (const std::optional<ExceptionNote> note = exception_note(exception)) {
    host_.dialogs().show_info(host_.main_window(), QString::fromStdString(note->title),
                              QString::fromStdString(note->text));
    return;
  }
  // source_keys takes a list, so the single source is wrapped in an array. A missing "source"
  // throws, while a missing "message" is passed on as a null value.
  show_source_detail(host_, report_, source_keys(Json::array({exception.at("source")})),
                     QString::fromStdString(value_text(exception.value("message", Json()))));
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
    // The id is the list position: three exceptions get "0", "1" and "2". Skipping or sorting
    // entries here without keeping their original positions would make the detail open the wrong
    // exception.
    ids.push_back(QString::number(i));
    rows.push_back(std::move(cells));
  }
  exception_tree->set_rows(std::move(ids), std::move(rows));
}

}  // namespace corvalen::desktop
