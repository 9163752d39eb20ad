// Writes the self-check's fixture folders (samples/acceptance/): four fictional
// contracts with their payroll and subcontractor-payment workbooks, and the
// staffing facts of the compliant one. The same program always writes the same
// bytes. Usage: make_acceptance_fixtures OUTPUT_FOLDER
//
// What each scenario must show on the Results page:
//   compliant     "COMPLIANT"          "18.420000%"   (counted non-SSE
//   18,420.00 of 100,000.00) approaching   "APPROACHING LIMIT"  "45.000000%"
//   (45,000.00: the lower edge of the band) noncompliant  "NONCOMPLIANT"
//   "50.000010%"   (50,000.01: one cent over the ceiling) messy         "REVIEW
//   REQUIRED"    "Unavailable"  (row-level problems block the calculation)
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace {

using corvalen::Json;
namespace fs = std::filesystem;

// ---- workbook cells
// --------------------------------------------------------------------------

struct Date {
  // Year, month and day are ordinary calendar numbers, with months and days counted from 1 as
  // lxw_datetime expects, so workbook() passes them on without adjusting them.
  int y, m, d;
};
// The text includes the leading equals sign, as in "=4*2". A type of its own lets workbook() tell
// a formula from ordinary text, which is also held in a std::string.
struct Formula {
  std::string text;
};
// Marks a cell that is left out of the sheet altogether. That differs from a zero, which would be
// written as a number; messy() uses it for a missing labor cost.
struct Blank {};
using Cell = std::variant<std::string, double, Date, Formula, Blank>;
using Row = std::vector<Cell>;

// Binary mode keeps the bytes of the zip container as they are on disk; a text-mode read could
// translate line endings on Windows and damage the workbook.
std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One worksheet of text headings and typed cells. A fixed creation time keeps
// the bytes equal.
std::string workbook(const char *sheet, const std::vector<std::string> &headings,
                     const std::vector<Row> &rows, const fs::path &scratch) {
  // Every call uses this same file name and removes the file at the end, so calls sharing a
  // scratch folder must run one after another, as write_scenario() does.
  fs::path file = scratch / "workbook.xlsx";
  // The library's tmpdir option is a plain char pointer, so the path is kept in a named string
  // whose buffer outlives the workbook.
  std::string tmpdir = scratch.string();
  // Value initialisation sets the options not named here to zero, which leaves them at the
  // library's defaults.
  lxw_workbook_options options{};
  options.tmpdir = tmpdir.data();
  lxw_workbook *wb = workbook_new_opt(file.string().c_str(), &options);
  if (wb == nullptr) throw std::runtime_error("libxlsxwriter could not start a workbook");
  lxw_doc_properties properties{};
  // Without a creation time libxlsxwriter stamps the current time into the document properties,
  // and two runs would then differ. Changing this number changes the bytes of every generated
  // workbook.
  properties.created = 1786000000;
  workbook_set_properties(wb, &properties);
  lxw_worksheet *ws = workbook_add_worksheet(wb, sheet);
  lxw_format *date = workbook_add_format(wb);
  // A spreadsheet date is stored as a serial number, and only its number format marks it as a
  // date. Without this format the date columns would read as plain numbers.
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format *money = workbook_add_format(wb);
  format_set_num_format(money, "#,##0.00");
  // Headings go in row 0 because the library counts rows from 0. The import profiles in contract()
  // count from 1 and call the same row header_row 1.
  for (lxw_col_t c = 0; c < headings.size(); ++c) {
    worksheet_write_string(ws, 0, c, headings[c].c_str(), nullptr);
  }
  // Data starts one row below the headings, so rows[0] lands in worksheet row 1, which a
  // spreadsheet user sees as row 2.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto row = static_cast<lxw_row_t>(r + 1);
    for (lxw_col_t c = 0; c < rows[r].size(); ++c) {
      const Cell &cell = rows[r][c];
      // Each alternative of Cell has its own branch. Blank has none, so such a cell falls through
      // and nothing is written at its position; a new alternative would also vanish silently
      // unless it gets a branch here.
      if (const auto *text = std::get_if<std::string>(&cell)) {
        worksheet_write_string(ws, row, c, text->c_str(), nullptr);
      } else if (const auto *number = std::get_if<double>(&cell)) {
        worksheet_write_number(ws, row, c, *number, nullptr);
      } else if (const auto *day = std::get_if<Date>(&cell)) {
        // The three zeros are hour, minute and second, so the stored serial number is a whole day
        // with no time fraction.
        lxw_datetime value{day->y, day->m, day->d, 0, 0, 0};
        worksheet_write_datetime(ws, row, c, &value, date);
      } else if (const auto *formula = std::get_if<Formula>(&cell)) {
        // libxlsxwriter does not calculate formulas. It stores the text with a default result of
        // 0, so "=4*2" reads as 0 rather than 8 until a spreadsheet application recalculates it.
        worksheet_write_formula(ws, row, c, formula->text.c_str(), nullptr);
      }
    }
  }
  (void)money;
  // Closing is what assembles and writes the file. It also frees the workbook with its sheets and
  // formats, whether or not it succeeds, so wb, ws and date must not be used after this line.
  lxw_error status = workbook_close(wb);
  if (status != LXW_NO_ERROR)
    throw std::runtime_error("libxlsxwriter could not write the workbook");
  // The file is complete only after the close above, so the read has to come after it and before
  // the removal below.
  std::string bytes = read_all(file);
  fs::remove(file);
  return bytes;
}

