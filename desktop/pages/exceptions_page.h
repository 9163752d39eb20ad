// The "Exceptions" page: every flagged issue of the displayed package.
#pragma once

#include "core/json.h"

class QWidget;

namespace corvalen::ui {
class Table;
}

namespace corvalen::desktop {

class CorvalenApp;

class ExceptionsPage {
 public:
  ExceptionsPage(CorvalenApp& app, QWidget* page);

  // One row per exception, in order; the row id is its index.
  void show_exceptions(const Json& exceptions);

  ui::Table* exception_tree = nullptr;
};

}  // namespace corvalen::desktop
