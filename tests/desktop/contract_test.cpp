// The contract pages: the form's value rules, the record editor, drafts and configuration files.
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "core/config.h"
#include "core/errors.h"
#include "desktop/app.h"
#include "desktop/forms.h"
#include "desktop/record_editor.h"
#include "support/messages.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using desktop::RecordEditor;
using desktop::ScriptedDialogs;

// Drives the real window through the contract form, the record editors, saved drafts and
// configuration files, and compares the draft's JSON with what the widgets show. Values go in
// through load_config, a form variable or a chosen file, and are read back through collect_config,
// draft().config() and the table rows. Refusals are read in two ways: message_of takes the text
// from a direct call, while a button click leaves it among the scripted dialogs' errors. A
// scripted answer has to be queued before the click that asks for it, and earlier dialog calls are
// cleared where they would spoil a check.
Json parse(const char* text) { return load_json(text); }

TEST(DesktopContractForm, ValueRules) {
  Window window;
  Json config = blank_contract();
  config["contract_id"] = "C-7";
  config["applicability_confirmed"] = "Yes";  // text, not true
  config["joint_venture"] = false;
  config["category"] = "not-a-category";
  config["unknown_key"] = "kept";
  window->load_config(config);
  EXPECT_EQ(window->current_page(), "Contract setup");
  // This test never sets the margin, so 5.00 is a default.
  EXPECT_EQ(window->contract_page->form->variable("warning_margin_percentage_points"), "5.00");
  // Only a real boolean fills a Yes/No field. The text "Yes" shows as blank and is collected as
  // null, so a mistyped confirmation cannot pass for an answer.
  EXPECT_EQ(window->contract_page->form->variable("applicability_confirmed"), "");
  EXPECT_EQ(window->contract_page->form->variable("joint_venture"), "No");
  // A category outside the known choices is shown as it stands and collected unchanged, so loading
  // and saving does not lose it.
  EXPECT_EQ(window->contract_page->form->variable("category"), "not-a-category");

  const Json collected = window->collect_config();
  EXPECT_EQ(collected["warning_margin_percentage_points"], Json("5.00"));
  EXPECT_TRUE(collected["applicability_confirmed"].is_null());
  EXPECT_EQ(collected["joint_venture"], Json(false));
  EXPECT_EQ(collected["category"], Json("not-a-category"));
  // A blank text field is collected as "", unlike a blank Yes/No field, which is collected as
  // null.
  EXPECT_EQ(collected["applicability_evidence"], Json(""));
  EXPECT_EQ(collected["compliance_period"]["start"], Json(""));
  // Collecting has to start from the loaded configuration, not from the fields alone, or keys
  // without a field would be dropped.
  EXPECT_EQ(collected["unknown_key"], Json("kept"));
  EXPECT_EQ(collected["schema_version"], Json("1"));
  // The defaults a load adds are in the baseline, so nothing counts as changed.
  EXPECT_TRUE(json_equal(collected, window->draft().baseline()));
  // The same word that was refused as loaded text is a valid choice in the form, where it is
  // turned into the boolean true.
  window->contract_page->form->set_variable("applicability_confirmed", "Yes");
  EXPECT_EQ(window->collect_config()["applicability_confirmed"], Json(true));
}

