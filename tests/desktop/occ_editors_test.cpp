// The scope and worker editors on a real report: what they write, what they refuse, their guard.
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "occ/occ_prepare.h"
#include "occ_page.h"
#include "support/messages.h"

namespace corvalen::ui_testing {
namespace {

using testing::message_of;

// Collects the distinct codes of the prepared exceptions whose field begins with `prefix`. The
// match is on plain text, so "/workers/0" also takes in "/workers/0/first_name" and anything
// deeper. Because the result is a set, a code raised on several fields appears once, and a
// comparison with an expected set says which codes occur, not how often.
std::set<std::string> codes_at(const Json& prepared, const std::string& prefix) {
  std::set<std::string> codes;
  for (const Json& item : prepared["exceptions"]) {
    // The type test has to come first: a field that is not a string is skipped before
    // get<std::string> is tried on it.
    if (item["field"].is_string() && item["field"].get<std::string>().starts_with(prefix)) {
      codes.insert(item["code"].get<std::string>());
    }
  }
  return codes;
}

// Imports staffing facts from a file written from `staffing`.
void import(OccPage& page, const Json& staffing, const std::string& name = "staffing.json") {
  // The file must exist and its path must be queued before the click, since the import runs inside
  // click() and takes the scripted chooser's answer there.
  const fs::path file = write_file(page.dir() / name, staffing.dump(2));
  page.answer_file(file);
  page.click("Import staffing file");
  // A failed ASSERT in a helper leaves the helper, not the test that called it. last_error() also
  // marks the error boxes as seen, so a caller's next check starts from here.
  ASSERT_EQ(page.last_error(), "<no error>");
}

// The report deliberately lacks an end date. The expected staffing still has the "end" key,
// holding null, so an unknown part of the period stays visible. Confirmations start as null, which
// is different from false: null is unanswered, false is an answered "No".
TEST(StaffingEditors, BlankHoldsTheReportsContractAndPeriodAndNothingElse) {
  const Json report = {{"contract_id", "C-9"}, {"reporting_period", {{"start", "2026-08-01"}}}};
  const Json staffing = blank(report);
  // Both sides are compared as whole canonical texts, so an additional key in the blank staffing
  // fails the test just as a missing one does.
  EXPECT_EQ(canonical(staffing),
            canonical(Json{{"schema_version", "1"},
                           {"template_id", occ::TEMPLATE_ID},
                           {"contract_id", "C-9"},
                           {"period", {{"start", "2026-08-01"}, {"end", nullptr}}},
                           {"contractor", Json::object()},
                           {"applicability_confirmed", nullptr},
                           {"applicability_evidence", ""},
                           {"coverage_confirmed", nullptr},
                           {"coverage_evidence", ""},
                           {"workers", Json::array()}}));
}

TEST(StaffingEditors, LineIdsAreFreshVersionFourUuids) {
  // The groups add up to a UUID without hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits. The fixed 4
  // in position 13 is the version, and one of 8, 9, a or b in position 17 is the variant.
  const std::regex shape("line-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_line_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // The set swallows repeats, so a size of 200 after 200 calls means that no two ids were equal.
  EXPECT_EQ(seen.size(), 200u);
}

// Follows one draft through both editors. Each way of closing the scope editor has to put the same
// question, and the later steps rely on the draft coming out of the discarded edit unchanged, so
// that a worker can still be added to it.
TEST(StaffingEditors, DialogsOpenWindowModalAtTheirSizeAndCancelAsks) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Contractor facts");
  auto* scope = page.editor<ScopeEditor>();
  ASSERT_NE(scope, nullptr);
  EXPECT_TRUE(scope->isVisible());
  EXPECT_EQ(scope->windowModality(), Qt::WindowModal);
  EXPECT_EQ(scope->windowTitle(), "OCC contractor and form facts");
  EXPECT_EQ(scope->size(), QSize(1000, 600));
  EXPECT_EQ(scope->minimumSize(), QSize(850, 500));
  EXPECT_EQ(scope->parentWidget(), page.app().main_window());

  // Cancel, the window manager's close and Escape, each answered no: the editor stays open.
  page.answer({false, false, false});
  // The three queued answers are used up in order, one by each attempt to close. Three recorded
  // questions then show that Cancel, close() and Escape each asked once, and that none of them
  // bypassed the question.
  page.click("Cancel", scope);
  scope->close();
  QTest::keyClick(scope, Qt::Key_Escape);
  EXPECT_TRUE(scope->isVisible());
  ASSERT_EQ(page.questions().size(), 3u);
  for (const auto& asked : page.questions()) {
    EXPECT_EQ(asked.title, "Discard this edit?");
    EXPECT_EQ(asked.text, "Close this editor without applying its changes?");
  }
  // Closing by the window manager with yes discards the edit.
  scope->form()->set_variable("contractor.uei", "CHANGED00000");
  // Taken after the form was changed but before the editor closes. If typing in the form wrote to
  // the draft directly, the changed value would already be in this copy; the comparison below
  // covers what closing does.
  const std::string before = *page.panel->staffing_bytes;
  page.answer({true});
  scope->close();
  EXPECT_FALSE(scope->isVisible());
  // Qt holds a deferred delete until an event loop or this call handles it, and no loop runs
  // between these statements. Without the flush the closed editor could still exist when editor()
  // is read on the next line.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page.panel->editor(), nullptr);
  EXPECT_EQ(*page.panel->staffing_bytes, before);

  page.click("Add worker");
  auto* worker = page.editor<WorkerEditor>();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->windowTitle(), "OCC worker facts and hours");
  EXPECT_EQ(worker->windowModality(), Qt::WindowModal);
  ASSERT_EQ(worker->tabs()->count(), 2);
  EXPECT_EQ(worker->tabs()->tabText(0), "Worker facts");
  EXPECT_EQ(worker->tabs()->tabText(1), "Source records and hours");
  EXPECT_EQ(worker->allocation_table()->columns(),
            (std::vector<QString>{"Source type", "Source system", "Record", "Allocated hours"}));
  // The yes must be queued before Cancel is pressed, as the question is asked and answered inside
  // the click. An untouched worker editor asks too.
  page.answer({true});
  page.click("Cancel", worker);
  EXPECT_FALSE(worker->isVisible());
}

// Traces three kinds of form value into the stored JSON: a choice ("No" becomes false), a text
// (kept character for character) and an untouched field (null for a confirmation, an empty string
// for a contractor text).
TEST(StaffingEditors, ScopeAnswersBecomeLiteralsAndTextsStayExact) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Contractor facts");
  auto* scope = page.editor<ScopeEditor>();
  ASSERT_NE(scope, nullptr);
  scope->form()->set_variable("applicability_confirmed", "No");
  // The trailing space is part of the case. Apply must neither trim nor refuse it; the value is
  // stored with 13 characters and the preparation then reports it as STAFFING_FIELD.
  scope->form()->set_variable("contractor.uei", "ABCDEFGH1234 ");
  page.click("Apply to staffing draft", scope);
  EXPECT_FALSE(scope->isVisible());
  Json staffing = page.staffing();
  EXPECT_EQ(staffing["applicability_confirmed"], false);
  EXPECT_TRUE(staffing["coverage_confirmed"].is_null());
  EXPECT_EQ(staffing["contractor"]["uei"], "ABCDEFGH1234 ");
  EXPECT_EQ(staffing["contractor"]["company_name"], "");
  // An answered "No" is still an open item. The draft accepts the answer, and it is the
  // preparation that raises APPLICABILITY_REQUIRED for it.
  EXPECT_EQ(codes_at(*page.panel->prepared, "/applicability_confirmed"),
            std::set<std::string>{"APPLICABILITY_REQUIRED"});
  EXPECT_EQ(codes_at(*page.panel->prepared, "/contractor/uei"),
            std::set<std::string>{"STAFFING_FIELD"});