// Creates missing parent folders first, which is how each scenario folder and the treasury folder
// come into being. An existing file is truncated and replaced, so the program can run again into
// the same output folder.
void write_file(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---- sources
// ---------------------------------------------------------------------------------

const std::vector<std::string> PAYROLL_HEADINGS = {
    "Record ID", "Employee Key", "Contract", "Work Date", "Hours", "Labor Cost", "Department"};
// The order here must match the order of values in payment_row(), since workbook() pairs headings
// and cells by position only. The texts must also match the column names in contract(); "Invoice"
// is the one heading that is not mapped there.
const std::vector<std::string> PAYMENT_HEADINGS = {
    "Payment ID",  "Contract",  "Vendor Key",
    "Paid On",     "Work Date", "Hours",
    "Amount Paid", "Materials", "Further Subcontracted",
    "Invoice"};

// One payroll record before it becomes a row. The contract number is left out because
// payroll_row() takes it separately, which lets messy() book a shift to a different contract.
struct Shift {
  std::string record_id, employee_key;
  Date day;
  double hours, labor_cost;
};

// The paid and worked dates are separate because they fill separate columns: contract() maps "Paid
// On" to date and "Work Date" to work_date. The amounts are in dollars.
struct Payment {
  std::string payment_id, vendor_key;
  Date paid, worked;
  double hours, amount, materials, further;
  std::string invoice;
};

// The values follow PAYROLL_HEADINGS position by position. The last one fills "Department", a
// heading that the payroll mapping in contract() does not use, so the sheet carries a column
// beyond the mapped ones.
Row payroll_row(const std::string &contract, const Shift &s) {
  return {s.record_id,
          s.employee_key,
          contract,
          s.day,
          s.hours,
          s.labor_cost,
          std::string("Program delivery")};
}

// Keep this in step with PAYMENT_HEADINGS. Two dates and then four numbers stand side by side, so
// swapping neighbours of the same type would still compile and put the values under the wrong
// headings.
Row payment_row(const std::string &contract, const Payment &p) {
  return {p.payment_id, contract, p.vendor_key, p.paid,    p.worked,
          p.hours,      p.amount, p.materials,  p.further, p.invoice};
}

// ---- configuration
// ---------------------------------------------------------------------------

Json coverage(const std::string &start, const std::string &evidence) {
  return Json{{"start", start}, {"end", "2026-08-31"}, {"complete", true}, {"evidence", evidence}};
}

// The id names the entity inside the configuration, while the key is what the payroll sheet
// carries. The alias joins the two under source system "PAY", the same name the payroll import
// profile uses.
Json employee(const std::string &id, const std::string &name, const std::string &key) {
  return Json{{"id", id},
              {"name", name},
              {"kind", "employee"},
              {"reporting_classification", "Prime employee"},
              {"active_from", "2025-01-01"},
              {"active_to", nullptr},
              {"aliases", Json::array({Json{{"source_system", "PAY"}, {"external_key", key}}})}};
}

// The validity window covers the whole compliance period and runs one month past it, so no payment
// in the fixtures falls outside the verification. The key belongs to system "AP", matching the
// payments profile.
Json non_sse_vendor(const std::string &id, const std::string &name, const std::string &key) {
  return Json{{"id", id},
              {"name", name},
              {"kind", "subcontractor"},
              {"reporting_classification", "Subcontractor"},
              {"active_from", "2025-01-01"},
              {"active_to", nullptr},
              {"aliases", Json::array({Json{{"source_system", "AP"}, {"external_key", key}}})},
              {"sse_verification", Json{{"status", "VERIFIED_NON_SSE"},
                                        {"valid_from", "2025-10-01"},
                                        {"valid_to", "2026-09-30"},
                                        {"evidence", "Vendor size certification 2025-10"},
                                        {"verified_by", "Contracts compliance officer"}}}};
}

// Differs from non_sse_vendor() in its status and in the added facts behind it. The assigned NAICS
// code and the program status repeat the values contract() gives for the prime, so change them
// together.
Json sse_vendor(const std::string &id, const std::string &name, const std::string &key) {
  return Json{{"id", id},
              {"name", name},
              {"kind", "subcontractor"},
              {"reporting_classification", "Similarly situated subcontractor"},
              {"active_from", "2025-01-01"},
              {"active_to", nullptr},
              {"aliases", Json::array({Json{{"source_system", "AP"}, {"external_key", key}}})},
              {"sse_verification", Json{{"status", "VERIFIED_SSE"},
                                        {"valid_from", "2025-10-01"},
                                        {"valid_to", "2026-09-30"},
                                        {"evidence", "SSE eligibility review 2025-10"},
                                        {"verified_by", "Contracts compliance officer"},
                                        {"assigned_naics", "541512"},
                                        {"program_status", "small_business"},
                                        {"first_tier", true},
                                        {"small_under_assigned_naics", true},
                                        {"size_evidence", "SAM size representation 2025-10"}}}};
}

// Amounts are passed as decimal text, not as double, so "60000.00" reaches the JSON exactly as
// written. Materials are fixed at zero with no evidence text.
Json receipt(const std::string &id, const std::string &contract, const std::string &date,
             const std::string &amount, const std::string &evidence) {
  return Json{{"id", id},
              {"contract_id", contract},
              {"date", date},
              {"amount", amount},
              {"materials", "0"},
              {"evidence", evidence},
              {"materials_evidence", ""}};
}

// A services contract for August 2026 whose compliance period ends with the
// month, so that a clean calculation reports its observed status. The columns
// map exactly the required fields, which is what the mapping forms hold.
Json contract(const std::string &contract_id, Json entities) {
  // The left side of each pair is the field name and the right side the heading text in the sheet.
  // The right sides must equal entries of PAYROLL_HEADINGS exactly.
  Json payroll_columns = {{"contract_id", "Contract"},    {"date", "Work Date"},
                          {"entity_key", "Employee Key"}, {"hours", "Hours"},
                          {"labor_cost", "Labor Cost"},   {"record_id", "Record ID"}};
  // "date" is mapped to the day of payment and "work_date" to the day of the work, so the two date
  // columns must not be exchanged.
  Json payment_columns = {{"amount_paid", "Amount Paid"},
                          {"contract_id", "Contract"},
                          {"date", "Paid On"},
                          {"entity_key", "Vendor Key"},
                          {"further_subcontracted", "Further Subcontracted"},
                          {"hours", "Hours"},
                          {"materials", "Materials"},
                          {"record_id", "Payment ID"},
                          {"work_date", "Work Date"}};
  // The two receipts add up to 60,000.00 + 40,000.00 = 100,000.00, so every 1,000.00 of counted
  // payments is one percentage point. With the ceiling at 50 percent, the margin of 5.00 points
  // puts the lower edge of the warning band at 45 percent. Payroll coverage starts with August,
  // whereas payments and receipts are covered from the start of the compliance period.
  return Json{
      {"schema_version", "1"},
      {"clause_version", "OCT2022"},
      {"currency", "USD"},
      {"calculation_basis", "payments"},
      {"contract_id", contract_id},
      {"reporting_month", "2026-08"},
      {"category", "services"},
      {"contract_naics", "541512"},
      {"prime_program_status", "small_business"},
      {"applicability_confirmed", true},
      {"applicability_evidence", "Contract clause I.52.219-14 (fictional)"},
      {"prime_small_business_verified", true},
      {"prime_status_evidence", "SAM representation 2025-09 (fictional)"},
      {"joint_venture", false},
      {"nonmanufacturer", false},
      {"mixed_contract", false},
      {"compliance_period", {{"start", "2025-10-01"}, {"end", "2026-08-31"}, {"basis", "base"}}},
      {"period_evidence", "Contract section F.2 (fictional)"},
      {"warning_margin_percentage_points", "5.00"},
      {"entities", std::move(entities)},
      {"government_payments",
       Json::array({receipt("R-2026-03", contract_id, "2026-03-16", "60000.00",
                            "Treasury deposit 2026-03-16 (fictional)"),
                    receipt("R-2026-08", contract_id, "2026-08-14", "40000.00",
                            "Treasury deposit 2026-08-14 (fictional)")})},
      {"coverage",
       {{"payroll", coverage("2026-08-01", "Payroll register reconciled 2026-08")},
        {"subcontractors", coverage("2025-10-01", "Accounts payable ledger reconciled FY26")},
        {"government_payments", coverage("2025-10-01", "Treasury receipts reconciled FY26")}}},
      {"import_profiles",
       {{"payroll",
         {{"columns", payroll_columns},
          {"source_system", "PAY"},
          {"header_row", 1},
          {"sheet", "Payroll"},
          {"delimiter", ","},
          {"date_format", "%Y-%m-%d"}}},
        {"subcontractors",
         {{"columns", payment_columns},
          {"source_system", "AP"},
          {"header_row", 1},
          {"sheet", "Payments"},
          {"delimiter", ","},
          {"date_format", "%Y-%m-%d"}}}}},
  };
}

// Everything one scenario folder needs. The name doubles as the folder name in write_scenario(),
// and the rows are already in heading order when they are stored here.
struct Scenario {
  std::string name;
  Json config;
  std::vector<Row> payroll;
  std::vector<Row> payments;
};

// ---- the compliant scenario and its staffing
// -------------------------------------------------

const std::string COMPLIANT_CONTRACT = "2031JW26Q00082";

// The entity_id is the ID in the configuration and on the staffing lines; the key is the employee
// number in the payroll sheet. Both compliant_entities() and staffing() read this table, so the
// two outputs agree on who is who.
struct Person {
  std::string entity_id, name, key, first, last, category;
};

// The position in this list matters: compliant_shifts() derives the pay rate and work days from
// it, and staffing() the location and line number. Inserting or reordering entries changes those
// values for everyone after the change.
const std::vector<Person> PEOPLE = {
    {"E-101", "Avery Stone", "1001", "Avery", "Stone", "Program Manager"},
    {"E-102", "Blake Rivera", "1002", "Blake", "Rivera", "Senior Analyst"},
    {"E-103", "Casey Morgan", "1003", "Casey", "Morgan", "Data Analyst"},
    {"E-104", "Devon Price", "1004", "Devon", "Price", "Systems Engineer"},
    {"E-105", "Emery Walsh", "1005", "Emery", "Walsh", "Business Analyst"},
    {"E-106", "Finley Hart", "1006", "Finley", "Hart", "Administrative Coordinator"},
};

// Two August days per employee: 8 hours, then 7.5 (the coordinator works 4-hour
// days).
std::vector<Shift> compliant_shifts() {
  std::vector<Shift> shifts;
  int n = 0;
  for (std::size_t i = 0; i < PEOPLE.size(); ++i) {
    const auto &p = PEOPLE[i];
    // The part-timer is recognised by entity ID here but by labor category in worker(), so
    // changing either for E-106 needs a look at both places.
    bool part_time = p.entity_id == "E-106";
    // The rate rises by 5.00 with each position: the first employee costs 40.00 an hour and the
    // sixth 65.00. The second therefore has 8 × 45 = 360.00 on day one and 7.5 × 45 = 337.50 on
    // day two.
    double rate = 40.0 + 5.0 * static_cast<double>(i);
    for (int day = 0; day < 2; ++day) {
      double hours = part_time ? 4.0 : (day == 0 ? 8.0 : 7.5);
      // The counter runs on across employees, so the twelve record IDs end in 101 to 112 without a
      // repeat. The day is 3 + day + i, which gives the first employee the 3rd and 4th and the
      // sixth the 8th and 9th.
      shifts.push_back({"PAY-2026-08-" + std::to_string(101 + n++), p.key,
                        Date{2026, 8, 3 + day + static_cast<int>(i)}, hours, hours * rate});
    }
  }
  return shifts;
}

// Non-SSE payments over the compliance period total 18,420.00; the similarly
// situated vendor's August payment passes nothing on, so it counts 0.00.
std::vector<Payment> compliant_payments() {
  // The counted sum is 8,000.00 + 6,420.00 + 4,000.00 = 18,420.00. The IDs and hours of the two
  // August payments are repeated as literals in staffing(), so a change here has to be made there
  // too.
  return {
      {"AP-2025-1215", "V-100", {2025, 12, 15}, {2025, 12, 10}, 60, 8000.00, 0, 0, "NW-INV-1101"},
      {"AP-2026-0520", "V-100", {2026, 5, 20}, {2026, 5, 12}, 48, 6420.00, 0, 0, "NW-INV-1187"},
      {"AP-2026-0812", "V-100", {2026, 8, 12}, {2026, 8, 5}, 40, 4000.00, 0, 0, "NW-INV-1240"},
      {"AP-2026-0820", "V-200", {2026, 8, 20}, {2026, 8, 18}, 24, 5000.00, 0, 0, "HA-INV-0310"},
  };
}

Json compliant_entities() {
  Json entities = Json::array();
  for (const auto &p : PEOPLE) entities.push_back(employee(p.entity_id, p.name, p.key));
  // The first argument is the entity ID and the last the vendor key of the payments sheet. The two
  // series look alike but differ: key V-200 leads to entity V-202, not to V-201. The staffing
  // lines name their employer by entity ID.
  entities.push_back(non_sse_vendor("V-201", "Northwind Field Services LLC", "V-100"));
  entities.push_back(sse_vendor("V-202", "Harbor Analytics Inc", "V-200"));
  return entities;
}

// The running number n feeds the line ID, the PIV number and the phone number, so it must be
// different for each line of a form. staffing() ensures that by counting up from 1.
Json worker(int n, const std::string &worker_id, const std::string &employer,
            const std::string &first, const std::string &last, const std::string &category,
            const std::string &location, Json allocations) {
  char line[64];
  // Pads the number to 32 hexadecimal digits, so worker 10 gets 31 zeros followed by "a". With the
  // prefix that makes 37 characters, well within the buffer.
  std::snprintf(line, sizeof line, "line-%032x", n);
  char piv[32];
  std::snprintf(piv, sizeof piv, "PIV-FIC-%04d", n);
  std::string email = first + "." + last + "@example.com";
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (auto &c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Labor type and work status both hang on the exact text "Administrative Coordinator". Rewording
  // that category in PEOPLE would turn the worker into a technical full-timer without any error.
  return Json{
      {"line_id", line},
      {"worker_id", worker_id},
      {"employer_id", employer},
      {"labor_category", category},
      {"labor_type", category == "Administrative Coordinator" ? "Non-Technical" : "Technical"},
      {"last_name", last},
      {"first_name", first},
      {"piv_number", piv},
      {"work_status", category == "Administrative Coordinator" ? "Part-Time" : "Full-Time"},
      {"work_location", location},
      {"contract_start", "2025-10-01"},
      {"contract_end", "2026-09-30"},
      {"work_email", email},
      {"work_phone", "(555) 010-" + std::to_string(1000 + n)},
      {"work_address", "100 Example Way, Springfield, VA 22150"},
      {"evidence", "Staffing roster 2026-08 (fictional)"},
      {"allocations", std::move(allocations)}};
}

// Ties some hours of a worker to one record of a source sheet, found by source system and record
// ID. The hours are text, so callers decide how the number is written.
Json allocation(const std::string &kind, const std::string &system, const std::string &record,
                const std::string &hours) {
  return Json{{"kind", kind}, {"source_system", system}, {"record_id", record}, {"hours", hours}};
}

// std::to_string gives six decimals, which are trimmed from the right: 7.5 becomes "7.500000" and
// then "7.5", while 8 becomes "8." and then "8". The decimal point stops the trimming, so 10 stays
// "10" and 0 stays "0".
std::string hours_text(double hours) {
  std::string s = std::to_string(hours);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

// Ten worker lines: the six employees with their payroll days, and two workers
// of each vendor sharing its August payment's hours (24 + 16 and 12 + 12).
Json staffing() {
  Json workers = Json::array();
  // Calls the same function that fills the payroll sheet. It depends on fixed tables only, so the
  // record IDs and hours on the form match the sheet.
  auto shifts = compliant_shifts();
  int n = 1;
  for (std::size_t i = 0; i < PEOPLE.size(); ++i) {
    const auto &p = PEOPLE[i];
    Json allocations = Json::array();
    for (const auto &s : shifts) {
      // Matches on the payroll key, not the entity ID, because shifts carry only the key. Each
      // employee collects two allocations, such as "8" and "7.5".
      if (s.employee_key == p.key) {
        allocations.push_back(allocation("payroll", "PAY", s.record_id, hours_text(s.hours)));
      }
    }
    workers.push_back(worker(n++, p.entity_id, "PRIME", p.first, p.last, p.category,
                             i % 2 == 0 ? "Onsite" : "Offsite", allocations));
  }
  workers.push_back(
      worker(n++, "NW-W-17", "V-201", "Jordan", "Blake", "Field Technician", "Onsite",
             Json::array({allocation("subcontractors", "AP", "AP-2026-0812", "24")})));
  workers.push_back(
      worker(n++, "NW-W-23", "V-201", "Riley", "Chen", "Field Technician", "Onsite",
             Json::array({allocation("subcontractors", "AP", "AP-2026-0812", "16")})));
  workers.push_back(
      worker(n++, "HA-W-04", "V-202", "Morgan", "Ellis", "Data Scientist", "Offsite",
             Json::array({allocation("subcontractors", "AP", "AP-2026-0820", "12")})));
  workers.push_back(
      worker(n++, "HA-W-09", "V-202", "Quinn", "Avila", "Data Scientist", "Offsite",
             Json::array({allocation("subcontractors", "AP", "AP-2026-0820", "12")})));
  // The contract number appears both as contract_id and as the contractor's piid, taken from the
  // same constant so that they cannot drift apart.
  return Json{{"schema_version", "1"},
              {"template_id", "occ-2031JW26Q00082-2026-08-06"},
              {"contract_id", COMPLIANT_CONTRACT},
              {"period", {{"start", "2026-08-01"}, {"end", "2026-08-31"}}},
              {"contractor",
               {{"uei", "FICTNL2026AB"},
                {"company_name", "Fictional Prime Services LLC"},
                {"piid", COMPLIANT_CONTRACT},
                {"evidence", "SAM entity registration 2026-08 (fictional)"}}},
              {"applicability_confirmed", true},
              {"applicability_evidence", "Contract attachment J-4 (fictional)"},
              {"coverage_confirmed", true},
              {"coverage_evidence", "Payroll register and vendor rosters 2026-08 (fictional)"},
              {"workers", workers}};
}

// The same contract constant goes into the configuration and every row, so no row of this scenario
// belongs to another contract.
Scenario compliant() {
  Scenario s{"compliant", contract(COMPLIANT_CONTRACT, compliant_entities()), {}, {}};
  for (const auto &shift : compliant_shifts())
    s.payroll.push_back(payroll_row(COMPLIANT_CONTRACT, shift));
  for (const auto &p : compliant_payments())
    s.payments.push_back(payment_row(COMPLIANT_CONTRACT, p));
  return s;
}

// ---- the other scenarios
// ---------------------------------------------------------------------

// Two employees and one non-SSE vendor whose payments add up to `payments`.
Scenario small(const std::string &name, const std::string &contract_id,
               const std::vector<std::pair<Date, double>> &payments) {
  // The employee and vendor keys given here are repeated in the shifts and payments below; a key
  // without an alias would add a mapping problem like the one messy() sets up on purpose.
  Json entities = Json::array({employee("E-301", "Harper Quinn", "3001"),
                               employee("E-302", "Jules Moreno", "3002"),
                               non_sse_vendor("V-401", "Summit Logistics Group", "V-300")});
  Scenario s{name, contract(contract_id, std::move(entities)), {}, {}};
  // The costs follow from hourly rates of 45 and 40: 8 × 45 = 360, 6.5 × 40 = 260 and 7.25 × 40 =
  // 290.
  std::vector<Shift> shifts = {{"PAY-2026-08-301", "3001", {2026, 8, 4}, 8, 360},
                               {"PAY-2026-08-302", "3001", {2026, 8, 5}, 8, 360},
                               {"PAY-2026-08-303", "3002", {2026, 8, 4}, 6.5, 260},
                               {"PAY-2026-08-304", "3002", {2026, 8, 6}, 7.25, 290}};
  for (const auto &shift : shifts) s.payroll.push_back(payroll_row(contract_id, shift));
  int n = 1;
  for (const auto &[paid, amount] : payments) {
    char id[32];
    // The ID is built from the payment date alone, so the dates passed in must differ; two
    // payments on one day would share a record ID, which is a problem case reserved for messy().
    std::snprintf(id, sizeof id, "AP-%04d-%02d%02d", paid.y, paid.m, paid.d);
    // Work is dated five days before payment, but never earlier than the 1st, which keeps it in
    // the same month. Paid on the 20th gives the 15th; paid on the 3rd would give the 1st.
    Date worked{paid.y, paid.m, paid.d > 5 ? paid.d - 5 : 1};
    // Hours grow with the position, 16, 32 and 48 for three payments. Nothing is passed on to a
    // lower tier, so the whole amount counts.
    s.payments.push_back(
        payment_row(contract_id, Payment{id, "V-300", paid, worked, 16.0 * n, amount, 0, 0,
                                         "SL-INV-" + std::to_string(500 + n)}));
    ++n;
  }
  return s;
}

// Messy exports: an unmapped employee key, a formula in the hours column, a
// blank labor cost, a record ID that carries two different amounts, a payment
// to an unverified vendor and a row of another contract. Every row still gets
// its disposition; the percentage stays unavailable.
Scenario messy() {
  const std::string id = "2031JW26Q00085";
  Json entities = Json::array({employee("E-501", "Kai Whitman", "5001"),
                               employee("E-502", "Rowan Ibarra", "5002"),
                               non_sse_vendor("V-601", "Lakeside Facilities Co", "V-500")});
  // Written out by hand because both vendor helpers produce a verified status. This one holds the
  // status alone, without validity dates or evidence.
  Json unverified = {
      {"id", "V-602"},
      {"name", "Crestline Staffing LLC"},
      {"kind", "subcontractor"},
      {"reporting_classification", "Subcontractor"},
      {"active_from", "2025-01-01"},
      {"active_to", nullptr},
      {"aliases", Json::array({Json{{"source_system", "AP"}, {"external_key", "V-510"}}})},
      {"sse_verification", Json{{"status", "UNVERIFIED"}}}};
  entities.push_back(unverified);
  Scenario s{"messy", contract(id, std::move(entities)), {}, {}};
  // payroll_row() can only place numbers in the hours and cost columns, so the formula row and the
  // blank row are spelled out and must follow PAYROLL_HEADINGS themselves. Each faulty row has a
  // single problem: the last one, for example, uses the mapped key 5002 and differs only in its
  // contract.
  s.payroll = {
      payroll_row(id, {"PAY-2026-08-501", "5001", {2026, 8, 3}, 8, 400}),
      payroll_row(id, {"PAY-2026-08-502", "5002", {2026, 8, 3}, 8, 380}),
      payroll_row(id, {"PAY-2026-08-503", "9999", {2026, 8, 4}, 8, 380}),
      {std::string("PAY-2026-08-504"), std::string("5001"), id, Date{2026, 8, 4}, Formula{"=4*2"},
       400.0, std::string("Program delivery")},
      {std::string("PAY-2026-08-505"), std::string("5002"), id, Date{2026, 8, 5}, 7.5, Blank{},
       std::string("Program delivery")},
      payroll_row("2031JW26Q00099", {"PAY-2026-08-506", "5002", {2026, 8, 6}, 8, 380}),
  };
  // The repeated ID AP-2026-0812 carries 3,000 once and 3,300 once, so the two rows conflict
  // instead of being exact copies. Key V-510 does have an alias; what that payment lacks is a
  // verified vendor.
  s.payments = {
      payment_row(
          id, {"AP-2026-0611", "V-500", {2026, 6, 11}, {2026, 6, 2}, 30, 9000, 0, 0, "LF-INV-71"}),
      payment_row(
          id, {"AP-2026-0812", "V-500", {2026, 8, 12}, {2026, 8, 7}, 20, 3000, 0, 0, "LF-INV-88"}),
      payment_row(
          id, {"AP-2026-0812", "V-500", {2026, 8, 12}, {2026, 8, 7}, 20, 3300, 0, 0, "LF-INV-88B"}),
      payment_row(
          id, {"AP-2026-0818", "V-510", {2026, 8, 18}, {2026, 8, 14}, 32, 4100, 0, 0, "CS-INV-12"}),
  };
  return s;
}

// The sheet names "Payroll" and "Payments" must equal those in the import profiles of contract(),
// and each heading list must go with its own rows.
void write_scenario(const fs::path &root, const Scenario &s, const fs::path &scratch) {
  fs::path folder = root / s.name;
  write_file(folder / "contract.json", corvalen::canonical(s.config));
  write_file(folder / "payroll.xlsx", workbook("Payroll", PAYROLL_HEADINGS, s.payroll, scratch));
  write_file(folder / "subcontractors.xlsx",
             workbook("Payments", PAYMENT_HEADINGS, s.payments, scratch));
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when an exception stopped the work and 0 on success, so
// a calling script can tell misuse from failure.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: make_acceptance_fixtures OUTPUT_FOLDER\n";
    return 2;
  }
  try {
    fs::path root = argv[1];
    fs::create_directories(root);
    // Lives inside the output folder and holds the temporary workbook as well as the library's own
    // temporary files.
    fs::path scratch = root / ".scratch";
    fs::create_directories(scratch);
    write_scenario(root, compliant(), scratch);
    // The payments add up to 20,000.00 + 15,000.00 + 10,000.00 = 45,000.00 against receipts of
    // 100,000.00.
    write_scenario(
        root,
        small("approaching", "2031JW26Q00083",
              {{{2025, 11, 20}, 20000.00}, {{2026, 4, 15}, 15000.00}, {{2026, 8, 19}, 10000.00}}),
        scratch);
    // Here the sum is 20,000.00 + 25,000.00 + 5,000.01 = 50,000.01. The odd cent is the point of
    // the scenario, so keep it when changing the amounts.
    write_scenario(
        root,
        small("noncompliant", "2031JW26Q00084",
              {{{2025, 11, 20}, 20000.00}, {{2026, 4, 15}, 25000.00}, {{2026, 8, 19}, 5000.01}}),
        scratch);
    write_scenario(root, messy(), scratch);
    // The staffing facts go to a folder of their own rather than into the compliant scenario's
    // folder, though they use that scenario's contract number and records.
    write_file(root / "treasury" / "staffing.json", corvalen::canonical(staffing()));
    fs::remove_all(scratch);
  } catch (const std::exception &e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