TEST(DesktopRecordEditor, EntityValueRulesAndVerificationFacts) {
  Window window;
  // std::nullopt opens the editor for a new record; a number opens the existing record at that
  // position.
  RecordEditor* editor = window->edit_record("entities", std::nullopt);
  EXPECT_EQ(editor->window()->windowTitle(), "Entity details");
  EXPECT_EQ(editor->window()->size(), QSize(810, 750));
  EXPECT_FALSE(editor->window()->isModal());
  // The dotted name reaches into a nested object: this field is stored as
  // ["sse_verification"]["status"].
  EXPECT_EQ(editor->form()->variable("sse_verification.status"), "UNVERIFIED");
  editor->form()->set_variable("id", "V-1");
  editor->form()->set_variable("kind", "subcontractor");
  // One line has blanks around every part and the other has none; the stored aliases must be
  // trimmed alike.
  editor->mappings()->setPlainText("  AP | V-001  \nPAY|77");
  editor->apply_button()->click();
  settle();
  ASSERT_EQ(window->draft().config()["entities"].size(), 1u);
  const Json& vendor = window->draft().config()["entities"][0];
  // The two blank dates are stored differently: active_to becomes null, active_from stays "". Code
  // that reads them cannot use one test for both.
  EXPECT_TRUE(vendor["active_to"].is_null());
  EXPECT_EQ(vendor["active_from"], Json(""));
  // All ten facts are written even though none was answered here; the unanswered ones hold null or
  // "", and the status keeps its default.
  EXPECT_EQ(vendor["sse_verification"].size(), 10u);
  EXPECT_EQ(vendor["sse_verification"]["status"], Json("UNVERIFIED"));
  EXPECT_TRUE(vendor["sse_verification"]["first_tier"].is_null());
  EXPECT_EQ(vendor["sse_verification"]["evidence"], Json(""));
  EXPECT_TRUE(json_equal(vendor["aliases"], parse(R"([{"source_system":"AP","external_key":"V-001"},
                                   {"source_system":"PAY","external_key":"77"}])")));
  EXPECT_EQ(window->status(),
            "Record updated in draft. Save the contract or calculate to retain it.");
  EXPECT_EQ(window->people_page->table->row_values(0),
            (std::vector<QString>{"V-1", "", "subcontractor", "", "UNVERIFIED"}));
  EXPECT_EQ(window.open_windows(), 0);

  // The same record as an employee loses its verification facts; other keys survive.
  window->draft().config()["entities"][0]["note"] = "kept";
  // The row is selected by its position as text, "0", not by the record's own ID "V-1". The
  // selection must come before the click, which acts on it.
  window->people_page->table->select_id("0");
  window.button("People & vendors", "Edit selected")->click();
  std::vector<RecordEditor*> editors = window->record_editors();
  ASSERT_EQ(editors.size(), 1u);
  // The text is rebuilt from the stored aliases, so "PAY|77" comes back as "PAY | 77".
  EXPECT_EQ(editors[0]->mappings()->toPlainText(), "AP | V-001\nPAY | 77");
  editors[0]->form()->set_variable("kind", "employee");
  editors[0]->apply();
  // Looked up again instead of read through vendor, because applying may replace the element that
  // the earlier reference names.
  const Json& employee = window->draft().config()["entities"][0];
  EXPECT_FALSE(employee.contains("sse_verification"));
  EXPECT_EQ(employee["note"], Json("kept"));
  EXPECT_EQ(window->people_page->table->row_values(0)[4], "Not applicable");
}

TEST(DesktopRecordEditor, IdentityMappingLines) {
  const std::string refused = "Each mapping needs source system | external key";
  struct Case {
    const char* text;
    const char* aliases;  // null: refused
  };
  for (const Case& c : {
           // A line needs exactly one bar with text on both sides. Blank lines around the whole
           // text are ignored, but one between two mappings is refused, and blank text alone gives
           // an empty list.
           Case{"AP|V-1", R"([{"source_system":"AP","external_key":"V-1"}])"},
           Case{"  AP  |  V-1  ", R"([{"source_system":"AP","external_key":"V-1"}])"},
           Case{"\n AP | V-1 \n", R"([{"source_system":"AP","external_key":"V-1"}])"},
           Case{"AP | V-1\nPAY | 2", R"([{"source_system":"AP","external_key":"V-1"},
                                        {"source_system":"PAY","external_key":"2"}])"},
           Case{"", "[]"},
           Case{"   \n  ", "[]"},
           Case{"AP V-1", nullptr},
           Case{"AP | V | 1", nullptr},
           Case{"AP | ", nullptr},
           Case{" | V-1", nullptr},
           Case{"AP | V-1\n\nPAY | 2", nullptr},
       }) {
    // The null has to be tested first: it only marks a refusal and must not reach parse.
    if (c.aliases == nullptr) {
      EXPECT_EQ(message_of([&] { desktop::parse_identity_mappings(c.text); }), refused) << c.text;
    } else {
      EXPECT_TRUE(json_equal(desktop::parse_identity_mappings(c.text), parse(c.aliases))) << c.text;
    }
  }
  // A refused line leaves the editor open and the configuration untouched.
  Window window;
  RecordEditor* editor = window->edit_record("entities", std::nullopt);
  editor->form()->set_variable("id", "E-1");
  editor->mappings()->setPlainText("AP | V-1\n\nPAY | 2");
  // Clicking the button, rather than calling apply(), brings the refusal to the user as an error
  // dialog.
  editor->apply_button()->click();
  EXPECT_EQ(window.dialogs.errors(), QStringList{QString::fromStdString(refused)});
  EXPECT_EQ(window->draft().config()["entities"].size(), 0u);
  EXPECT_EQ(editor->form()->variable("id"), "E-1");
  EXPECT_EQ(window.open_windows(), 1);
}

