// The shell: the frame, page switching, the error convention, the busy state, the unsaved-work
// question, closing, and opening, switching, locking and unlocking workspaces.
#include "desktop/app.h"

#include <QAccessible>
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/config.h"
#include "core/errors.h"
#include "core/values.h"
#include "core/version.h"
#include "desktop/help_windows.h"
#include "desktop/pages/backup_page.h"
#include "desktop/pages/contract_page.h"
#include "desktop/pages/exceptions_page.h"
#include "desktop/pages/history_page.h"
#include "desktop/pages/import_page.h"
#include "desktop/pages/next_steps.h"
#include "desktop/pages/overview_page.h"
#include "desktop/pages/page.h"
#include "desktop/pages/people_page.h"
#include "desktop/pages/receipts_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/record_editor.h"
#include "desktop/report_folder.h"
#include "desktop/shown_report.h"
#include "desktop/theme.h"
#include "desktop/workspace_open.h"
#include "occ/ui/occ_page.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

// These strings are also the keys of pages, page_frames_ and sidebar_buttons, so a changed label
// must change wherever it is spelled out, as in the constructor. Their order sets the order of the
// stack, the sidebar and the Ctrl+digit shortcuts, and build_menus pairs its own texts with them
// by index.
const std::vector<QString>& page_labels() {
  static const std::vector<QString> labels{
      "Overview",         "Contract setup",  "People & vendors",     "Government receipts",
      "Import & mapping", "Results",         "OCC workforce report", "Exceptions",
      "History",          "Backup & restore"};
  return labels;
}

// Leaves a margin of 80 by 100 pixels on the screen within fixed limits. A 1400 by 950 screen
// gives the largest size, 1320 by 850; one of 1024 by 768 gives 1000 by 668, since 944 is below
// the floor. The floors match the minimum size set in build_frame, so a smaller screen gets a
// window larger than itself.
QSize initial_window_size(const QSize& screen) {
  return {std::max(1000, std::min(1320, screen.width() - 80)),
          std::max(600, std::min(850, screen.height() - 100))};
}

namespace {

// Tells the two kinds of workspace apart but not whether a protected one is locked;
// toggle_workspace_lock sets the locked text itself.
QString protection_text(const WorkspaceBase& workspace) {
  return workspace.is_protected() ? PROTECTED_UNLOCKED : LEGACY_WORKSPACE;
}

}  // namespace

