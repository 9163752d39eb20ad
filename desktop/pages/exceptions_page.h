// The "Exceptions" page: every flagged issue of the displayed package and its detail.
#pragma once

#include <memory>

#include "core/json.h"
#include "desktop/pages/page.h"
#include "desktop/shown_report.h"

class QWidget;

namespace corvalen::ui {
class PanelHost;
class Table;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class ExceptionsPage : public Page {
 public:
  ExceptionsPage(ui::PanelHost& host, QWidget* page);

  // One row per exception, in order; the row id is its index.
  void show_exceptions(const Json& exceptions);
  // "Open selected detail": the selected exception's note or its source cells.
  void exception_detail();

  void package_shown(const std::shared_ptr<const ShownReport>& report) override;

  ui::Table* exception_tree = nullptr;

 private:
  ui::PanelHost& host_;
  std::shared_ptr<const ShownReport> report_;
};

}  // namespace corvalen::desktop