  // Reopened, the form shows what was stored; the empty choice writes null again.
  page.click("Contractor facts");
  // Apply closed the first editor, so the pointer must be fetched again; the old one belongs to a
  // window that is finished with.
  scope = page.editor<ScopeEditor>();
  EXPECT_EQ(scope->form()->variable("applicability_confirmed"), "No");
  EXPECT_EQ(scope->form()->variable("contractor.uei"), "ABCDEFGH1234 ");
  scope->form()->set_variable("applicability_confirmed", "");
  page.click("Apply to staffing draft", scope);
  EXPECT_TRUE(page.staffing()["applicability_confirmed"].is_null());
}

// Applying with nothing filled in is allowed. The editor does not judge completeness: it stores a
// blank worker, and the preparation run on the new draft lists what is missing.
TEST(StaffingEditors, ANewWorkerAppliedEmptyIsListedWithEveryMissingFact) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Add worker");
  auto* editor = page.editor<WorkerEditor>();
  ASSERT_NE(editor, nullptr);
  page.click("Apply to staffing draft", editor);
  ASSERT_EQ(page.last_error(), "<no error>");
  const Json worker = page.staffing()["workers"][0];
  // The count pins the shape of a new worker: the fifteen facts that fill_worker() sets, plus
  // line_id and allocations, make 17. A fact added to the form changes this number and needs a
  // matching line in fill_worker().
  EXPECT_EQ(worker.size(), 17u);
  for (const Field& field : WORKER_FIELDS) EXPECT_EQ(worker[field.path], "") << field.path;
  EXPECT_TRUE(
      std::regex_match(worker["line_id"].get<std::string>(), std::regex("line-[0-9a-f]{32}")));
  EXPECT_EQ(worker["allocations"], Json::array());
  // The prefix gathers the items of the whole first worker, its facts and its allocations alike,
  // and the set reduces them to four different codes.
  EXPECT_EQ(codes_at(*page.panel->prepared, "/workers/0"),
            (std::set<std::string>{"STAFFING_FIELD", "FIELD_CHOICE", "WORKER_DATES",
                                   "ALLOCATIONS_REQUIRED"}));
}

