// The OCC page on real reports: its states, tables, drafts, routing, details and exports.
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "desktop/pages/history_page.h"
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "occ_page.h"
#include "support/messages.h"

namespace corvalen::ui_testing {
namespace {

using testing::message_of;

// With no report the two export buttons are disabled, while the others stay enabled and answer
// with an error. click() asserts that its button is enabled, so the loop checks that half of the
// rule as well.
TEST(TreasuryPanel, WithoutAReportEveryButtonRefusesAndTheContextSaysSo) {
  OccPage page;
  EXPECT_EQ(page.panel->context_text(), "No report selected");
  EXPECT_EQ(page.panel->summary_text(),
            "Calculate a report or open one from History or Overview first.");
  EXPECT_FALSE(page.panel->word_button()->isEnabled());
  EXPECT_FALSE(page.panel->review_button()->isEnabled());
  for (const char* label : {"New staffing", "Load saved draft", "Save staffing draft",
                            "Import staffing file", "Contractor facts", "Add worker", "Edit worker",
                            "Remove worker", "Source details", "Correct selected item"}) {
    SCOPED_TRACE(label);
    page.click(label);
    // last_error() reports a box only if the count has grown since the previous call, so each
    // button in the loop has to raise its own; a leftover from the one before does not count.
    EXPECT_EQ(page.last_error(), NO_REPORT);
    EXPECT_EQ(page.status(), "Action needs attention");
  }
  // Both export buttons are disabled here and cannot be clicked, so the functions behind them are
  // called directly. They must refuse by themselves and not lean on the state of a button.
  for (bool docx : {true, false}) {
    EXPECT_EQ(message_of([&] { page.panel->choose_export(docx); }), NO_REPORT);
    EXPECT_EQ(message_of([&] { page.panel->export_to(page.dir() / "out", docx); }), NO_REPORT);
  }
  // The report is checked before anything is asked. Otherwise a user could answer a question or
  // pick a file and be refused afterwards.
  EXPECT_TRUE(page.questions().empty());
  EXPECT_TRUE(page.dialogs().calls_of(Kind::OpenFile).empty());
}

// Checks the page between "nothing loaded" and "complete": a blank draft exists and counts as
// unsaved, its gaps are listed, the Word draft is blocked and the review export is open.
TEST(TreasuryPanel, NewStaffingListsEveryOpenItemAndOffersOnlyTheReview) {
  OccPage page;
  page.display_calculated();
  EXPECT_EQ(page.panel->context_text(), "Contract: W912-TEST-01 \u00b7 2026-08-01 to 2026-08-31");
  EXPECT_EQ(page.panel->summary_text(),
            "Start new staffing or load a saved draft for this report. Unknown facts stay blank.");

  page.click("New staffing");
  EXPECT_EQ(page.status(),
            "New staffing draft. Enter contractor facts and add workers; save to retain it.");
  EXPECT_TRUE(page.panel->dirty);
  std::vector<std::string> fields = page.item_fields();
  // Sorted because the test is about which items are listed, not about their order in the table.
  std::sort(fields.begin(), fields.end());
  // Eleven items: four contractor facts, two each for applicability and coverage, and the three
  // August records that have no hours allocated. The July record A-0 is absent because it lies
  // outside the reporting month.
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "/applicability_confirmed", "/applicability_evidence",
                        "/contractor/company_name", "/contractor/evidence", "/contractor/piid",
                        "/contractor/uei", "/coverage_confirmed", "/coverage_evidence",
                        "payroll/PAY/P-1", "payroll/PAY/P-2", "subcontractors/AP/A-1"}));
  EXPECT_EQ(page.panel->workers_table()->row_count(), 0);
  EXPECT_FALSE(page.panel->exportable);
  EXPECT_FALSE(page.panel->word_button()->isEnabled());
  EXPECT_TRUE(page.panel->review_button()->isEnabled());
  EXPECT_EQ(page.panel->summary_text(),
            "Word draft blocked. Review the items needing attention and correct staffing or source "
            "report facts. "
            "Review details can still be exported.");
  // The blank facts carry the report's contract and period and nothing else.
  const Json staffing = page.staffing();
  EXPECT_EQ(staffing["contract_id"], "W912-TEST-01");
  EXPECT_TRUE(json_equal(staffing["period"], Json{{"start", "2026-08-01"}, {"end", "2026-08-31"}}));
  // A new draft is held as canonical text. The bytes matter beyond their meaning, because the
  // version tag of a saved draft is the digest of exactly these bytes.
  EXPECT_EQ(*page.panel->staffing_bytes, canonical(staffing));
}

