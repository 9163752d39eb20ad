// The Results page: status, scope, the three figure cards with the gauge under them, workforce
// totals and row counts, and the counted non-SSE payments; exporting and tracing to sources.
#include "desktop/pages/results_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/plan_ahead_box.h"
#include "desktop/report_windows.h"
#include "desktop/result_gauge.h"
#include "desktop/theme.h"
#include "desktop/trend_chart.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"
#include "review/review.h"
#include "storage/verify.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

// Shows one report package and exports it. package_shown keeps the shared report in report_, then
// fills the page through show_report or blanks it through clear; the export and source actions
// work from that same pointer, so they act on what is displayed. The constructor and show_report
// both walk result_figures, which keeps the cards, the metrics map and the texts in step. Counted
// payments arrive as text rows whose leading cells fill the table and whose remaining cells are
// source keys for contribution_detail. The plan and trend are looked up in the workspace.
const std::vector<ResultFigure>& result_figures() {
  static const std::vector<ResultFigure> figures = {
      {"percentage", "Counted subcontracting", &ResultTexts::percentage},
      {"counted_non_sse", "Counted amount \u00B7 USD", &ResultTexts::counted_non_sse},
      {"denominator", "Eligible Government payments \u00B7 USD", &ResultTexts::denominator}};
  return figures;
}