// The steps depend on their order: the workspace comes first, then the frame that makes the
// places, the pages that fill them, the lock page and menus, and last the contents. The app
// becomes a QObject child of root, while the dialogs object is held by reference and has to
// outlive it.
CorvalenApp::CorvalenApp(QWidget* root_window, const std::filesystem::path& folder,
                         std::shared_ptr<WorkspaceBase> workspace, ui::Dialogs& dialogs)
    : QObject(root_window), root(root_window), dialogs_(dialogs) {
  // A window opened without a workspace takes the folder as a plain one, creating it when
  // missing; a protected folder cannot be unlocked here, having no one to ask.
  workspace_ = std::move(workspace);
  if (!workspace_) {
    workspace_ = corvalen::open_workspace(
        folder, [] { return std::optional<Secret>(); }, MissingFolder::Create);
    if (!workspace_) throw Error("Unlock the protected workspace first");
  }
  // Stored directly instead of through set_protection_status, as there is no page yet to be told.
  protection_status_ = protection_text(*workspace_);
  // The window's close request goes through close(), which waits for a write in progress and
  // asks before unsaved work is discarded.
  root->installEventFilter(this);
  // Comes before the pages because it fills the pages map: pages.at throws std::out_of_range for a
  // label that has no place yet.
  build_frame();
  // Each page fills the place the frame made for it under its title; the contract pages register
  // their forms with the draft in this order.
  overview_page = std::make_unique<OverviewPage>(*this, draft_, pages.at("Overview"));
  contract_page = std::make_unique<ContractPage>(*this, draft_, pages.at("Contract setup"));
  people_page = std::make_unique<PeoplePage>(*this, draft_, pages.at("People & vendors"));
  receipts_page = std::make_unique<ReceiptsPage>(*this, draft_, pages.at("Government receipts"));
  import_page = std::make_unique<ImportPage>(*this, draft_, pages.at("Import & mapping"));
  // The import page knows nothing of the other pages; this callback carries its report to the
  // whole window and switches to Results.
  import_page->display_report = [this](std::shared_ptr<const ShownReport> report) {
    display_report(std::move(report));
  };
  results_page = std::make_unique<ResultsPage>(*this, pages.at("Results"));
  // The panel is not one of the pages in all_pages, so it gets none of their notices and
  // set_package resets it separately.
  treasury = std::make_unique<ui::TreasuryPanel>(*this, pages.at("OCC workforce report"));
  exceptions_page = std::make_unique<ExceptionsPage>(*this, pages.at("Exceptions"));
  history_page = std::make_unique<HistoryPage>(*this, pages.at("History"));
  backup_page = std::make_unique<BackupPage>(*this, pages.at("Backup & restore"));
  // A loaded contract replaces the package on display and is shown for editing.
  connect(&draft_, &ContractDraft::loaded, this, [this] {
    // Null means that no report is on display; every page is told so, and the OCC panel is reset.
    set_package(nullptr);
    show("Contract setup");
  });
  // The lock page is one more page of the same stack, shown instead of the others while the
  // workspace is locked.
  build_lock_page();
  build_menus();
  name_widgets(root);
  // The contents last, once every page exists to show them.
  draft_.refresh_drafts(workspace_.get());
  // Has to follow the connection to the loaded signal and the building of the lock page, because
  // the handler calls show, which may need either kind of page.
  load_config(blank_contract());
  // The loaded handler switches to Contract setup, so Overview is chosen after the load, not
  // before it.
  show("Overview");
}

// Runs before the members are destroyed, so no late event of the window reaches eventFilter on an
// object that is half gone.
CorvalenApp::~CorvalenApp() { root->removeEventFilter(this); }