// Goes from an empty page to a verified export. The draft is never saved on the way, which shows
// that exporting depends on the staffing being complete and not on its being stored in the
// workspace.
TEST(TreasuryPanel, AFullEntryGivesAnExportableDraftThatReplays) {
  OccPage page;
  page.display_calculated();
  enter_complete_staffing(page);
  ASSERT_EQ(page.last_error(), "<no error>");
  // The message indexes the first row, which does not exist when the test passes. That is sound
  // because gtest evaluates the streamed part on failure only, and then there is at least one row.
  EXPECT_TRUE(page.panel->items_table()->row_count() == 0)
      << page.rows(page.panel->items_table())[0][2];
  EXPECT_TRUE(page.panel->exportable);
  EXPECT_TRUE(page.panel->word_button()->isEnabled());
  EXPECT_EQ(page.panel->summary_text(),
            "2 worker lines \u00b7 all imported hours reconciled. Unsigned Word draft available; "
            "officer review is "
            "still required.");
  EXPECT_EQ(page.status(), "Staffing changed. Save the staffing draft to retain these edits.");
  const auto workers = page.rows(page.panel->workers_table());
  ASSERT_EQ(workers.size(), 2u);
  // The worker's ID and name first, the internal line identifier last.
  EXPECT_EQ(
      page.panel->workers_table()->columns(),
      (std::vector<QString>{"Worker", "Name", "Employer", "Hours", "Labor category", "Line"}));
  // The last cell is left out of the comparison because the line id is generated anew on each run.
  // Hours are the sum of the worker's allocations: 8 + 7.5 = 15.5.
  EXPECT_EQ(std::vector<std::string>(workers[0].begin(), workers[0].end() - 1),
            (std::vector<std::string>{"E-1", "Ada Lovelace", "PRIME", "15.5", "Program Analyst"}));
  EXPECT_EQ(std::vector<std::string>(workers[1].begin(), workers[1].end() - 1),
            (std::vector<std::string>{"W-77", "Grace Hopper", "S-1", "10", "Program Analyst"}));
  EXPECT_TRUE(workers[0].back().starts_with("line-"));

  // The Word draft is exported unsaved, through the folder chooser, and verified by replay.
  page.answer_folder(page.dir());
  page.click("Export unsigned Word draft");
  ASSERT_EQ(page.last_error(), "<no error>");
  // The chosen folder is the fixture's own directory, which also holds the CSV sources, so the
  // export is found by its name prefix. Exactly one match means that one click made one folder.
  std::vector<fs::path> exported;
  for (const auto& entry : fs::directory_iterator(page.dir()))
    if (entry.path().filename().string().starts_with("Corvalen-OCC-"))
      exported.push_back(entry.path());
  ASSERT_EQ(exported.size(), 1u);
  // Eight digits of date, six of time and six of microseconds.
  EXPECT_TRUE(std::regex_match(exported[0].filename().string(),
                               std::regex(R"(Corvalen-OCC-\d{8}-\d{6}-\d{6})")));
  EXPECT_EQ(page.status(),
            QString::fromStdString("Unsigned OCC review package exported and verified: " +
                                   exported[0].string()));
  EXPECT_TRUE(fs::exists(exported[0] / occ::DRAFT_FILE));
  const Json verified = occ::verify_preparation(exported[0], true);
  EXPECT_EQ(verified["replay"], "VERIFIED");
  // The package contains the page's bytes as they are, not a newly formatted copy. The replay and
  // any later digest therefore refer to the same staffing that was on the page.
  EXPECT_EQ(testing::read_bytes(exported[0] / occ::SOURCE_STAFFING_FILE),
            *page.panel->staffing_bytes);
}

// Imports staffing facts from a file written from `staffing`.
void import(OccPage& page, const Json& staffing) {
  // The same file name is used each time, so a later call overwrites the earlier file. Unlike the
  // helper's namesake in the editor tests it checks no error, which leaves that to the tests that
  // call it.
  const fs::path file = write_file(page.dir() / "staffing.json", staffing.dump(2));
  page.answer_file(file);
  page.click("Import staffing file");
}

// The smallest worker with a usable structure: `allocations` must be an array for the editor to
// open. Facts that are missing altogether become open items, not import errors.
Json worker_entry(const std::string& line_id, const std::string& worker_id) {
  return Json{{"line_id", line_id}, {"worker_id", worker_id}, {"allocations", Json::array()}};
}