// Creates the widgets in the order they appear on the page. Those with nothing to say yet start
// hidden or with placeholder text, matching what clear restores.
ResultsPage::ResultsPage(ui::PanelHost& host, QWidget* page) : host_(host) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  host.toolbar(page, {{"Export package", [this] { export_report(); }},
                      {"View all source rows", [this] { show_sources(); }},
                      {"View exceptions", [&host] { host.show_page("Exceptions"); }}});
  // The reviewer outputs in a row of their own, which keeps both rows within a narrow window.
  host.toolbar(page, {{"Save summary as PDF", [this] { save_summary(); }},
                      {"Export review workbook", [this] { export_workbook(); }}});
  unencrypted_note = wrapped_label(page, ui::UNENCRYPTED_EXPORTS, 940);
  unencrypted_note->setObjectName("unencrypted_note");
  set_padding(unencrypted_note, 0, 0, 0, 6);
  box->addWidget(unencrypted_note);
  // Sets the note's first visibility from the current workspace. It has to come after
  // unencrypted_note is created, because workspace_changed uses that pointer.
  workspace_changed();

  result_status = wrapped_label(page, "No report selected", 940);
  result_status->setObjectName("result_status");
  set_text_style(result_status, 20, true);
  set_padding(result_status, 0, 6, 0, 6);
  box->addWidget(result_status);

  result_scope = wrapped_label(page, "", 940);
  result_scope->setObjectName("result_scope");
  set_padding(result_scope, 0, 0, 0, 8);
  box->addWidget(result_scope);

  auto* cards = new QWidget(page);
  cards->setObjectName("figure_cards");
  auto* row = new QHBoxLayout(cards);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  for (const ResultFigure& figure : result_figures()) {
    const QString title = figure.title;
    auto* card = new QGroupBox(title, cards);
    card->setObjectName(title);
    card->setAccessibleName(title);
    // Never narrower than its bold title (10 px from the edge, 4 px either side): on a narrow
    // window the longer titles take the width the shorter ones leave.
    card->setMinimumWidth(QFontMetrics(ui::ui_font(10, true)).horizontalAdvance(title) + 24);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(10, 10, 10, 10);
    auto* value = new QLabel(UNAVAILABLE, card);
    value->setObjectName(figure.key);
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_text_style(value, 22, true);
    inner->addWidget(value);
    row->addWidget(card, 1);
    // The key links the card to its figure. show_report looks it up with at(), which throws for an
    // unknown key, so cards must be made from the same list.
    metrics[figure.key] = value;
  }
  box->addWidget(cards);

  gauge = new ResultGauge(page);
  box->addSpacing(10);
  box->addWidget(gauge);
  capacity = wrapped_label(page, "", 940);
  capacity->setObjectName("remaining_capacity");
  set_padding(capacity, 0, 2, 0, 0);
  // Stays hidden while empty so that it takes no space in the layout; show_report reveals it when
  // there is a capacity text.
  capacity->hide();
  box->addWidget(capacity);

  workforce = wrapped_label(page, "", 940);
  workforce->setObjectName("workforce");
  set_text_style(workforce, 11);
  set_padding(workforce, 0, 8, 0, 8);
  box->addWidget(workforce);

  row_counts = wrapped_label(page, "", 940);
  row_counts->setObjectName("row_counts");
  row_counts->hide();
  box->addWidget(row_counts);

  empty_month_warning = wrapped_label(page, "", 900);
  empty_month_warning->setObjectName("empty_month_warning");
  empty_month_warning->setProperty("warning", true);
  set_text_style(empty_month_warning, 10, true);
  // A label does not paint its own background by default, so without this the Window colour set
  // below would not show.
  empty_month_warning->setAutoFillBackground(true);
  {
    QPalette palette = empty_month_warning->palette();
    palette.setColor(QPalette::Window, QColor(ui::SIDEBAR_MUTED));
    palette.setColor(QPalette::WindowText, QColor(ui::INK));
    empty_month_warning->setPalette(palette);
  }
  set_padding(empty_month_warning, 12, 8, 12, 8);
  empty_month_warning->hide();
  box->addSpacing(4);
  box->addWidget(empty_month_warning);

  // Planning ahead beside the contract's trend.
  auto* insights = new QWidget(page);
  insights->setObjectName("insights");
  auto* insight_row = new QHBoxLayout(insights);
  insight_row->setContentsMargins(0, 8, 0, 0);
  insight_row->setSpacing(12);
  plan_box = new PlanAheadBox(insights);
  // The stretch factors 3 and 2 share the spare width, about 60% to the plan and 40% to the trend.
  // Top alignment keeps the shorter box from being stretched to the height of the taller one.
  insight_row->addWidget(plan_box, 3, Qt::AlignTop);
  auto* trend_box = new QGroupBox("Compliance trend", insights);
  trend_box->setObjectName("trend_box");
  auto* trend_inner = new QVBoxLayout(trend_box);
  trend_inner->setContentsMargins(6, 6, 6, 6);
  trend_chart = new TrendChart(trend_box);
  trend_chart->set_compact(true);
  trend_inner->addWidget(trend_chart);
  insight_row->addWidget(trend_box, 2, Qt::AlignTop);
  box->addWidget(insights);

  auto* heading = new QLabel("Payment contributions \u00B7 select a row for source detail", page);
  heading->setObjectName("contributions_heading");
  set_text_style(heading, 12, true);
  set_padding(heading, 0, 8, 0, 0);
  box->addWidget(heading);
  contribution_tree = ui::table(page, {"Record", "Source system", "Counted amount", "Treatment"});
  contribution_tree->setObjectName("contribution_tree");
  contribution_tree->setAccessibleName("Payment contributions");
  // The activated id is ignored because contribution_detail reads the selection from the table
  // itself. Going through host_.handle matters since an exception must not leave a Qt slot.
  QObject::connect(contribution_tree, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { contribution_detail(); }); });

  QLabel* prepared = wrapped_label(page,
                                   "Prepared only \u00B7 The authorized officer remains "
                                   "responsible for review and certification.",
                                   900);
  prepared->setObjectName("prepared_only");
  box->addWidget(prepared);
}

// Undoes what show_report sets, the plan and trend included. A widget newly filled there needs its
// reset here, or the previous report's value would remain on an empty page.
void ResultsPage::clear() {
  result_status->setText("No report selected");
  result_scope->setText("");
  for (auto& [key, label] : metrics) label->setText(UNAVAILABLE);
  workforce->setText("");
  row_counts->setText("");
  row_counts->hide();
  empty_month_warning->setText("");
  empty_month_warning->hide();
  gauge->set_gauge(std::nullopt);
  capacity->setText("");
  capacity->hide();
  contribution_tree->clear_rows();
  plan_box->set_basis(nullptr);
  trend_chart->set_trend(Json::array());
}

// The pointer is stored before anything is drawn, and sharing ownership keeps the package alive
// while it is on display. A null report means that none is selected.
void ResultsPage::package_shown(const std::shared_ptr<const ShownReport>& report) {
  report_ = report;
  if (report_) {
    show_report(*report_);
  } else {
    clear();
  }
}