// The fixture holds four records but three are offered. A-0 was paid on 2026-08-12 but worked on
// 2026-07-28, so the working date, not the payment date, decides whether a record belongs to the
// month.
TEST(StaffingEditors, OnlyTheMonthsRecordsAreOfferedAndNoneIsChosen) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Add worker");
  auto* editor = page.editor<WorkerEditor>();
  ASSERT_NE(editor, nullptr);
  QStringList offered;
  for (int i = 0; i < editor->record_choice()->count(); ++i)
    offered << editor->record_choice()->itemText(i);
  EXPECT_EQ(offered,
            (QStringList{"payroll | PAY | P-1 | E-1 | 2026-08-03 | 8 imported hours",
                         "payroll | PAY | P-2 | E-1 | 2026-08-04 | 7.5 imported hours",
                         "subcontractors | AP | A-1 | S-1 | 2026-08-05 | 10 imported hours"}));
  // Index -1 is Qt's "nothing chosen". A preselected first record would let hours be booked on P-1
  // by someone who never picked it.
  EXPECT_EQ(editor->record_choice()->currentIndex(), -1);
  EXPECT_FALSE(editor->record_choice()->isEditable());
  // Valid hours are entered first so that the missing record is the one thing wrong, and the
  // message below can be blamed on it alone.
  editor->hours_entry()->setText("8");
  page.click("Add allocation", editor);
  EXPECT_EQ(page.last_error(), "Choose a source record first");
  page.click("Remove selected allocation", editor);
  EXPECT_EQ(page.last_error(), "Select an allocation to remove");
  EXPECT_TRUE(editor->allocations().empty());
}

// Runs each entry through the same open editor. An accepted value is stored as text without
// currency sign or grouping commas but with its decimals as typed; a refused one changes neither
// the allocations nor the entry field.
TEST(StaffingEditors, HoursAreParsedStrictlyAndStoredInPlainNotation) {
  struct Case {
    const char* entered;
    const char* stored;  // null: refused with `message`
    const char* message;
  };
  // Pairs worth noting: "7,5" is refused because its comma does not group thousands, while "1,200"
  // becomes "1200". "8.12345" has five decimals, one too many, while "$12.0000" has four and keeps
  // its zeros. Zero is accepted; an empty entry is not read as zero.
  const Case cases[] = {
      {"7,5", nullptr, "Expected nonnegative US decimal/currency syntax"},
      {"", nullptr, "Expected nonnegative US decimal/currency syntax"},
      {"-1", nullptr, "Expected nonnegative US decimal/currency syntax"},
      {"8.12345", nullptr, "At most 4 decimal places and value below 10^15 required"},
      {"7.50", "7.50", nullptr},
      {"1,200", "1200", nullptr},
      {"$12.0000", "12.0000", nullptr},
      {"0", "0", nullptr},
  };
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Add worker");
  auto* editor = page.editor<WorkerEditor>();
  ASSERT_NE(editor, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    allocate(page, editor, "payroll | PAY | P-1", c.entered);
    if (!c.stored) {
      EXPECT_EQ(page.last_error(), c.message);
      EXPECT_TRUE(editor->allocations().empty());
      EXPECT_EQ(editor->hours_entry()->text(), c.entered);  // the entry keeps what was typed
      continue;
    }
    EXPECT_EQ(page.last_error(), "<no error>");
    ASSERT_EQ(editor->allocations().size(), 1u);
    EXPECT_EQ(editor->allocations()[0]["hours"], c.stored);
    EXPECT_EQ(editor->hours_entry()->text(), "");
    // After a successful addition both inputs are cleared, so a second press of the button cannot
    // repeat the allocation unnoticed.
    EXPECT_EQ(editor->record_choice()->currentIndex(), -1);
    EXPECT_EQ(page.rows(editor->allocation_table()),
              (std::vector<std::vector<std::string>>{{"payroll", "PAY", "P-1", c.stored}}));
    // Row ids are positions, so the sole allocation is "0". It has to go before the next case:
    // every case uses P-1, and a record already on the line would be refused for that reason
    // instead of for its hours.
    editor->allocation_table()->select_id("0");
    page.click("Remove selected allocation", editor);
    EXPECT_TRUE(editor->allocations().empty());
  }
}

