// The record editor: a non-modal window, kept above the main window, that edits one entity or one
// government receipt of the contract being edited (or a new one) and applies it to the draft.
#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "core/json.h"
#include "gui/widgets.h"

class QPlainTextEdit;
class QPushButton;

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

class ContractDraft;

// The aliases of an identity-mapping text: one "source system | external key" per line. The whole
// text is trimmed first (an empty text gives none); every line must split at "|" into exactly two
// parts that are non-blank after trimming. Throws Error otherwise.
Json parse_identity_mappings(const QString& text);
// The text box's lines for a list of aliases: "source_system | external_key" each.
QString identity_mapping_text(const Json& aliases);

class RecordEditor : public QObject {
  Q_OBJECT

 public:
  // Opens the editor for element `index` of config[kind] ("entities" or "government_payments"),
  // or for a new record when there is none; `record` is the copy it edits.
  RecordEditor(ui::PanelHost& host, ContractDraft& draft, std::string kind,
               std::optional<std::size_t> index, Json record);

  const std::string& kind() const { return kind_; }
  std::optional<std::size_t> index() const { return index_; }
  QWidget* window() const { return window_; }
  ui::FactForm* form() const { return form_; }
  // The identity-mapping text box (entities only, else null).
  QPlainTextEdit* mappings() const { return mappings_; }
  QPushButton* apply_button() const { return apply_button_; }

  // "Apply to draft": writes the edited record into the configuration and closes the window.
  // A failure leaves the window open and the configuration untouched.
  void apply();
  // Closes the window without applying (the record it edits is no longer the one shown).
  void discard();
  bool discarded() const { return discarded_; }

 private:
  ui::PanelHost& host_;
  ContractDraft& draft_;
  std::string kind_;
  std::optional<std::size_t> index_;
  Json record_;
  QWidget* window_ = nullptr;
  ui::FactForm* form_ = nullptr;
  QPlainTextEdit* mappings_ = nullptr;
  QPushButton* apply_button_ = nullptr;
  bool discarded_ = false;
};

}  // namespace corvalen::desktop