// Builds the sidebar and the body side by side. For each label it makes one stacked page and the
// button that leads to it, with the page left empty below its title for the page classes. It also
// sets body_stack, status_label and busy_indicator, which most other methods use without a null
// check.
void CorvalenApp::build_frame() {
  root->setObjectName("corvalen_root");
  root->setWindowTitle(QString("Corvalen %1 · Local workforce reporting").arg(VERSION));
  // A plain QWidget needs this attribute to paint a background given by a style sheet.
  root->setAttribute(Qt::WA_StyledBackground, true);
  root->setStyleSheet(style_sheet());
  root->setWindowIcon(program_icon());
  root->setMinimumSize(1000, 600);
  QScreen* screen = root->screen() != nullptr ? root->screen() : QGuiApplication::primaryScreen();
  root->resize(initial_window_size(screen != nullptr ? screen->size() : QSize(1400, 950)));

  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The sidebar.
  auto* side = new QFrame(root);
  side->setObjectName("sidebar");
  side->setFixedWidth(210);
  side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  side->setAttribute(Qt::WA_StyledBackground, true);
  sidebar = side;
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* name = new QLabel("Corvalen", side);
  name->setObjectName("sidebar_title");
  set_text_style(name, 25, true, "#FFFFFF");
  set_padding(name, 24, 30, 0, 4);
  column->addWidget(name);
  auto* tagline = new QLabel("WORKFORCE & COMPLIANCE", side);
  tagline->setObjectName("sidebar_tagline");
  set_text_style(tagline, 8, false, ui::SIDEBAR_MUTED);
  set_padding(tagline, 24, 0, 0, 26);
  column->addWidget(tagline);

  // The body: the pages above the status line.
  auto* body = new QWidget(root);
  body->setObjectName("body");
  body->setAttribute(Qt::WA_StyledBackground, true);
  auto* body_box = new QVBoxLayout(body);
  body_box->setContentsMargins(16, 16, 16, 16);
  body_box->setSpacing(0);
  body_stack = new QStackedWidget(body);
  body_stack->setObjectName("pages");
  body_box->addWidget(body_stack, 1);

  for (const QString& label : page_labels()) {
    // Each page scrolls on its own once its content is taller than the body, so that nothing on
    // it is squeezed below its own height.
    auto* frame = new QWidget(body_stack);
    frame->setObjectName(label + " frame");
    // Three levels are nested here: the frame goes into the stack, the scrolling canvas into the
    // frame, and the page into the canvas.
    QWidget* canvas = ui::scroll_area(frame);
    auto* page = new QWidget(canvas);
    canvas->layout()->addWidget(page);
    page->setObjectName(label + " page");
    page->setProperty("page", true);
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* page_box = new QVBoxLayout(page);
    page_box->setContentsMargins(0, 0, 0, 0);
    page_box->setSpacing(0);
    page_box->addWidget(page_title(page, label));
    body_stack->addWidget(frame);
    // Two maps for two uses: pages holds the inner widget that receives content, page_frames_ the
    // outer one. Only the outer one is a member of the stack, so show must pass that one to
    // setCurrentWidget.
    pages[label] = page;
    page_frames_[label] = frame;

    QPushButton* button = make_button(side, label);
    button->setObjectName("sidebar " + label);
    button->setAccessibleName(label);
    button->setFlat(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, [this, label] { show(label); });
    column->addWidget(button);
    sidebar_buttons[label] = button;
  }
  column->addStretch(1);
  auto* footer = new QLabel("LOCAL PROCESSING\nYour files stay on this machine", side);
  footer->setObjectName("sidebar_footer");
  footer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  set_text_style(footer, 9, false, ui::SIDEBAR_MUTED);
  set_padding(footer, 20, 25, 20, 25);
  column->addWidget(footer);

  // The status line, with the busy indicator beside it while a calculation runs.
  auto* status_row = new QWidget(body);
  status_row->setObjectName("status_row");
  auto* status_box = new QHBoxLayout(status_row);
  status_box->setContentsMargins(0, 0, 0, 0);
  status_box->setSpacing(12);
  status_label = new QLabel(READY_STATUS, status_row);
  // Its accessible name is its text, which a change announces (set_status).
  status_label->setObjectName("status");
  status_label->setWordWrap(true);
  status_label->setMaximumWidth(950);
  // Messages may contain names or paths with characters such as "<", which automatic detection
  // could take for markup.
  status_label->setTextFormat(Qt::PlainText);
  set_padding(status_label, 0, 14, 0, 0);
  // The label takes the width up to its 950 px before the spacer after the indicator takes any.
  status_box->addWidget(status_label, 1000);
  busy_indicator = new QProgressBar(status_row);
  busy_indicator->setObjectName("busy_indicator");
  busy_indicator->setAccessibleName("Calculating");
  // A range from 0 to 0 makes Qt show a moving bar without a percentage, as the length of a
  // calculation is not known.
  busy_indicator->setRange(0, 0);
  busy_indicator->setTextVisible(false);
  busy_indicator->setFixedSize(160, 10);
  busy_indicator->hide();
  status_box->addWidget(busy_indicator, 0, Qt::AlignBottom);
  status_box->addStretch(1);
  body_box->addWidget(status_row);

  row->addWidget(side);
  row->addWidget(body, 1);
}