// Pins both outcomes of an import. Success keeps the file's bytes untouched and counts as neither
// unsaved nor saved in the workspace; failure clears the page, even if good staffing was loaded
// before.
TEST(TreasuryPanel, ImportingReadsTheFileOnceAndAFailureLeavesThePageEmpty) {
  OccPage page;
  page.display_calculated();
  const Json staffing = blank(page.report());
  import(page, staffing);
  ASSERT_EQ(page.last_error(), "<no error>");
  const auto choosers = page.dialogs().calls_of(Kind::OpenFile);
  // One chooser call shows that the file is asked for once.
  ASSERT_EQ(choosers.size(), 1u);
  EXPECT_EQ(choosers[0].title, "Select OCC staffing facts");
  EXPECT_EQ(choosers[0].text, "Staffing file (*.json)");
  EXPECT_EQ(page.status(), "Staffing imported locally: staffing.json");
  EXPECT_EQ(*page.panel->staffing_bytes, staffing.dump(2));  // the file's exact bytes
  EXPECT_FALSE(page.panel->dirty);
  // No tag, because imported staffing does not descend from a draft stored in the workspace, even
  // though it is not marked as edited.
  EXPECT_FALSE(page.panel->saved_etag.has_value());
  EXPECT_TRUE(page.panel->review_button()->isEnabled());

  struct Case {
    std::string name, bytes, message;
  };
  // Two bytes short of the limit, to leave room for "{}". With the braces the text is exactly
  // STAFFING_MAX_BYTES long; the first case appends one more space and is over by one byte. Spaces
  // after the object keep it valid JSON, so size is the sole reason for refusal.
  const std::string limit(occ::STAFFING_MAX_BYTES - 2, ' ');
  const Case cases[] = {
      {"over the limit", "{}" + limit + " ", "Staffing file exceeds the 10 MiB limit"},
      {"not JSON", "{\"workers\": [", ""},
      {"not an object", "[]", "A normalized monthly report and staffing object are required"},
      {"a fractional number", "{\"workers\": 1.5}", ""},
  };
  // Each round starts by importing good staffing again. Without that the page would be empty from
  // the second case on, and the checks for emptiness below would pass without the failure having
  // cleared anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    import(page, staffing);
    ASSERT_EQ(page.last_error(), "<no error>");
    const fs::path file = write_file(page.dir() / "bad.json", c.bytes);
    page.answer_file(file);
    page.click("Import staffing file");
    const QString error = page.last_error();
    // An empty `message` means that the wording is not pinned, only that some error is shown.
    if (!c.message.empty()) {
      EXPECT_EQ(error, QString::fromStdString(c.message));
    }
    EXPECT_NE(error, "<no error>");
    EXPECT_FALSE(page.panel->staffing_bytes.has_value());
    EXPECT_EQ(page.panel->items_table()->row_count(), 0);
    EXPECT_FALSE(page.panel->review_button()->isEnabled());
  }
  // A file of exactly the limit is read whole (and then judged by the loader).
  const fs::path file = write_file(page.dir() / "limit.json", "{}" + limit);
  // Calls the loader directly with a path, so no chooser answer is needed. Together with the first
  // case this fixes the boundary: exactly the limit is read, one byte more is refused.
  page.panel->load_path(file);
  EXPECT_EQ(page.panel->staffing_bytes->size(), occ::STAFFING_MAX_BYTES);
}

// Three actions would replace the draft: starting new, importing and loading. Each is declined
// once and must leave the bytes and the unsaved mark alone; then one is accepted to show that yes
// really lets go.
TEST(TreasuryPanel, UnsavedStaffingIsLeftOnlyWhenTheUserAgrees) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.click("Add worker");
  page.click("Apply to staffing draft", page.panel->editor());
  // A copy, not a reference, as the draft is replaced later. The added worker has a generated line
  // id, so these bytes differ from those of any blank draft.
  const std::string edited = *page.panel->staffing_bytes;

  page.answer({false});
  page.click("New staffing");
  ASSERT_EQ(page.questions().back().title, "Unsaved staffing");
  EXPECT_EQ(page.questions().back().text,
            "Leave the staffing edits without saving them to this workspace?");
  EXPECT_EQ(*page.panel->staffing_bytes, edited);
  page.answer_file(write_file(page.dir() / "other.json", blank(page.report()).dump()));
  page.answer({false});
  page.click("Import staffing file");
  EXPECT_EQ(*page.panel->staffing_bytes, edited);
  page.answer({false});
  page.click("Load saved draft");
  EXPECT_EQ(*page.panel->staffing_bytes, edited);
  EXPECT_TRUE(page.panel->dirty);

  page.answer({true});
  page.click("New staffing");
  // The blank draft has no worker, so its bytes must differ from the copy; equal bytes would mean
  // the accepted question had no effect.
  EXPECT_NE(*page.panel->staffing_bytes, edited);
  // No scripted answer is left over, so none of the steps above went through without asking its
  // question.
  EXPECT_EQ(page.dialogs().pending(), 0u);
}

// Follows the tag that guards a saved draft against being overwritten by one that does not descend
// from it. Saving and loading set the tag to the digest of the bytes, editing leaves it alone, and
// new staffing starts without that descent.
TEST(TreasuryPanel, DraftsAreSavedAndLoadedWithTheirVersionTag) {
  OccPage page;
  page.display_calculated();
  page.click("Load saved draft");
  EXPECT_EQ(page.last_error(),
            "No staffing draft is saved for this exact report. Start new staffing.");
  page.click("Save staffing draft");
  EXPECT_EQ(page.last_error(), "Start new staffing or load a saved draft first");

  page.click("New staffing");
  page.click("Save staffing draft");
  ASSERT_EQ(page.last_error(), "<no error>");
  EXPECT_EQ(page.status(), "Staffing draft saved in this workspace and included in its backups.");
  EXPECT_FALSE(page.panel->dirty);
  // The tag can be computed from the bytes alone, so the test needs no access to the storage to
  // know which version was saved.
  EXPECT_EQ(page.panel->saved_etag, digest(*page.panel->staffing_bytes));
  const std::string saved = *page.panel->staffing_bytes;

  // Loaded again, edited and saved again: the tag follows.
  page.display(page.package());
  page.click("Load saved draft");
  EXPECT_EQ(page.status(), "Saved staffing draft loaded for this report.");
  EXPECT_EQ(*page.panel->staffing_bytes, saved);
  EXPECT_EQ(page.panel->saved_etag, digest(saved));
  EXPECT_FALSE(page.panel->dirty);
  enter_scope(page);
  EXPECT_EQ(page.panel->saved_etag, digest(saved));  // an edit keeps the tag it descends from
  // Allowed because the tag still names the version in the workspace, although the bytes on the
  // page have changed. After the save the tag moves on to the new bytes.
  page.click("Save staffing draft");
  ASSERT_EQ(page.last_error(), "<no error>");
  EXPECT_EQ(page.panel->saved_etag, digest(*page.panel->staffing_bytes));
  // Saving again without a change must also work; the stored version and the tag agree, so there
  // is no conflict to report.
  page.click("Save staffing draft");
  EXPECT_EQ(page.last_error(), "<no error>");

  // New staffing for the same report does not descend from the saved draft.
  page.click("New staffing");
  // The page is not marked as edited after the last save, so New staffing asked nothing. The blank
  // draft is then refused, because saving it would replace contractor facts that it was never
  // based on.
  page.click("Save staffing draft");
  EXPECT_EQ(page.last_error(),
            "A different staffing draft is already saved. Load the saved draft before editing it.");
  // The refused save leaves the draft marked as unsaved, so the page goes on warning before it is
  // dropped.
  EXPECT_TRUE(page.panel->dirty);
  // Another report has no draft.
  page.answer({true});
  // P-2 with 6 hours instead of 7.5 gives a different report for the same contract and month.
  // Drafts belong to the exact report, so the one saved above is not offered here.
  page.display_calculated({.p2_hours = "6"});
  page.click("Load saved draft");
  EXPECT_EQ(page.last_error(),
            "No staffing draft is saved for this exact report. Start new staffing.");
}