// Record A-1 has 10 imported hours. The first worker takes 6; a further 4 on the same line is
// refused; the same 4 on a second worker's line is accepted, and 6 + 4 = 10 balances the record.
TEST(StaffingEditors, ARecordOnceOnALineButSplitAcrossWorkers) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Add worker");
  auto* first = page.editor<WorkerEditor>();
  ASSERT_NE(first, nullptr);
  fill_worker(first, {"W-1", "S-1", "Grace", "Hopper", "PIV-1"});
  allocate(page, first, "subcontractors | AP | A-1", "6");
  allocate(page, first, "subcontractors | AP | A-1", "4");
  EXPECT_EQ(page.last_error(),
            "That record is already allocated on this worker line. Remove it before replacing its "
            "hours.");
  // The refused addition neither replaced the 6 hours nor added 4 to them: the line still has its
  // one allocation.
  EXPECT_EQ(first->allocations().size(), 1u);
  page.click("Apply to staffing draft", first);

  page.click("Add worker");
  auto* second = page.editor<WorkerEditor>();
  ASSERT_NE(second, nullptr);
  fill_worker(second, {"W-2", "S-1", "Alan", "Turing", "PIV-2"});
  allocate(page, second, "subcontractors | AP | A-1", "4");
  EXPECT_EQ(page.last_error(), "<no error>");
  page.click("Apply to staffing draft", second);
  for (const Json& entry : page.panel->prepared->at("reconciliation")) {
    if (entry["record"]["record_id"] == "A-1") {
      EXPECT_EQ(entry["allocated_hours"], "10");
      EXPECT_EQ(entry["balanced"], true);
    }
  }
  // Items about hours have fields that start with the record's kind rather than a slash, as in
  // "payroll/PAY/P-1". The prefix limits the check to subcontractor records, because the payroll
  // records have not been allocated here and are still open.
  EXPECT_TRUE(codes_at(*page.panel->prepared, "subcontractors/").empty());
}

// The imported worker carries two things the form has no place for, a "notes" key and an
// allocation that is a plain string. Editing must write into the existing entry instead of
// building a new one from the form, or both would be lost.
TEST(StaffingEditors, EditingAWorkerKeepsItsLineIdAndKeysTheFormDoesNotKnow) {
  OccPage page;
  page.display_calculated();
  Json staffing = blank(page.report());
  staffing["workers"] =
      Json::array({Json{{"line_id", "line-imported"},
                        {"worker_id", "E-1"},
                        {"notes", "kept"},
                        {"allocations", Json::array({Json{{"kind", "payroll"},
                                                          {"source_system", "PAY"},
                                                          {"record_id", "P-1"},
                                                          {"hours", "8"}},
                                                     "not an allocation"})}}});
  import(page, staffing);
  page.panel->workers_table()->select_id("0");
  page.click("Edit worker");
  auto* editor = page.editor<WorkerEditor>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->form()->variable("worker_id"), "E-1");
  // The string is shown as a row of its own with blank cells. Keeping it in the table keeps row
  // positions in step with the allocations array.
  EXPECT_EQ(page.rows(editor->allocation_table()),
            (std::vector<std::vector<std::string>>{{"payroll", "PAY", "P-1", "8"},
                                                   {"Invalid allocation", "", "", ""}}));
  editor->form()->set_variable("first_name", "Ada");
  page.click("Apply to staffing draft", editor);
  const Json worker = page.staffing()["workers"][0];
  EXPECT_EQ(worker["line_id"], "line-imported");
  EXPECT_EQ(worker["notes"], "kept");
  EXPECT_EQ(worker["first_name"], "Ada");
  // Two means the string survived the round trip beside the P-1 allocation, although only the
  // first name was edited.
  EXPECT_EQ(worker["allocations"].size(), 2u);
  EXPECT_TRUE(page.panel->dirty);
}