// Needs the layout that build_frame gave to root. Each entry goes through the item helper, which
// binds its shortcut, runs its action under handle and records it in menu_actions.
void CorvalenApp::build_menus() {
  menu_bar = new QMenuBar(root);
  menu_bar->setObjectName("menu_bar");
  menu_bar->setAccessibleName("Menu bar");
  // Above the frame, inside the window: the window keeps its size.
  root->layout()->setMenuBar(menu_bar);
  // An empty key sequence, written {} below, leaves the entry without a shortcut.
  const auto item = [this](QMenu* menu, const QString& text, const QKeySequence& keys,
                           const ui::Action& action) {
    QAction* entry = menu->addAction(text);
    entry->setShortcut(keys);
    entry->setShortcutContext(Qt::WindowShortcut);
    // The label without its menu markup is the key in menu_actions, so two entries with the same
    // plain label would leave just the later one there.
    const QString plain = ui::plain_label(text);
    entry->setObjectName(plain);
    // The action is captured by value: the parameter refers to a temporary that is gone once the
    // helper returns, long before the entry is chosen.
    connect(entry, &QAction::triggered, this, [this, action] { handle(action); });
    menu_actions[plain] = entry;
  };
  QMenu* file = menu_bar->addMenu("&File");
  item(file, "&Open configuration", QKeySequence::Open,
       [this] { overview_page->open_configuration(); });
  item(file, "Open &report package", {}, [this] { overview_page->open_report(); });
  item(file, "Choose &workspace", {}, [this] { choose_workspace(); });
  file->addSeparator();
  item(file, "&Save local draft", QKeySequence::Save, [this] { contract_page->save(); });
  file->addSeparator();
  item(file, "Create local &backup", {}, [this] { backup_page->backup(); });
  item(file, "Res&tore into a new folder", {}, [this] { backup_page->restore(); });
  file->addSeparator();
  // Some desktops bind no key to the standard Quit; Ctrl+Q is what users expect there.
  const QList<QKeySequence> quit_keys = QKeySequence::keyBindings(QKeySequence::Quit);
  item(file, "&Quit", quit_keys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : quit_keys.front(),
       [this] { close(); });

  QMenu* workspace = menu_bar->addMenu("&Workspace");
  item(workspace, "&Lock / unlock", QKeySequence(Qt::CTRL | Qt::Key_L),
       [this] { toggle_workspace_lock(); });
  item(workspace, "Create &protected workspace", {},
       [this] { open_new_protected_workspace(*this); });

  // The pages by the letters that tell them apart, and Ctrl+1 to Ctrl+9, Ctrl+0 in sidebar order.
  QMenu* go = menu_bar->addMenu("&Go");
  // A single & marks the access letter and a double && stands for a visible ampersand. The list
  // must keep the length and order of page_labels, since the loop below indexes both with the same
  // i.
  const std::vector<QString> go_texts{
      "&Overview",          "&Contract setup",   "&People && vendors",    "&Government receipts",
      "&Import && mapping", "&Results",          "OCC &workforce report", "&Exceptions",
      "&History",           "&Backup && restore"};
  const std::vector<QString>& labels = page_labels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Index 0 gives 1, index 8 gives 9 and index 9 gives 10 % 10 = 0, hence Ctrl+0 for the tenth
    // page. An eleventh page would get 1 again and clash with the first.
    const int digit = static_cast<int>((i + 1) % 10);
    const QString label = labels[i];
    item(go, go_texts[i], QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + digit)),
         [this, label] { show(label); });
  }

  QMenu* help = menu_bar->addMenu("&Help");
  item(help, "Customer &guide", QKeySequence::HelpContents, [this] { show_guide(*this); });
  item(help, "&First report checklist", {}, [this] { show_tutorial(*this); });
  help->addSeparator();
  item(help, "&About Corvalen", {}, [this] { show_about(*this); });
}

// This page has no label in page_frames_, so it cannot be asked for by name; show puts it up in
// place of the requested page whenever the workspace is locked.
void CorvalenApp::build_lock_page() {
  auto* page = new QWidget(body_stack);
  page->setObjectName("lock_page");
  page->setProperty("page", true);
  page->setAttribute(Qt::WA_StyledBackground, true);
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(20, 20, 20, 20);
  box->setSpacing(0);
  QLabel* title = page_title(page, "Workspace locked");
  set_padding(title, 0, 20, 0, 20);
  box->addWidget(title);
  // The toolbar finds the page's box layout and adds itself there, so the layout must exist by now
  // and the title must already be in it.
  toolbar(page, {{"Unlock", [this] { toggle_workspace_lock(); }},
                 {"Choose workspace", [this] { choose_workspace(); }}});
  box->addStretch(1);
  body_stack->addWidget(page);
  lock_page = page;
}

