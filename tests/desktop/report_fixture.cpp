// The helpers of the import and report tests.
#include "report_fixture.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QGroupBox>
#include <QTest>

#include "tools/practice_samples.h"

namespace corvalen::testing {

Json practice_contract_for(Window& window) {
  const std::filesystem::path folder = window.dir / "practice";
  // The contract file stands for the whole sample set. A test can therefore fetch the contract,
  // alter it and build a Practice from it without the samples being written a second time.
  if (!std::filesystem::exists(folder / practice::CONTRACT_FILE)) practice::write_samples(folder);
  return practice::contract();
}

// The samples must exist before they are selected, and each chooser answer is queued before the
// click that asks for it. The final clear drops the calls recorded here, so a test starts counting
// dialogs from zero.
Practice::Practice(Window& window, const Json& contract) : folder(window.dir / "practice") {
  practice_contract_for(window);
  window->load_config(contract);
  window.dialogs.answer_files({QString::fromStdString((folder / practice::PAYROLL_FILE).string())});
  group_button(window, "Payroll / timekeeping", "Select CSV / XLSX files")->click();
  window.dialogs.answer_files(
      {QString::fromStdString((folder / practice::SUBCONTRACTORS_FILE).string())});
  group_button(window, "Subcontractor payments / time", "Select CSV / XLSX files")->click();
  window.dialogs.clear();
}

Practice::Practice(Window& window) : Practice(window, practice_contract_for(window)) {}

QPushButton* group_button(Window& window, const QString& group, const QString& label) {
  // findChild compares Qt object names, so the group and the button are found by object names
  // equal to these texts.
  auto* box = window->pages.at("Import & mapping")->findChild<QGroupBox*>(group);
  if (box == nullptr) {
    ADD_FAILURE() << "no group " << group.toStdString();
    return nullptr;
  }
  auto* button = box->findChild<QPushButton*>(label);
  if (button == nullptr) ADD_FAILURE() << "no button " << label.toStdString();
  return button;
}

void write_workbook(const std::filesystem::path& file, const std::vector<std::string>& sheets) {
  lxw_workbook* book = workbook_new(file.string().c_str());
  lxw_worksheet* sheet = nullptr;
  // After the loop the pointer is at the last sheet added, so earlier sheets stay empty.
  for (const std::string& name : sheets) sheet = workbook_add_worksheet(book, name.c_str());
  worksheet_write_string(sheet, 0, 0, "Record", nullptr);
  worksheet_write_string(sheet, 0, 2, "Hours", nullptr);
  // Indexes are zero-based with the headings in row 0, so R1 to R20 land in sheet rows 2 to 21.
  for (int row = 1; row <= 20; ++row) {
    worksheet_write_string(sheet, static_cast<lxw_row_t>(row), 0,
                           ("R" + std::to_string(row)).c_str(), nullptr);
    worksheet_write_number(sheet, static_cast<lxw_row_t>(row), 2, 7.5, nullptr);
  }
  // libxlsxwriter assembles the file on closing, so a path that cannot be written shows up here.
  if (workbook_close(book) != LXW_NO_ERROR)
    throw std::runtime_error("the workbook was not written");
}

void wait_until_idle(Window& window) {
  // 1200 waits of 50 ms make the 60 second limit. qWait keeps the event loop running, which lets
  // the result of the calculation be delivered.
  for (int i = 0; i < 1200 && window->busy(); ++i) QTest::qWait(50);
  ASSERT_FALSE(window->busy()) << "the calculation did not finish";
  settle();
}

void calculate_without_rows(Window& window, const Json& contract) {
  window->load_config(contract);
  const std::filesystem::path payroll = window.dir / "payroll-empty.csv";
  const std::filesystem::path payments = window.dir / "payments-empty.csv";
  // The headings are on the first line, so the contract's payroll profile has to expect them
  // there.
  write_bytes(payroll, "Pay Line ID,Charge Contract,Work Date,Employee No.,Hours,Gross Labor $\n");
  write_bytes(payments,
              "Payment No.,Contract No.,Payment Date,Vendor No.,Hours Billed,Amount Paid,Materials "
              "Included,"
              "Lower-Tier Subcontracted,Service Period End\n");
  // The paths go straight into the draft, so no chooser answers are needed.
  window->draft().input_paths() = {{"payroll", {payroll}}, {"subcontractors", {payments}}};
  window.button("Import & mapping", "Import and calculate")->click();
  wait_until_idle(window);
}

}  // namespace corvalen::testing