TEST(DesktopRecordEditor, RecordIdentifiers) {
  Window window;
  Json config = blank_contract();
  config["government_payments"] =
      parse(R"([{"id":"R-1","amount":"10.00"},{"id":"R-2","amount":"20.00"}])");
  window->load_config(config);
  EXPECT_EQ(window->receipts_page->table->row_count(), 2);

  RecordEditor* fresh = window->edit_record("government_payments", std::nullopt);
  EXPECT_EQ(fresh->window()->windowTitle(), "Government receipt");
  // A new record starts without an ID, so applying it untouched is refused.
  EXPECT_EQ(message_of([&] { fresh->apply(); }), "A persistent record ID is required");
  fresh->form()->set_variable("id", "R-2");
  EXPECT_EQ(message_of([&] { fresh->apply(); }), "That record ID already exists");
  fresh->discard();

  RecordEditor* first = window->edit_record("government_payments", 0);
  first->form()->set_variable("amount", "11.00");
  first->apply();  // keeps its own ID
  EXPECT_EQ(window->draft().config()["government_payments"][0]["amount"], Json("11.00"));
  // The loaded receipt had no materials key. Applying writes the form's blank fields too, so the
  // key now exists as "".
  EXPECT_EQ(window->draft().config()["government_payments"][0]["materials"], Json(""));

  RecordEditor* second = window->edit_record("government_payments", 1);
  second->form()->set_variable("id", "R-1");
  // The duplicate check leaves out only the record being edited: the receipt at position 1 may
  // keep R-2 but may not take R-1.
  EXPECT_EQ(message_of([&] { second->apply(); }), "That record ID already exists");
  window->set_busy(true);
  // The form still holds the duplicate R-1, yet the busy message is given, so the busy check comes
  // before the ID check.
  EXPECT_EQ(message_of([&] { second->apply(); }),
            "Wait for the current report before applying edits");
  EXPECT_EQ(message_of([&] { window->edit_record("entities", std::nullopt); }),
            "Wait for the current report before editing records");
  window->set_busy(false);
  // None of the refused applies wrote to the draft.
  EXPECT_EQ(window->draft().config()["government_payments"][1]["id"], Json("R-2"));

  window.dialogs.clear();
  window.button("Government receipts", "Edit selected")->click();
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Select a record first"});
}

TEST(DesktopReceipts, RemovalAsksFirstAndNoChangesNothing) {
  Window window;
  Json config = blank_contract();
  config["government_payments"] = parse(R"([{"id":"R-1"},{"id":"R-2"}])");
  window->load_config(config);
  window.button("Government receipts", "Remove from draft")->click();
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Select a receipt first"});

  window->receipts_page->table->select_id("0");
  // Queued before the click, because the question is asked while the click is being handled.
  window.dialogs.answer_yes_no(false);
  window.button("Government receipts", "Remove from draft")->click();
  const auto questions = window.dialogs.calls_of(ScriptedDialogs::Kind::YesNo);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Remove draft receipt");
  EXPECT_EQ(questions[0].text,
            "Remove this receipt from the current draft? Archived reports remain unchanged.");
  EXPECT_EQ(window->draft().config()["government_payments"].size(), 2u);

  // Selected again so that the second attempt does not depend on whether answering No kept the
  // selection.
  window->receipts_page->table->select_id("0");
  window.dialogs.answer_yes_no(true);
  window.button("Government receipts", "Remove from draft")->click();
  ASSERT_EQ(window->draft().config()["government_payments"].size(), 1u);
  // The receipts close up after a removal: R-2 was at position 1 and is now at 0.
  EXPECT_EQ(window->draft().config()["government_payments"][0]["id"], Json("R-2"));
  EXPECT_EQ(window->receipts_page->table->row_count(), 1);
}