void CorvalenApp::set_status(const QString& text) {
  status_label->setText(text);
  // The label tells of its new name itself; the alert makes screen readers say it at once,
  // wherever the focus is.
  QAccessibleEvent alert(status_label, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

QString CorvalenApp::status() const { return status_label->text(); }

// The text is stored before the pages are told, so a page that reads it back during the notice
// gets the new one.
void CorvalenApp::set_protection_status(const QString& text) {
  protection_status_ = text;
  for (Page* page : all_pages()) page->workspace_changed();
}

void CorvalenApp::update_protection_status() {
  set_protection_status(protection_text(*workspace_));
}

// Gives the pages in sidebar order, without the OCC panel. Pages not yet created are skipped,
// which lets the notices run while the constructor is still building them.
std::vector<Page*> CorvalenApp::all_pages() const {
  std::vector<Page*> all;
  for (Page* page :
       std::initializer_list<Page*>{overview_page.get(), contract_page.get(), people_page.get(),
                                    receipts_page.get(), import_page.get(), results_page.get(),
                                    exceptions_page.get(), history_page.get(), backup_page.get()}) {
    if (page != nullptr) all.push_back(page);
  }
  return all;
}

QString CorvalenApp::workspace_label_text() const {
  // The path is made absolute and tidied by its text alone, without following links:
  // "/data/./old/../ws" is shown as "/data/ws".
  const QString folder = QString::fromStdString(
      std::filesystem::absolute(workspace_->directory()).lexically_normal().string());
  return (workspace_->is_protected() ? "Protected workspace: "
                                     : "Legacy workspace (unencrypted): ") +
         folder;
}

// The flag is set before anyone is told. While it is set, close puts the request off with a status
// message and confirm_discard throws.
void CorvalenApp::set_busy(bool busy) {
  busy_ = busy;
  draft_.set_busy(busy);
  busy_indicator->setVisible(busy);
  for (Page* page : all_pages()) page->busy_changed(busy);
}

// The pointer is borrowed from the report on display and is null when there is none. The next
// set_package may free what it points to, so it must not be kept across a change of report.
const Json* CorvalenApp::package() const { return shown_ ? &shown_->package() : nullptr; }

const Json* CorvalenApp::shown_head() const { return shown_ ? &shown_->head() : nullptr; }

// The single place where the report on display changes. It asks nothing: unsaved entries in the
// OCC panel are reset, so a caller that wants the user's consent must get it from
// confirm_report_change first.
void CorvalenApp::set_package(std::shared_ptr<const ShownReport> report) {
  shown_ = std::move(report);
  if (treasury) treasury->reset();
  for (Page* page : all_pages()) page->package_shown(shown_);
}

void CorvalenApp::display_package(Json package) {
  display_report(
      std::make_shared<const ShownReport>(std::make_shared<const Json>(std::move(package))));
}

void CorvalenApp::display_run(const std::string& run_id) {
  // The report shares ownership of the workspace it came from. It is built before anything changes
  // on screen, so a failure here leaves the previous report on display.
  display_report(std::make_shared<const ShownReport>(workspace_, run_id));
}

void CorvalenApp::display_report(std::shared_ptr<const ShownReport> report) {
  // The report is set first, so that Results is filled by the time it comes to the front.
  set_package(std::move(report));
  show("Results");
}

// The error convention for menu entries and toolbar buttons: an action throws, and this turns the
// exception into a status and an error box. Returns true when the action ended without throwing,
// even if the user cancelled inside it. Calls may nest, as when Quit runs close: the inner call
// consumes the exception, so one failure gives one box.
bool CorvalenApp::handle(const ui::Action& action) {
  try {
    action();
    return true;
  } catch (const std::exception& failure) {
    set_status(ATTENTION_STATUS);
    dialogs_.show_error(root, "Corvalen",
                        QString::fromUtf8(failure_message(failure, "this action").c_str()));
    return false;
  }
}

QWidget* CorvalenApp::toolbar(QWidget* parent, const ui::ActionList& actions) {
  auto* row = new QWidget(parent);
  row->setObjectName("toolbar");
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 0, 0, 8);
  box->setSpacing(8);
  QWidget* previous = nullptr;
  for (const auto& [label, action] : actions) {
    QPushButton* button = make_button(row, label);
    // The action is copied into the lambda by name, since a structured binding cannot be captured
    // directly in C++17 and the list may be gone when the button is clicked.
    connect(button, &QPushButton::clicked, this, [this, action = action] { handle(action); });
    box->addWidget(button);
    if (previous != nullptr) QWidget::setTabOrder(previous, button);
    previous = button;
  }
  box->addStretch(1);
  // A parent without a box layout gets the row as a child but not placed; its caller has to
  // position the returned widget.
  if (auto* layout = qobject_cast<QBoxLayout*>(parent->layout())) layout->addWidget(row);
  return row;
}

void CorvalenApp::detail_window(const QString& title, const std::vector<ui::DetailRow>& rows) {
  dialogs_.detail_window(root, title, rows);
}

bool CorvalenApp::lock_page_shown() const { return body_stack->currentWidget() == lock_page; }

void CorvalenApp::show(const QString& label) {
  // An unknown label throws std::out_of_range here, before anything on screen has changed.
  QWidget* frame = page_frames_.at(label);
  current_page_ = label;
  for (auto& [name, button] : sidebar_buttons) {
    // Qt does not reapply style sheet rules when a dynamic property changes; the unpolish and
    // polish pair forces it, so the mark moves to the new button.
    button->setProperty("current", name == label);
    button->style()->unpolish(button);
    button->style()->polish(button);
  }
  // While locked, the chosen label is still remembered and marked in the sidebar, but the lock
  // page is what appears.
  if (workspace_->locked()) {
    body_stack->setCurrentWidget(lock_page);
    return;
  }
  body_stack->setCurrentWidget(frame);
  if (label == "History" && history_page) history_page->shown();
}

void CorvalenApp::edit_entity(const std::string& entity_id) { people_page->edit_entity(entity_id); }

bool CorvalenApp::confirm_report_change() { return !treasury || treasury->confirm_discard(); }

// Asks up to two questions, first about the OCC panel and then about the draft, and stops at the
// first refusal. True means the caller may go on; the draft itself is not cleared here. The throw
// while busy counts on a caller running under handle.
bool CorvalenApp::confirm_discard() {
  if (busy_) throw Error("Wait for the current report to finish");
  if (!confirm_report_change()) return false;
  if (!draft_.changed()) return true;
  return dialogs_.ask_yes_no(root, "Unsaved draft", "Leave this draft without saving the changes?");
}

bool CorvalenApp::eventFilter(QObject* watched, QEvent* event) {
  // A close request from the window system is answered by running close inside the event. When
  // close itself calls root->close(), closing_ is already set and the event passes straight
  // through, which prevents a second round of questions.
  if (watched == root && event->type() == QEvent::Close && !closing_) {
    in_close_event_ = true;
    close();
    in_close_event_ = false;
    if (closed_) return false;  // the close request goes on
    // Ignoring the event tells Qt that the window stays open, and returning true keeps the event
    // from root's own handler.
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Serves both the Quit entry and the window's close button. Any refusal, error or write in
// progress returns early with the workspace still open.
void CorvalenApp::close() {
  if (busy_) {
    set_status("Please wait for the local archive write to finish before closing.");
    return;
  }
  bool leave = false;
  // Two outcomes stop the closing: handle returns false after an error was shown, and leave stays
  // false when the user declined.
  if (!handle([&] { leave = confirm_discard(); }) || !leave) return;
  workspace_->lock();
  close_windows();
  // Set before root->close(), because eventFilter reads it when the resulting event arrives.
  closing_ = true;
  closed_ = true;
  // Inside a close event the pending event closes the window once eventFilter lets it go on;
  // calling root->close() there would start another.
  if (!in_close_event_) root->close();
}

// Only the windows the program opened (style_window marks them, and they are the main window's own
// children): widgets keep private top-level helpers, such as a drop-down's pop-up list, that they
// hold raw pointers to and that must never be deleted from outside.
void CorvalenApp::close_windows() {
  for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() && child->property("corvalen_window").toBool()) {
      child->hide();
      // Deletion waits for the event loop, since the call may come from a handler of one of these
      // very windows. Hiding takes effect at once.
      child->deleteLater();
    }
  }
}

void CorvalenApp::choose_workspace() {
  if (!confirm_discard()) return;
  const std::optional<QString> folder =
      dialogs_.choose_folder(root, "Choose a local workspace folder");
  if (!folder || folder->isEmpty()) return;
  // The new workspace is opened while the old one is still in use, so a cancelled passphrase or a
  // failure leaves the user where they were.
  std::shared_ptr<WorkspaceBase> opened =
      open_workspace_with_prompts(root, dialogs_, std::filesystem::path(folder->toStdString()));
  if (!opened) return;
  switch_workspace(std::move(opened));
  set_status(WORKSPACE_OPENED_STATUS);
}

// Asks nothing, so unsaved work must be settled by the caller. The null check precedes every
// change, and windows over the old records are closed before that workspace is locked and
// replaced.
void CorvalenApp::switch_workspace(std::shared_ptr<WorkspaceBase> workspace) {
  if (!workspace) throw Error("No workspace to switch to");
  close_windows();
  workspace_->lock();
  workspace_ = std::move(workspace);
  update_protection_status();
  // Clears the draft and, through the loaded signal, the report on display, which may still belong
  // to the old workspace. The signal also switches to Contract setup, hence the show at the end.
  load_config(blank_contract());
  draft_.refresh_drafts(workspace_.get());
  refresh_history();
  show("Overview");
}

void CorvalenApp::toggle_workspace_lock() {
  if (!workspace_->is_protected()) throw Error("Create a protected workspace before using lock");
  if (workspace_->locked()) {
    // Unlocking opens the same folder as a new workspace object instead of reviving the locked
    // one. Here a missing folder is refused, where the constructor would create it. Without a
    // passphrase nothing is returned and the lock page stays.
    std::shared_ptr<WorkspaceBase> reopened = corvalen::open_workspace(
        workspace_->directory(), [this] { return workspace_password(root, dialogs_, false); },
        MissingFolder::Refuse);
    if (!reopened) return;
    switch_workspace(std::move(reopened));
    set_status("Protected workspace unlocked.");
    return;
  }
  if (!confirm_discard()) return;
  close_windows();
  // Windows, forms, draft list and pages are emptied while the workspace is still unlocked, so
  // that no records stay on screen once it is locked.
  load_config(blank_contract());
  draft_.refresh_drafts(nullptr);
  for (Page* page : all_pages()) page->workspace_locked();
  workspace_->lock();
  set_protection_status(PROTECTED_LOCKED);
  set_status("Workspace locked. Unlock to view records.");
  // Must follow the lock: show tests locked() and so brings up the lock page, with Overview marked
  // in the sidebar.
  show("Overview");
}

// Replaces the draft without asking about unsaved changes; confirm_discard is the place for that
// question.
void CorvalenApp::load_config(const Json& configuration) { draft_.load(configuration); }

std::vector<RecordEditor*> CorvalenApp::record_editors() const {
  std::vector<RecordEditor*> editors;
  // The search covers all descendants of the window, and an editor that was discarded can still be
  // among them, so those are left out.
  for (RecordEditor* editor : root->findChildren<RecordEditor*>()) {
    if (!editor->discarded()) editors.push_back(editor);
  }
  return editors;
}

void CorvalenApp::save_config() { contract_page->save(); }

void CorvalenApp::new_contract() { overview_page->new_contract(); }

RecordEditor* CorvalenApp::edit_record(const std::string& kind, std::optional<std::size_t> index) {
  // Any kind other than "entities" goes to the receipts page; the value is not checked here.
  return kind == "entities" ? people_page->edit_record(index) : receipts_page->edit_record(index);
}

void CorvalenApp::start_calculation() { import_page->start_calculation(); }

const std::shared_ptr<CalculationQueue>& CorvalenApp::calculation_results() const {
  return import_page->runner().queue();
}

void CorvalenApp::open_report_folder(const std::filesystem::path& folder) {
  // The folder is read before the display changes, so one that cannot be read leaves the current
  // report in place.
  display_report(std::make_shared<const ShownReport>(
      std::make_shared<const Json>(read_report_folder(folder)), folder));
}

void CorvalenApp::refresh_history() { history_page->refresh(); }

}  // namespace corvalen::desktop