// Here `allocations` itself is a string, so there is no list to show or add to. The worker still
// gets a table row and can be selected; the refusal comes when the editor is asked for.
TEST(StaffingEditors, AWorkerOfTheWrongShapeIsRefusedWithoutAnEditor) {
  OccPage page;
  page.display_calculated();
  Json staffing = blank(page.report());
  staffing["workers"] = Json::array({Json{{"line_id", "line-1"}, {"allocations", "all of them"}}});
  import(page, staffing);
  page.panel->workers_table()->select_id("0");
  page.click("Edit worker");
  EXPECT_EQ(page.last_error(),
            "This imported worker has an unsupported structure; correct its source file");
  EXPECT_EQ(page.panel->editor(), nullptr);
  // editor() returning null says only that the panel holds no editor. The search through the
  // top-level windows also catches one that was created and shown before the refusal.
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(dynamic_cast<Editor*>(window) && window->isVisible());
}

// The guard must cover each button that changes something, not just Apply. One allocation is made
// while the report still matches, so that afterwards there is something to remove and a count that
// can be checked.
TEST(StaffingEditors, AnEditorRefusesEveryChangeOnceAnotherReportIsShown) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Add worker");
  auto* editor = page.editor<WorkerEditor>();
  ASSERT_NE(editor, nullptr);
  allocate(page, editor, "payroll | PAY | P-1", "8");
  ASSERT_EQ(editor->allocations().size(), 1u);

  page.display_calculated(
      {.p2_hours = "6"});  // a background calculation finished behind the editor
  // A row is selected so that Remove is refused because of the changed report. With no selection,
  // "Select an allocation to remove" would be a possible answer and would prove nothing about the
  // guard.
  editor->allocation_table()->select_id("0");
  allocate(page, editor, "payroll | PAY | P-2", "7.5");
  EXPECT_EQ(page.last_error(), EDITOR_CHANGED_MESSAGE);
  page.click("Remove selected allocation", editor);
  EXPECT_EQ(page.last_error(), EDITOR_CHANGED_MESSAGE);
  page.click("Apply to staffing draft", editor);
  EXPECT_EQ(page.last_error(), EDITOR_CHANGED_MESSAGE);
  // The refused editor stays open with its allocation, so what was entered can still be read.
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->allocations().size(), 1u);
  // Showing the other report dropped the draft, and the refused Apply must not create one for a
  // report it was not written for.
  EXPECT_FALSE(page.panel->staffing_bytes.has_value());
}

TEST(StaffingEditors, AnEditorRefusesItsEditsAfterAWorkspaceSwitch) {
  OccPage page;
  const Json package = page.display_calculated();
  page.click("New staffing");
  page.click("Contractor facts");
  auto* scope = page.editor<ScopeEditor>();
  ASSERT_NE(scope, nullptr);
  // Another workspace object: the panel lets go of the draft it held, and the editor opened
  // for that draft must not bring it back.
  ASSERT_TRUE(page.panel->staffing_bytes.has_value());
  page.app().switch_workspace(std::make_shared<Workspace>(page.dir() / "other"));
  EXPECT_FALSE(page.panel->staffing_bytes.has_value());
  // The draft is checked before and after this click. Empty both times shows that the switch
  // removed it and that Apply did not write the editor's copy into the other workspace.
  page.click("Apply to staffing draft", scope);
  EXPECT_EQ(page.last_error(), EDITOR_CHANGED_MESSAGE);
  EXPECT_FALSE(page.panel->staffing_bytes.has_value());
}

// `contractor` is a string where an object is expected. Unlike a malformed worker, this does not
// stop the editor from opening; the refusal comes at Apply, before anything is written, and
// "Northwind" stays in the draft.
TEST(StaffingEditors, ContractorFactsOfAnotherShapeAreNeverOverwritten) {
  OccPage page;
  page.display_calculated();
  Json staffing = blank(page.report());
  staffing["contractor"] = "Northwind";
  import(page, staffing);
  page.click("Contractor facts");
  auto* scope = page.editor<ScopeEditor>();
  ASSERT_NE(scope, nullptr);
  scope->form()->set_variable("contractor.uei", "ABCDEFGH1234");
  page.click("Apply to staffing draft", scope);
  EXPECT_EQ(page.last_error(),
            "The imported contractor facts have an unsupported structure; correct the staffing "
            "source file");
  EXPECT_TRUE(scope->isVisible());
  EXPECT_EQ(page.staffing()["contractor"], "Northwind");
}

}  // namespace
}  // namespace corvalen::ui_testing