// Line numbers come from the position in the roster, line ids from the entry itself. Removing the
// first of three workers moves the numbers up but must leave the ids alone, since they identify a
// line across edits.
TEST(TreasuryPanel, RemovingAWorkerRenumbersTheLinesButKeepsTheirIds) {
  OccPage page;
  page.display_calculated();
  Json staffing = blank(page.report());
  staffing["workers"] = Json::array({worker_entry("line-a", "W-A"), worker_entry("line-b", "W-B"),
                                     worker_entry("line-c", "W-C")});
  import(page, staffing);
  // Nothing is selected after an import. Each of the three actions that need a worker refuses by
  // itself, and Source details has its own wording.
  page.click("Remove worker");
  EXPECT_EQ(page.last_error(), "Select a worker first");
  page.click("Edit worker");
  EXPECT_EQ(page.last_error(), "Select a worker first");
  page.click("Source details");
  EXPECT_EQ(page.last_error(), "Select a worker line first");

  page.panel->workers_table()->select_id("0");
  page.answer({false});
  page.click("Remove worker");
  EXPECT_EQ(page.questions().back().title, "Remove worker?");
  EXPECT_EQ(page.questions().back().text,
            "Remove this worker line and its hour allocations from the draft?");
  EXPECT_EQ(page.panel->workers_table()->row_count(), 3);

  // Selected afresh, so that this step does not depend on the selection outliving the declined
  // removal.
  page.panel->workers_table()->select_id("0");
  page.answer({true});
  page.click("Remove worker");
  ASSERT_EQ(page.last_error(), "<no error>");
  EXPECT_TRUE(page.panel->dirty);
  EXPECT_EQ(page.status(), "Staffing changed. Save the staffing draft to retain these edits.");
  // W-A is gone: line-b moves from number 2 to 1 and line-c from 3 to 2. Numbers start at 1, while
  // the row ids used for selecting start at 0.
  const Json& lines = page.panel->prepared->at("lines");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["line_number"], 1);
  EXPECT_EQ(lines[0]["line_id"], "line-b");
  EXPECT_EQ(lines[1]["line_number"], 2);
  EXPECT_EQ(lines[1]["line_id"], "line-c");
  EXPECT_EQ(page.rows(page.panel->workers_table())[1].back(), "line-c");
}

// Entries that are not objects get no table row, so a row number and a roster position can differ.
// Here the roster has two entries and the table one row: row "0" stands for roster position 1.
TEST(TreasuryPanel, SelectionFollowsRosterPositionsPastNonObjectEntries) {
  OccPage page;
  page.display_calculated();
  Json staffing = blank(page.report());
  staffing["workers"] = Json::array({"not a worker", worker_entry("line-b", "W-B")});
  import(page, staffing);
  ASSERT_EQ(page.panel->workers_table()->row_count(), 1);
  page.panel->workers_table()->select_id("0");
  EXPECT_EQ(page.panel->selected_index(), 1u);
  page.click("Edit worker");
  auto* editor = page.editor<WorkerEditor>();
  ASSERT_NE(editor, nullptr);
  // The editor must carry the roster position. With the row number it would open, and on Apply
  // write to, entry 0, which is not a worker.
  EXPECT_EQ(editor->index(), std::optional<std::size_t>(1));
  EXPECT_EQ(editor->form()->variable("worker_id"), "W-B");
}