TEST(DesktopDrafts, SavedUnderOneIdentifierAndBlankIdentifiersRefused) {
  Window window;
  window->set_busy(true);
  EXPECT_EQ(message_of([&] { window->save_config(); }),
            "Wait for the current report before saving another draft");
  window->set_busy(false);
  window.button("Contract setup", "Save local draft")->click();
  // The contract ID is still blank, so the save ends in one error and no draft is listed.
  EXPECT_EQ(window.dialogs.errors().size(), 1);
  EXPECT_EQ(window->draft().saved_drafts().size(), 0u);
  EXPECT_EQ(window->overview_page->draft_tree->row_count(), 0);

  window->contract_page->form->set_variable("contract_id", "C-1");
  window->contract_page->form->set_variable("reporting_month", "2026-07");
  window->save_config();
  // The second save has the same contract ID and replaces the first: one draft remains, with
  // 2026-08 instead of 2026-07.
  window->contract_page->form->set_variable("reporting_month", "2026-08");
  window->save_config();
  EXPECT_EQ(window->status(),
            "Contract draft saved locally. Missing facts are checked when calculating.");
  ASSERT_EQ(window->draft().saved_drafts().size(), 1u);
  EXPECT_EQ(window->overview_page->draft_tree->row_values(0),
            (std::vector<QString>{"C-1", "2026-08"}));
  EXPECT_TRUE(window->confirm_discard());  // saved: nothing to ask

  // Open selected contract: nothing without a selection; the saved draft with one.
  window->new_contract();
  window.dialogs.clear();
  window.button("Overview", "Open selected contract")->click();
  // Opening without a selection is silent, unlike "Edit selected", which reports an error.
  EXPECT_TRUE(window.dialogs.calls().empty());
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "");
  window->overview_page->draft_tree->select_id("0");
  window.button("Overview", "Open selected contract")->click();
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "C-1");
  EXPECT_EQ(window->contract_page->form->variable("reporting_month"), "2026-08");
  EXPECT_EQ(window->current_page(), "Contract setup");
}

TEST(DesktopConfigurationFile, DuplicateKeysAndNonObjectsLeaveTheWindowUnchanged) {
  Window window;
  window->contract_page->form->set_variable("contract_id", "KEEP");
  window->save_config();
  struct Case {
    const char* bytes;
    const char* message;  // null: the loader's own message
  };
  // The cases are a repeated key, valid JSON that is not an object, and text that ends too early.
  for (const Case& c : {Case{R"({"contract_id":"A","contract_id":"B"})", nullptr},
                        Case{"[1, 2]", "Configuration must be an object"}, Case{"{", nullptr}}) {
    const auto file = window.dir / "contract.json";
    write_bytes(file, c.bytes);
    window.dialogs.clear();
    window.dialogs.answer_file(QString::fromStdString(file.string()));
    window.button("Overview", "Open configuration")->click();
    const QStringList errors = window.dialogs.errors();
    // Asserted, not expected, because errors[0] is read below.
    ASSERT_EQ(errors.size(), 1) << c.bytes;
    // Without a fixed text, the same bytes go straight to load_json, which shows that the window
    // passes the loader's message on unchanged.
    const std::string expected =
        c.message != nullptr ? c.message : message_of([&] { load_json(std::string(c.bytes)); });
    EXPECT_EQ(errors[0].toStdString(), expected);
    EXPECT_EQ(window->contract_page->form->variable("contract_id"), "KEEP");
    EXPECT_EQ(window->draft().config()["contract_id"], Json("KEEP"));
  }
  const auto file = window.dir / "good.json";
  // The first three bytes are the UTF-8 byte order mark, which the loader has to accept before the
  // opening brace.
  write_bytes(file, "\xEF\xBB\xBF{\"contract_id\": \"FILE\", \"extra\": 1}");
  window.dialogs.clear();
  window.dialogs.answer_file(QString::fromStdString(file.string()));
  window.button("Overview", "Open configuration")->click();
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "FILE");
  EXPECT_EQ(window->collect_config()["extra"], Json(1));
  // The file has no entities key; loading adds the missing list.
  EXPECT_TRUE(window->collect_config()["entities"].is_array());
}

TEST(DesktopContractPages, NewContractResetsAndEditorsOfTheOldContractClose) {
  Window window;
  Json config = blank_contract();
  config["entities"] = parse(R"([{"id":"E-1","kind":"employee"}])");
  window->load_config(config);
  window->edit_record("entities", 0);
  ASSERT_EQ(window.open_windows(), 1);
  // The file need not exist: the path is there only to show that a new contract forgets the chosen
  // sources.
  window->draft().input_paths()["payroll"] = {"a.csv"};
  window.button("Overview", "New contract")->click();  // nothing changed: no question
  settle();
  EXPECT_TRUE(window.dialogs.calls().empty());
  // The editor was opened for position 0 of the old contract's entities, a position that means
  // nothing in the new one.
  EXPECT_EQ(window.open_windows(), 0);
  EXPECT_EQ(window->people_page->table->row_count(), 0);
  EXPECT_TRUE(window->draft().input_paths()["payroll"].empty());
  EXPECT_EQ(window->package(), nullptr);
}

}  // namespace
}  // namespace corvalen::testing