void ResultsPage::show_report(const ShownReport& report) {
  const Json& package = report.head();
  const ResultTexts texts = result_texts(package);
  result_status->setText(q(texts.status));
  result_scope->setText(q(texts.scope));
  for (const ResultFigure& figure : result_figures()) {
    // figure.text is a pointer to a member of ResultTexts, so the "percentage" card receives
    // texts.percentage without a branch for each card.
    metrics.at(figure.key)->setText(q(texts.*figure.text));
  }
  workforce->setText(q(texts.workforce));
  row_counts->setText(q(texts.row_counts));
  row_counts->setVisible(!texts.row_counts.empty());
  empty_month_warning->setText(q(texts.empty_month_warning.value_or("")));
  // The warning is optional: when absent, its text is emptied and the label hidden, so a warning
  // from the previous report cannot linger.
  empty_month_warning->setVisible(texts.empty_month_warning.has_value());

  const Json& summary = object_at(package, "compliance_summary");
  const std::optional<Gauge> figures = result_gauge(summary);
  // Without figures the gauge is given an empty optional, and the capacity line below it is
  // emptied and hidden as well.
  gauge->set_gauge(figures);
  capacity->setText(figures ? q(figures->capacity) : QString());
  capacity->setVisible(figures && !figures->capacity.empty());

  const TextRows& contributions = report.contributions();
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  ids.reserve(contributions.size());
  rows.reserve(contributions.size());
  for (std::size_t i = 0; i < contributions.size(); ++i) {
    std::vector<QString> cells;
    cells.reserve(CONTRIBUTION_CELLS);
    // Copies just the leading display cells. The cells after CONTRIBUTION_CELLS are source keys,
    // which stay in the report until contribution_detail needs them.
    for (std::size_t c = 0; c < CONTRIBUTION_CELLS; ++c) {
      const std::string_view cell = contributions.cell(i, c);
      // A string_view need not end in a null character, so the length is passed along with the
      // data.
      cells.push_back(QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size())));
    }
    // The row id is the position in report.contributions(), so a selected row can be traced back
    // to its source keys.
    ids.push_back(QString::number(i));
    rows.push_back(std::move(cells));
  }
  contribution_tree->set_rows(std::move(ids), std::move(rows));
  show_insights(package);
}

// Handles the plan and the trend separately, so a package without a usable run can still show its
// contract's trend, and the other way round.
void ResultsPage::show_insights(const Json& package) {
  const std::shared_ptr<WorkspaceBase> workspace = host_.workspace();
  const Json& run_id = member(object_at(package, "compliance_summary"), "run_id");
  // A run that is not in this workspace, or was not calculated, has nothing to plan from.
  Json basis;
  if (run_id.is_string()) {
    try {
      basis = workspace->plan_basis(run_id.get<std::string>());
    } catch (const Error&) {
      // An Error here is an expected outcome, not a failure of the page: the null basis makes the
      // plan box disable its fields and ask for a calculated run.
      basis = nullptr;
    }
  }
  plan_box->set_basis(basis);
  const Json& contract = member(object_at(package, "monthly_report"), "contract_id");
  // A package without a contract identifier gets an empty trend, which also replaces the one drawn
  // for the previous report.
  trend_chart->set_trend(contract.is_string() ? workspace->trend(contract.get<std::string>())
                                              : Json::array());
}

void ResultsPage::export_report() {
  if (!report_) throw Error("Open or calculate a report first");
  const std::optional<QString> folder =
      host_.dialogs().choose_folder(host_.main_window(), "Export local report package");
  // Cancelling the dialog ends the export quietly, before anything is written.
  if (!folder || folder->isEmpty()) return;
  const std::filesystem::path destination(folder->toStdString());
  // A protected workspace refuses a folder inside itself, links resolved, before writing. An
  // archived run is written from its stored text, a package opened from a folder from its tree.
  if (report_->run_id()) {
    host_.workspace()->export_run(*report_->run_id(), destination);
  } else {
    host_.workspace()->write_package(report_->package(), destination);
  }
  // Checks the files as they were written to the folder. The success message comes last, so an
  // exception from writing or verifying prevents it.
  verify_package(destination);
  host_.set_status("Report package exported and integrity verified.");
}