// The field of an item is a path into the staffing, and this path alone decides what opens.
// Position 1 of the roster is a string on purpose: W-3 is the third table row but roster position
// 3, so counting rows would open the wrong worker.
TEST(TreasuryPanel, CorrectingAnItemOpensOnlyTheEditorItsFieldNames) {
  OccPage page;
  page.display_calculated();
  Json staffing = blank(page.report());
  staffing["workers"] = Json::array({worker_entry("line-0", "W-0"), "not a worker",
                                     worker_entry("line-2", "W-2"), worker_entry("line-3", "W-3")});
  import(page, staffing);
  page.click("Correct selected item");
  EXPECT_EQ(page.last_error(), "Select an item needing attention first");

  const std::string malformed =
      "This imported worker entry is malformed. Correct the staffing source file and import it "
      "again.";
  const std::string routing =
      "Review this item against the selected report and source records. For report exceptions, "
      "correct contract "
      "facts, mappings or source files and calculate again. For hour reconciliation or layout, "
      "select the affected "
      "worker under Workers and hours. For a contract, period or template mismatch, start a new "
      "staffing draft for "
      "the correct report.";
  struct Case {
    std::string field;
    std::string opens;  // "worker N", "new worker", "scope", or empty for an error
    std::string message;
  };
  // The number cases cover the ways an index can fail: 1 is not an object, 4 is past the end, and
  // 184467440737095516160 is ten times 2^64 and fits no 64-bit integer. "2x" is not a number at
  // all, so it gets the general advice and must not be read as 2. A bare "/contractor" names no
  // single fact and is not routed either.
  const std::vector<Case> cases = {
      {"/workers/3/allocations/0", "worker 3", ""},
      {"/workers/2", "worker 2", ""},
      {"/workers/1", "", malformed},
      {"/workers/4/first_name", "", malformed},
      {"/workers/184467440737095516160", "", malformed},
      {"/workers/2x", "", routing},
      {"/workers", "new worker", ""},
      {"/contractor/uei", "scope", ""},
      {"/applicability_confirmed", "scope", ""},
      {"/coverage_evidence", "scope", ""},
      {"/contractor", "", routing},
      {"Form layout", "", routing},
      {"payroll/PAY/P-1", "", routing},
      {"/period", "", routing},
      {"", "", routing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Puts one made-up item into the table instead of waiting for a preparation to produce it.
    // Routing is thereby tested on the field text alone, including fields that this roster would
    // not give rise to.
    page.panel->items_table()->set_rows({"0"},
                                        {{"CONFLICT", QString::fromStdString(c.field), "An item"}});
    page.panel->items_table()->select_id("0");
    page.click("Correct selected item");
    if (c.opens.empty()) {
      EXPECT_EQ(page.last_error(), QString::fromStdString(c.message));
      EXPECT_EQ(page.panel->editor(), nullptr);
      continue;
    }
    ASSERT_EQ(page.last_error(), "<no error>");
    ASSERT_NE(page.panel->editor(), nullptr);
    if (c.opens == "scope") {
      EXPECT_NE(page.editor<ScopeEditor>(), nullptr);
    } else {
      auto* worker = page.editor<WorkerEditor>();
      ASSERT_NE(worker, nullptr);
      if (c.opens == "new worker") {
        EXPECT_FALSE(worker->index().has_value());
      } else {
        // "worker " is seven characters long, so substr(7) leaves the number: "worker 3" gives 3.
        EXPECT_EQ(worker->index(), std::optional<std::size_t>(std::stoul(c.opens.substr(7))));
      }
    }
    page.answer({true});
    // The editor has to go before the next case, since an error case expects editor() to be null.
    // The yes queued above answers the question that Cancel asks.
    page.click("Cancel", page.panel->editor());
    // Runs the pending deferred delete now; no event loop turns between the cases to do it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A roster that is not an array cannot take a new worker.
  staffing["workers"] = Json::object();
  import(page, staffing);
  const std::vector<std::string> fields = page.item_fields();
  // Row ids are positions, so the distance from the start of the list is the id to select. The
  // item is looked up by field because its place among the other items is not fixed by this test.
  const auto roster = std::find(fields.begin(), fields.end(), "/workers");
  ASSERT_NE(roster, fields.end());
  ASSERT_TRUE(page.panel->items_table()->select_id(QString::number(roster - fields.begin())));
  page.click("Correct selected item");
  EXPECT_EQ(page.last_error(), "The imported worker roster has an unsupported structure");
  // The item leads to the same action as this button, so both must refuse alike. Adding to the
  // object would otherwise mean replacing what was imported.
  page.click("Add worker");
  EXPECT_EQ(page.last_error(), "The imported worker roster has an unsupported structure");
}

// The detail window shows nested JSON as label and value pairs. Labels join the keys with " / ",
// write underscores as spaces and count list entries from 1.
TEST(TreasuryPanel, SourceDetailsFlattenTheSelectedLine) {
  OccPage page;
  page.display_calculated();
  enter_complete_staffing(page);
  page.panel->workers_table()->select_id("0");
  page.click("Source details");
  ASSERT_EQ(page.last_error(), "<no error>");
  ASSERT_EQ(page.dialogs().detail_windows().size(), 1u);
  const auto& detail = page.dialogs().detail_windows()[0];
  EXPECT_EQ(detail.title, "OCC worker facts and source allocations");
  std::vector<std::pair<QString, QString>> rows;
  // Cells are optional. An absent one becomes the visible text "<absent>", so it cannot pass for
  // an empty value in the comparisons.
  for (const DetailRow& row : detail.rows)
    rows.emplace_back(row.at(0).value_or("<absent>"), row.at(1).value_or("<absent>"));
  // Looks for the exact pair anywhere in the list, so the checks below do not depend on the order
  // of the rows. The first three rows are checked by position instead.
  const auto has = [&](const QString& label, const QString& value) {
    return std::find(rows.begin(), rows.end(), std::make_pair(label, value)) != rows.end();
  };
  EXPECT_EQ(rows.front(), std::make_pair(QString("Field"), QString("Value")));
  EXPECT_EQ(rows[1], std::make_pair(QString("line number"), QString("1")));
  EXPECT_EQ(rows[2], std::make_pair(QString("billing period / start"), QString("2026-08-01")));
  EXPECT_TRUE(has("allocations / 1 / record / kind", "payroll"));
  EXPECT_TRUE(has("allocations / 2 / record / record id", "P-2"));
  EXPECT_TRUE(has("allocations / 2 / hours", "7.5"));
  // Two ways of counting meet here: the label numbers the allocation 1 for the reader, while the
  // pointer in the value stays zero-based, as it must to address the staffing JSON.
  EXPECT_TRUE(has("allocations / 1 / staffing pointer", "/workers/0/allocations/0"));
  EXPECT_TRUE(has("allocations / 1 / sources / 1 / sheet", "CSV"));
  EXPECT_TRUE(has("facts source / pointer", "/workers/0"));
  EXPECT_TRUE(has("hours worked", "15.5"));

  // Double-clicking a worker row shows the same window.
  emit page.panel->workers_table()->row_activated("1");
  EXPECT_EQ(page.dialogs().detail_windows().size(), 2u);
}

// The two exports have different conditions. Both need staffing, but the review details may be
// written with items open, while the Word draft must wait and must not leave a folder behind when
// refused.
TEST(TreasuryPanel, ReviewDetailsExportWhileItemsRemainButTheWordDraftWaits) {
  OccPage page;
  page.display_calculated();
  for (bool docx : {true, false}) {
    EXPECT_EQ(message_of([&] { page.panel->choose_export(docx); }), "Load staffing facts first");
    EXPECT_EQ(message_of([&] { page.panel->export_to(page.dir() / "x", docx); }),
              "Load staffing facts first");
  }
  page.click("New staffing");
  EXPECT_EQ(message_of([&] { page.panel->export_to(page.dir() / "word", true); }),
            "Resolve staffing and layout issues before exporting a Word draft");
  // The refusal has to come before the folder is created; an empty folder would look like an
  // export and would also block the name for a later one.
  EXPECT_FALSE(fs::exists(page.dir() / "word"));

  // Cancelling the folder chooser exports nothing.
  page.click("Export review details");
  // No folder answer was queued, which the scripted dialogs treat as a cancelled chooser.
  // Cancelling is not an error, so no box may appear.
  EXPECT_EQ(page.dialogs().calls_of(Kind::ChooseFolder).back().title,
            "Choose a folder for the OCC export");
  EXPECT_EQ(page.last_error(), "<no error>");

  // The same blank staffing that was refused a moment ago as a Word draft. The result says REVIEW
  // REQUIRED and holds no draft document, yet the package can still be replayed and verified.
  const Json prepared = page.panel->export_to(page.dir() / "review", false);
  EXPECT_EQ(prepared["input_status"], "REVIEW REQUIRED");
  EXPECT_FALSE(fs::exists(page.dir() / "review" / occ::DRAFT_FILE));
  EXPECT_EQ(occ::verify_preparation(page.dir() / "review", true)["replay"], "VERIFIED");
  // The folder must be new.
  const std::string refusal =
      message_of([&] { page.panel->export_to(page.dir() / "review", false); });
  // The second export to the same path must fail, so that files of two preparations never mix in
  // one folder.
  EXPECT_NE(refusal, testing::NO_ERROR);
}

// Two exports within one second must not collide. The page's clock is replaced by one that hands
// out two fixed moments, one microsecond apart, and the folder names must differ in just that
// part.
TEST(TreasuryPanel, ExportFoldersAreNamedToTheMicrosecond) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  using namespace std::chrono;
  const system_clock::time_point second = system_clock::from_time_t(1786000000);
  std::vector<system_clock::time_point> moments = {second + microseconds(41),
                                                   second + microseconds(42)};
  // Each call takes the next moment and removes it. An export may therefore read the clock once
  // only: a third reading would call front() on an empty vector.
  page.panel->clock = [&] {
    const auto moment = moments.front();
    moments.erase(moments.begin());
    return moment;
  };
  const fs::path out = page.dir() / "exports";
  fs::create_directory(out);
  page.answer_folder(out);
  page.answer_folder(out);
  page.click("Export review details");
  page.click("Export review details");
  ASSERT_EQ(page.last_error(), "<no error>");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared; 41 comes before 42 because the digits are padded to equal width.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{export_folder_name(second + microseconds(41)),
                                             export_folder_name(second + microseconds(42))}));
  // Only the length is compared with this sample name. The date and time digits depend on the time
  // zone of the machine, whereas the microseconds do not and are checked separately.
  ASSERT_EQ(names[0].size(), std::string("Corvalen-OCC-20260806-123456-000041").size());
  EXPECT_TRUE(names[0].ends_with("-000041"));
  // Cutting off the last six digits leaves the same text in both names: without the microseconds
  // the two exports would have asked for one folder.
  EXPECT_EQ(names[0].substr(0, names[0].size() - 6), names[1].substr(0, names[1].size() - 6));
}

