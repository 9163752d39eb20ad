// The SSE evidence of the edited contract's subcontractors that is about to run out, as the
// Overview and People & vendors pages show it: one sentence per verification, each with a button
// that opens the entity's editor through the shell.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "core/json.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

class ContractDraft;

class ExpiringEvidenceList : public QWidget {
  Q_OBJECT
 public:
  // Kept current with the draft's loads and record changes, and read again whenever shown.
  ExpiringEvidenceList(ui::PanelHost& host, ContractDraft& draft, QWidget* parent);

  // Reads the list again from what the contract's forms show.
  void refresh();

  // The sentences listed, in order; the message instead when the list cannot be made.
  std::vector<QString> sentences() const;
  // The "Open entity" button of item `index`, or null.
  QPushButton* open_button(std::size_t index) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ui::PanelHost& host_;
  ContractDraft& draft_;
  QLabel* heading_;
  QWidget* items_;
  QVBoxLayout* items_box_;
  std::vector<QLabel*> labels_;
  std::vector<QPushButton*> buttons_;
};

}  // namespace corvalen::desktop