void ResultsPage::workspace_changed() {
  unencrypted_note->setVisible(host_.workspace()->is_protected());
}

void ResultsPage::save_summary() { save_output(true); }

void ResultsPage::export_workbook() { save_output(false); }

// Both reviewer outputs share this path; pdf picks the suggested name, the dialog texts and the
// writer.
void ResultsPage::save_output(bool pdf) {
  if (!report_) throw Error("Open or calculate a report first");
  const Json& report = object_at(report_->head(), "monthly_report");
  const std::string name = review::suggested_file_name(
      string_or(report, "contract_id"), string_or(object_at(report, "reporting_period"), "month"),
      pdf ? review::Output::summary_pdf : review::Output::review_workbook);
  const std::optional<QString> chosen = host_.dialogs().save_file(
      host_.main_window(), pdf ? "Save summary as PDF" : "Export review workbook", q(name),
      {pdf ? "PDF documents (*.pdf)" : "Excel workbooks (*.xlsx)"});
  if (!chosen || chosen->isEmpty()) return;
  const std::filesystem::path destination(chosen->toStdString());
  // Made from the archived run or the package folder the report was opened from (verified again
  // as it is read), never from the package in memory; a protected workspace refuses a destination
  // inside its folder.
  const WorkspaceBase& workspace = *host_.workspace();
  if (report_->folder()) {
    // The package_folder writers below are not given the workspace, so the destination is checked
    // here, before they run. In the other branch the workspace is passed to the writers.
    workspace.check_export_destination(destination);
    const review::PackageInput input = review::PackageInput::package_folder(*report_->folder());
    if (pdf) {
      review::write_summary_pdf(input, destination);
    } else {
      review::write_review_workbook(input, destination);
    }
  } else {
    // The identifier held by the report comes first; the one inside the package's summary is used
    // when the report has none.
    const std::string run_id =
        report_->run_id() ? *report_->run_id()
                          : string_or(object_at(report_->head(), "compliance_summary"), "run_id");
    if (pdf) {
      review::write_summary_pdf(workspace, run_id, destination);
    } else {
      review::write_review_workbook(workspace, run_id, destination);
    }
  }
  const QString what = pdf ? "Summary saved as PDF: " : "Review workbook exported: ";
  // Gives the full path in its simplest form for the status line. From a working folder /data,
  // "out/../june.pdf" is shown as "/data/june.pdf".
  const QString path = q(std::filesystem::absolute(destination).lexically_normal().string());
  host_.set_status(what + path +
                   (workspace.is_protected() ? QString(" \u00B7 ") + ui::UNENCRYPTED_EXPORTS : ""));
}

void ResultsPage::show_sources() {
  if (!report_) throw Error("Open a report first");
  // No source keys are named here, in contrast to contribution_detail, because this view is not
  // tied to one payment.
  show_source_detail(host_, report_, {}, "All source rows \u00B7 reconciliation");
}

void ResultsPage::contribution_detail() {
  // Returns quietly where the toolbar actions throw: with no report, no summary or no selected row
  // there is simply no detail to open.
  if (!report_) return;
  if (find_member(report_->head(), "compliance_summary") == nullptr) return;
  const TextRows& contributions = report_->contributions();
  const std::optional<std::size_t> index =
      ui::selected_index(*contribution_tree, contributions.size());
  if (!index) return;
  // A set, so a source cell that is listed twice for one payment is asked for once.
  std::set<SourceKey> wanted;
  // Source keys follow the display cells in groups of three. If CONTRIBUTION_CELLS is 4, a row of
  // 10 cells gives groups starting at 4 and 7, and the loop stops at 10 because 12 is not below
  // 10. Testing c + 2 keeps all three reads inside the row and drops an incomplete last group.
  for (std::size_t c = CONTRIBUTION_CELLS; c + 2 < contributions.cells(*index); c += 3) {
    wanted.insert({std::string(contributions.cell(*index, c)),
                   std::string(contributions.cell(*index, c + 1)),
                   std::string(contributions.cell(*index, c + 2))});
  }
  show_source_detail(host_, report_, wanted, "Payment source detail");
}

}  // namespace corvalen::desktop