TEST(TreasuryPanel, FolderNamesUseTheLocalClock) {
  const char* saved = std::getenv("TZ");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after
  // setenv changes the variable.
  const std::string restore = saved ? saved : "";
  setenv("TZ", "America/New_York", 1);
  // The C library keeps its time zone data until told otherwise; tzset() makes it read the changed
  // variable.
  tzset();
  using namespace std::chrono;
  // 2026-08-18 13:30:05.000042 UTC is 09:30:05 in New York.
  const auto moment =
      sys_days(year(2026) / 8 / 18) + hours(13) + minutes(30) + seconds(5) + microseconds(42);
  // New York is four hours behind UTC in August, so 13:30:05 becomes 09:30:05. The date stays the
  // same and the 42 microseconds are padded to six digits.
  EXPECT_EQ(export_folder_name(moment), "Corvalen-OCC-20260818-093005-000042");
  // The environment belongs to the whole test process, so it is put back for later tests. A
  // variable that was not set is removed, not set to an empty string, since the two are not the
  // same to the time zone code.
  if (saved)
    setenv("TZ", restore.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Completeness and layout are judged separately. The staffing has no exceptions, but the text does
// not fit the form, so the page itself adds one item and blocks the Word draft as if a fact were
// missing.
TEST(TreasuryPanel, ACleanPreparationRefusedByTheLayoutAddsOneFormLayoutItem) {
  OccPage page;
  page.display_calculated();
  enter_complete_staffing(page);
  ASSERT_TRUE(page.panel->exportable);
  page.click("Contractor facts");
  auto* scope = page.editor<ScopeEditor>();
  ASSERT_NE(scope, nullptr);
  // A name of 141 characters, accepted as a contractor fact and refused by the layout. Everything
  // else stays complete, so the single item below can have no other cause.
  scope->form()->set_variable("contractor.company_name", QString(141, 'N'));
  page.click("Apply to staffing draft", scope);
  ASSERT_EQ(page.last_error(), "<no error>");
  // The prepared data is empty of exceptions while the table has a row: code that decides about
  // exporting must look at `exportable`, not at the exceptions alone.
  EXPECT_TRUE(page.panel->prepared->at("exceptions").empty());
  EXPECT_EQ(page.rows(page.panel->items_table()),
            (std::vector<std::vector<std::string>>{
                {"REVIEW REQUIRED", "Form layout",
                 "Contract identifiers exceed the validated layout limits"}}));
  EXPECT_FALSE(page.panel->exportable);
  EXPECT_FALSE(page.panel->word_button()->isEnabled());
  EXPECT_TRUE(page.panel->review_button()->isEnabled());
  EXPECT_EQ(message_of([&] { page.panel->export_to(page.dir() / "word", true); }),
            "Resolve staffing and layout issues before exporting a Word draft");
  // The layout item routes nowhere.
  page.panel->items_table()->select_id("0");
  page.click("Correct selected item");
  EXPECT_TRUE(page.last_error().startsWith("Review this item against the selected report"));
}

TEST(TreasuryPanel, NothingRunsDuringACalculation) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  page.app().set_busy(true);
  // "Export unsigned Word draft" is missing from the list because blank staffing leaves it
  // disabled, and click() would fail on it. No worker or item is selected, yet each button gives
  // the busy message, so that check comes before the one for a selection.
  for (const char* label :
       {"New staffing", "Load saved draft", "Save staffing draft", "Import staffing file",
        "Contractor facts", "Add worker", "Edit worker", "Remove worker", "Source details",
        "Correct selected item", "Export review details"}) {
    SCOPED_TRACE(label);
    page.click(label);
    EXPECT_EQ(page.last_error(), "Wait for the current report to finish");
  }
}

TEST(TreasuryPanel, AProtectedWorkspaceKeepsTheDraftAndLockingStopsThePage) {
  OccPage page(testing::Window::Kind::Protected);
  page.display_calculated();
  page.click("New staffing");
  page.click("Save staffing draft");
  ASSERT_EQ(page.last_error(), "<no error>");
  const std::string saved = *page.panel->staffing_bytes;
  // Showing the same report again drops the page's draft, so the load that follows has to bring it
  // back from the protected workspace.
  page.display(page.package());
  page.click("Load saved draft");
  ASSERT_EQ(page.last_error(), "<no error>");
  EXPECT_EQ(*page.panel->staffing_bytes, saved);

  // Locked behind the page's back, with the report still displayed.
  page.app().workspace()->lock();
  // The lock was set on the workspace itself, so the page was not told and its buttons are still
  // enabled. Each action must therefore look at the lock when it is pressed and not trust what is
  // displayed.
  for (const char* label : {"New staffing", "Load saved draft", "Save staffing draft",
                            "Contractor facts", "Add worker", "Export review details"}) {
    SCOPED_TRACE(label);
    page.click(label);
    EXPECT_EQ(page.last_error(), NO_REPORT);
  }
}

// Leaving can also start outside the page. The window has to ask on the page's behalf, and a No
// must stop the whole action, not merely keep the draft.
TEST(TreasuryPanel, TheWindowAsksBeforeUnsavedStaffingIsLeft) {
  OccPage page;
  page.display_calculated();
  page.click("New staffing");
  const std::string staffing = *page.panel->staffing_bytes;

  // Closing and starting a new contract both ask; No keeps the window, the report and the staffing.
  page.answer({false});
  page.app().close();
  EXPECT_FALSE(page.app().closed());
  page.answer({false});
  page.app().new_contract();
  ASSERT_EQ(page.questions().size(), 2u);
  for (const auto& question : page.questions()) EXPECT_EQ(question.title, "Unsaved staffing");
  ASSERT_NE(page.app().package(), nullptr);
  EXPECT_EQ(*page.panel->staffing_bytes, staffing);

  // A saved draft leaves nothing to ask; a new contract then clears the page with the report.
  page.click("Save staffing draft");
  // No answer is queued for this call, and the count of questions stays at two: once the draft is
  // saved nothing would be lost, so nothing is asked.
  page.app().new_contract();
  EXPECT_EQ(page.questions().size(), 2u);
  EXPECT_EQ(page.app().package(), nullptr);
  EXPECT_FALSE(page.panel->staffing_bytes.has_value());
  EXPECT_EQ(page.panel->context_text(), "No report selected");
}

TEST(TreasuryPanel, OpeningAHistoryRunAsksBeforeUnsavedStaffingIsLeft) {
  OccPage page;
  const Json first = page.display_calculated();
  // Calculated but not displayed, so it is in the history as a second run while the first report
  // stays on the page. The 6 hours for P-2 make the two packages differ.
  const Json second = page.calculate({.p2_hours = "6"});
  page.display(first);
  page.click("New staffing");
  const std::string staffing = *page.panel->staffing_bytes;

  page.app().show("History");
  QWidget* history = page.app().pages.at("History");
  const QString other =
      QString::fromStdString(second.at("compliance_summary").at("run_id").get<std::string>());
  ASSERT_TRUE(page.app().history_page->history_tree->select_id(other));
  page.answer({false});
  page.click("Open selected run", history);
  ASSERT_EQ(page.questions().size(), 1u);
  EXPECT_EQ(page.questions()[0].title, "Unsaved staffing");
  EXPECT_EQ(page.questions()[0].text,
            "Leave the staffing edits without saving them to this workspace?");
  // After No, the report must be unchanged as well as the draft. Had the run been opened before
  // the question was asked, the old draft would now sit beside the wrong report.
  EXPECT_TRUE(json_equal(page.package(), first));
  EXPECT_EQ(*page.panel->staffing_bytes, staffing);
  EXPECT_TRUE(page.panel->dirty);

  page.answer({true});
  page.click("Open selected run", history);
  EXPECT_EQ(page.last_error(), "<no error>");
  EXPECT_TRUE(json_equal(page.package(), second));
  EXPECT_FALSE(page.panel->staffing_bytes.has_value());
  // Both runs have the same contract and month, so this text is the same for either. The
  // comparison of the packages above is what tells them apart.
  EXPECT_EQ(page.panel->context_text(), "Contract: W912-TEST-01 \u00b7 2026-08-01 to 2026-08-31");
}

}  // namespace
}  // namespace corvalen::ui_testing

namespace corvalen::ui_testing {
namespace {

// The hint beside the export buttons follows the page: report, saved draft, open items, unsaved
// edits.
TEST(TreasuryPanel, TheHintBesideTheButtonsSaysWhatIsNeededFirst) {
  OccPage page;
  page.window.root->show();
  // Reads the label afresh on each call, so every check below sees the text as it is after the
  // step before it.
  auto hint = [&] { return page.panel->next_step_label()->text().toStdString(); };
  EXPECT_EQ(hint(), "Needs a report first: calculate one, or open one from History or Overview.");
  page.display_calculated();
  // The archive is asked about a saved draft once the page is seen with the report.
  EXPECT_EQ(hint(), "Start with New staffing, Load saved draft or Import staffing file.");
  page.app().show("OCC workforce report");
  EXPECT_EQ(hint(),
            "No staffing draft is saved for this report yet: start with New staffing or Import "
            "staffing file.");
  page.click("New staffing");
  EXPECT_EQ(hint(),
            "The Word draft waits until every item needing attention is resolved; review details "
            "can be exported now.");
  enter_complete_staffing(page);
  ASSERT_TRUE(page.panel->exportable);
  // Completeness and saving are independent: the draft can already be exported, but the hint puts
  // the unsaved edits first.
  EXPECT_EQ(hint(), "Save the staffing draft to keep these edits. The Word draft can be exported.");
  page.click("Save staffing draft");
  EXPECT_EQ(hint(), "The unsigned Word draft can be exported; officer review is still required.");
  // The same report shown again offers its saved draft, which then loads without an error box.
  const Json shown = page.package();
  // The copy taken before this call keeps the report alive while the window replaces the package
  // it holds.
  page.display(shown);
  page.app().show("OCC workforce report");
  EXPECT_EQ(hint(), "A staffing draft is saved for this report: Load saved draft continues it.");
  page.click("Load saved draft");
  EXPECT_EQ(page.last_error(), "<no error>");
  EXPECT_EQ(hint(), "The unsigned Word draft can be exported; officer review is still required.");
  // A locked workspace has no report on display.
  OccPage locked(testing::Window::Kind::Protected);
  locked.display_calculated();
  // This lock goes through the window, which takes the report off display. The hint falls back to
  // its first text, although a report had been calculated.
  locked.app().toggle_workspace_lock();
  EXPECT_EQ(locked.panel->next_step_label()->text().toStdString(),
            "Needs a report first: calculate one, or open one from History or Overview.");
}

}  // namespace
}  // namespace corvalen::ui_testing
