// Writes the practice folder from the tables below. Every name, number and address is invented;
// the figures are chosen so that the first-report checklist's promises hold: receipts of
// $100,000.00, $18,420.00 counted toward the limit, 18.420000 %, and staffing that reconciles
// every August hour.
#include "tools/practice_samples.h"

#include <xlsxwriter.h>

#include <fstream>
#include <stdexcept>

namespace corvalen::practice {
namespace {

// PAYMENTS copies this constant while the program starts up, and constants within one source file
// are initialised from top to bottom, so it has to stay above that table.
const std::string CONTRACT_ID = "PRACTICE-26-C-0815";
// Marks rows that are in the exports but do not belong to the practice contract: one payroll line
// and one payment.
const std::string OTHER_CONTRACT_ID = "PRACTICE-24-C-0077";
// This name must be the same in the employee aliases, the payroll import profile and the staffing
// allocations, since it says which system a key or record ID comes from. AP_SYSTEM does the same
// for vendors.
const std::string PAYROLL_SYSTEM = "HARBOR-PAYROLL";
const std::string AP_SYSTEM = "HARBOR-AP";
// Dates are kept as year-month-day text with leading zeros. In that form a plain string comparison
// is also a comparison in time, which pay_lines() and staffing() rely on.
const std::string PERIOD_START = "2025-09-01";
// Closes the compliance period, the source coverage and the staffing period alike, because the
// reporting month is the last month of the period.
const std::string PERIOD_END = "2026-08-31";
// Start of payroll coverage and of the staffing period, and the cut-off below which staffing()
// leaves payroll lines out.
const std::string MONTH_START = "2026-08-01";

// One row feeds three outputs: the payroll sheet, the entity list in contract() and the worker
// lines in staffing(). The number is the join key among them.
struct Employee {
  std::string number;  // the payroll system's employee number
  std::string first, last, title, labor_type, work_status, location, active_from, phone;
  // Cents per hour as a whole number, so hours × rate stays exact until the sheet is written: 40 ×
  // 6850 = 274000, or 2,740.00.
  long long rate_cents;
};

// The last employee starts in the middle of the reporting month and the one before works
// part-time, so the tables exercise a late start and shorter weeks as well as the regular case.
const std::vector<Employee> EMPLOYEES = {
    {"1001", "Morgan", "Ellis", "Program Manager", "Non-Technical", "Full-Time", "Onsite",
     "2024-03-04", "(703) 555-0141", 6850},
    {"1002", "Priya", "Raman", "Senior Data Analyst", "Technical", "Full-Time", "Onsite",
     "2024-06-17", "(703) 555-0142", 5725},
    {"1003", "Daniel", "Okafor", "Systems Engineer", "Technical", "Full-Time", "Offsite",
     "2025-01-06", "(703) 555-0143", 6100},
    {"1004", "Lucia", "Fernandez", "Business Analyst", "Technical", "Full-Time", "Onsite",
     "2025-02-10", "(703) 555-0144", 4975},
    {"1005", "Grace", "Whitfield", "Administrative Specialist", "Non-Technical", "Part-Time",
     "Onsite", "2023-11-13", "(703) 555-0145", 3140},
    {"1006", "Tomas", "Novak", "Data Engineer", "Technical", "Full-Time", "Offsite", "2026-08-10",
     "(703) 555-0146", 5480},
};

// One payroll line: a week (or a day) of one employee's time on one contract.
struct PayLine {
  std::string employee, work_date, contract;
  long long hours;
};

// Built afresh on each call from fixed tables. write_payroll() and staffing() both call it, so the
// sheet and the form describe the same lines; a change of hours here reaches both.
std::vector<PayLine> pay_lines() {
  std::vector<PayLine> lines;
  // Last week of July: in the export, outside the reporting month.
  lines.push_back({"1001", "2026-07-31", CONTRACT_ID, 40});
  // These are week-ending dates, and each line stands for the whole week. The remaining day of the
  // month gets a line of its own below.
  const std::vector<std::string> weeks = {"2026-08-07", "2026-08-14", "2026-08-21", "2026-08-28"};
  for (const Employee& e : EMPLOYEES) {
    for (const std::string& week : weeks) {
      // Skips weeks that ended before the employee started. Whoever starts on the 10th has no line
      // for the week ending on the 7th and gets a first full line on the 14th.
      if (week < e.active_from) continue;
      long long hours = e.work_status == "Part-Time" ? 20 : 40;
      // One shorter week, so that not all full-time lines look alike. This employee ends up with
      // 40 + 40 + 36 + 40 + 8 = 164 hours in August.
      if (e.number == "1002" && week == "2026-08-21") hours = 36;
      // The missing 8 hours of this week are the ones charged to the other contract at the end of
      // the function, so 32 + 8 gives the usual 40. Change both together.
      if (e.number == "1001" && week == "2026-08-14") hours = 32;
      lines.push_back({e.number, week, CONTRACT_ID, hours});
    }
    // The last day of August falls after the final week ending, so it is added as a single day: 4
    // hours part-time, 8 full-time.
    lines.push_back({e.number, "2026-08-31", CONTRACT_ID, e.work_status == "Part-Time" ? 4 : 8});
  }
  // Time the program manager charged to another contract: in the export, not part of this one.
  lines.push_back({"1001", "2026-08-14", OTHER_CONTRACT_ID, 8});
  return lines;
}

// Drops the hyphens, so a ten-character date becomes eight digits for use inside a record ID.
std::string compact(const std::string& iso_date) {
  std::string out;
  for (char c : iso_date) {
    if (c != '-') out += c;
  }
  return out;
}

// Date and employee number identify a line on this contract. The "-X" suffix is needed because
// employee 1001 has two lines on the same date, one for each contract, and they would otherwise
// share an ID. A second line for the same date, employee and contract would still collide.
std::string pay_line_id(const PayLine& line) {
  return "PL-" + compact(line.work_date) + "-" + line.employee +
         (line.contract == CONTRACT_ID ? "" : "-X");
}

// Returns a reference into EMPLOYEES, which lives as long as the program, so callers may keep it.
// An unknown number means that the tables in the source disagree, hence a logic_error.
const Employee& employee(const std::string& number) {
  for (const Employee& e : EMPLOYEES) {
    if (e.number == number) return e;
  }
  throw std::logic_error("unknown practice employee " + number);
}

// The id names the entity in the configuration, and the number is the vendor key in the payments
// sheet. contract() joins the two through an alias, and the status selects which verification
// facts are written.
struct Vendor {
  std::string id, number, name, status;
};

// Only vendors of the practice contract are listed. V-2099 in the payments table has no entry
// here, and its single payment belongs to the other contract.
const std::vector<Vendor> VENDORS = {
    {"V-NORTHWIND", "V-2001", "Northwind Field Services Inc.", "VERIFIED_NON_SSE"},
    {"V-CEDAR", "V-2002", "Cedar Ridge Consulting LLC", "VERIFIED_SSE"},
};

// One subcontractor payment of the accounts-payable register.
struct Payment {
  // The vendor number must match one in VENDORS for any payment on the practice contract. The name
  // is repeated only to fill the sheet's name column; the import mapping does not use it.
  std::string id, vendor_number, vendor_name, contract, paid, work_through;
  // Money is held in whole cents and divided by 100 when written, so 442000 becomes 4,420.00. The
  // further_cents are the part of the amount passed on to a lower tier.
  long long hours, amount_cents, further_cents;
};

// Counted: Northwind (not similarly situated) 6,200 + 5,800 + 4,420; Cedar Ridge (similarly
// situated) only what it passed on to a lower tier, 2,000. Total 18,420.00.
const std::vector<Payment> PAYMENTS = {
    {"AP-5101", "V-2001", "Northwind Field Services Inc.", CONTRACT_ID, "2025-12-12", "2025-11-30",
     56, 620000, 0},
    {"AP-5188", "V-2001", "Northwind Field Services Inc.", CONTRACT_ID, "2026-04-10", "2026-03-31",
     52, 580000, 0},
    {"AP-5230", "V-2002", "Cedar Ridge Consulting LLC", CONTRACT_ID, "2026-05-15", "2026-04-30", 48,
     720000, 0},
    {"AP-5297", "V-2099", "Bayside Print & Mail Co.", OTHER_CONTRACT_ID, "2026-07-17", "2026-07-10",
     0, 41250, 0},
    {"AP-5342", "V-2001", "Northwind Field Services Inc.", CONTRACT_ID, "2026-08-21", "2026-08-14",
     40, 442000, 0},
    {"AP-5350", "V-2002", "Cedar Ridge Consulting LLC", CONTRACT_ID, "2026-08-28", "2026-08-21", 60,
     900000, 200000},
};

// Subcontractor workers on the OCC form, with their share of each August payment's hours.
struct SubWorker {
  // Here vendor is the entity ID from VENDORS, such as "V-CEDAR", not the vendor number, because
  // it becomes the employer_id on the worker line.
  std::string vendor, worker_id, first, last, title, labor_type, location, phone, address;
  // The ID of the August payment that paid for this worker; it must exist in PAYMENTS and belong
  // to the same vendor.
  std::string payment;
  long long hours;
};

// For each payment the workers' hours add up to the hours billed: 24 + 16 = 40 for AP-5342 and 36
// + 24 = 60 for AP-5350. Changing one worker's share means adjusting the other's or the payment
// itself.
const std::vector<SubWorker> SUB_WORKERS = {
    {"V-NORTHWIND", "NW-0417", "Jordan", "Blake", "Field Technician", "Technical", "Onsite",
     "(571) 555-0181", "48 Quarry Road, Manassas, VA 20110", "AP-5342", 24},
    {"V-NORTHWIND", "NW-0522", "Samira", "Haddad", "Field Technician", "Technical", "Onsite",
     "(571) 555-0182", "48 Quarry Road, Manassas, VA 20110", "AP-5342", 16},
    {"V-CEDAR", "CR-031", "Elena", "Petrova", "Records Management Consultant", "Non-Technical",
     "Offsite", "(410) 555-0191", "7 Cedar Ridge Court, Annapolis, MD 21401", "AP-5350", 36},
    {"V-CEDAR", "CR-044", "Marcus", "Reid", "Data Migration Specialist", "Technical", "Offsite",
     "(410) 555-0192", "7 Cedar Ridge Court, Annapolis, MD 21401", "AP-5350", 24},
};

const std::string PRIME_ADDRESS = "1200 Harbor Point Drive, Suite 300, Alexandria, VA 22314";

// Takes only a start, since all three sources are covered up to PERIOD_END.
Json coverage(const std::string& start, const std::string& evidence) {
  return Json{{"start", start}, {"end", PERIOD_END}, {"complete", true}, {"evidence", evidence}};
}

// The key is meaningful only together with its system, so the two are always written as a pair.
Json alias(const std::string& system, const std::string& key) {
  return Json{{"source_system", system}, {"external_key", key}};
}

// The amount is passed as text and keeps its two decimals in the JSON without going through
// floating point. Each receipt belongs to the practice contract, so the contract is not a
// parameter.
Json receipt(const std::string& id, const std::string& date, const std::string& amount,
             const std::string& evidence) {
  return Json{{"id", id},         {"contract_id", CONTRACT_ID}, {"date", date},
              {"amount", amount}, {"materials", "0.00"},        {"evidence", evidence}};
}

// Derives the ID from the worker ID instead of the position in the list, so adding or reordering
// workers leaves the other lines' IDs alone. Worker IDs must therefore be unique across employees
// and subcontractor workers.
std::string line_id(const std::string& worker) {
  return "line-" + digest("practice staffing line " + worker).substr(0, 32);
}

// Builds the same set of fields for employees and subcontractor workers. Almost all parameters are
// strings, so arguments in the wrong order still compile; check calls against this list.
Json worker_line(const std::string& worker_id, const std::string& employer,
                 const std::string& first, const std::string& last, const std::string& title,
                 const std::string& labor_type, const std::string& status,
                 const std::string& location, const std::string& start, const std::string& email,
                 const std::string& phone, const std::string& address, const std::string& evidence,
                 Json allocations) {
  Json w = Json::object();
  w["line_id"] = line_id(worker_id);
  w["worker_id"] = worker_id;
  w["employer_id"] = employer;
  w["labor_category"] = title;
  w["labor_type"] = labor_type;
  w["last_name"] = last;
  w["first_name"] = first;
  w["piv_number"] = "PIV-PRACTICE-" + worker_id;
  w["work_status"] = status;
  w["work_location"] = location;
  w["contract_start"] = start;
  w["contract_end"] = PERIOD_END;
  w["work_email"] = email;
  w["work_phone"] = phone;
  w["work_address"] = address;
  w["evidence"] = evidence;
  w["allocations"] = std::move(allocations);
  return w;
}

// Hours are whole numbers in these tables, so std::to_string gives plain text such as "36" with
// nothing to trim.
Json allocation(const std::string& kind, const std::string& system, const std::string& record,
                long long hours) {
  return Json{{"kind", kind},
              {"source_system", system},
              {"record_id", record},
              {"hours", std::to_string(hours)}};
}

// Changes only the letters A to Z and leaves other bytes alone, so the result does not depend on
// the locale. It works on its own copy of the text.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Does not create folders; write_samples() makes the target folder before the first call.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes buffered data, so a disk that fills up at the last moment is
  // reported as well.
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path.string());
}

// Needs exactly the four-two-two digit form, because the parts are cut out by position. std::stoi
// reads in base 10, so "08" gives 8. The time fields stay zero.
lxw_datetime date_cell(const std::string& iso) {
  lxw_datetime d{};
  d.year = std::stoi(iso.substr(0, 4));
  d.month = std::stoi(iso.substr(5, 2));
  d.day = std::stoi(iso.substr(8, 2));
  return d;
}

// A workbook whose bytes do not depend on when it was written.
struct Workbook {
  // Opens the book and fixes its properties. If the library returns null, the exception leaves the
  // constructor before there is anything to close.
  explicit Workbook(const std::filesystem::path& path) {
    lxw_workbook_options options{};
    book = workbook_new_opt(path.string().c_str(), &options);
    if (book == nullptr) throw std::runtime_error("Cannot create " + path.string());
    lxw_doc_properties properties{};
    // The library declares these members as non-const char pointers but only copies the text,
    // which is why the casts on string literals are acceptable.
    properties.title = const_cast<char*>("Corvalen practice file (fictional data)");
    properties.author = const_cast<char*>("Harborline Analytics LLC (fictional)");
    // With no creation time set, the library would use the current clock, and the bytes would
    // change from run to run.
    properties.created = 1788307200;  // 2026-09-02 00:00:00 UTC
    workbook_set_properties(book, &properties);
  }
  // Call this at the end of a successful write, since only here does a failure to save turn into
  // an exception. The path is needed just for the message.
  void close(const std::filesystem::path& path) {
    const lxw_error error = workbook_close(book);
    // workbook_close frees the book even when it reports an error, so the pointer is cleared
    // before the check. Otherwise the throw below would lead the destructor to close it a second
    // time.
    book = nullptr;
    if (error != LXW_NO_ERROR)
      throw std::runtime_error("Cannot write " + path.string() + ": " + lxw_strerror(error));
  }
  // Covers the case where check() threw while the sheet was being filled: the book is still open,
  // and closing it is also how its memory is released. The result is dropped because a destructor
  // must not throw.
  ~Workbook() {
    if (book != nullptr) workbook_close(book);
  }
  lxw_workbook* book = nullptr;
};

// Turns the library's return codes into exceptions, so a rejected cell stops the whole run instead
// of leaving a gap in the sheet.
void check(lxw_error error) {
  if (error != LXW_NO_ERROR)
    throw std::runtime_error(std::string("Cannot build workbook: ") + lxw_strerror(error));
}

// Lays the sheet out like a real export, with two lines of text above the headings. The layout is
// described a second time in the payroll import profile of contract(), which must be changed along
// with it.
void write_payroll(const std::filesystem::path& path) {
  Workbook wb(path);
  // The import profile looks for this sheet name, so the two texts must be equal.
  lxw_worksheet* sheet = workbook_add_worksheet(wb.book, "Labor Detail");
  lxw_format* title = workbook_add_format(wb.book);
  format_set_bold(title);
  format_set_font_size(title, 13);
  lxw_format* heading = workbook_add_format(wb.book);
  format_set_bold(heading);
  format_set_bottom(heading, LXW_BORDER_THIN);
  lxw_format* date = workbook_add_format(wb.book);
  // Month first, unlike the payments sheet. The payroll profile states the matching "%m/%d/%Y".
  format_set_num_format(date, "mm/dd/yyyy");
  lxw_format* money = workbook_add_format(wb.book);
  format_set_num_format(money, "#,##0.00");

  check(worksheet_write_string(
      sheet, 0, 0, "Harborline Analytics LLC - Labor distribution by charge contract", title));
  check(worksheet_write_string(sheet, 1, 0,
                               "Work weeks ending 07/31/2026 through 08/31/2026. Exported "
                               "09/02/2026. Fictional practice data.",
                               nullptr));
  // The mapping in contract() uses the exact texts of six of these headings. "Employee Name" and
  // "Pay Code" are extra columns that it leaves out.
  const std::vector<std::string> headings = {"Pay Line ID",     "Employee No.", "Employee Name",
                                             "Charge Contract", "Work Date",    "Pay Code",
                                             "Hours",           "Gross Labor $"};
  // Row index 2 is the third row of the sheet, which the import profile gives as header_row 3
  // because it counts from 1.
  for (std::size_t c = 0; c < headings.size(); ++c) {
    check(
        worksheet_write_string(sheet, 2, static_cast<lxw_col_t>(c), headings[c].c_str(), heading));
  }
  lxw_row_t row = 3;
  for (const PayLine& line : pay_lines()) {
    // Looks the person up by number, since a pay line carries neither name nor rate.
    const Employee& e = employee(line.employee);
    lxw_datetime work_date = date_cell(line.work_date);
    // The same function names the record in the staffing allocations, which is what lets a worker
    // line point to this row.
    check(worksheet_write_string(sheet, row, 0, pay_line_id(line).c_str(), nullptr));
    // Written as text, not as a number, so that the cell holds the same string as the alias in
    // contract().
    check(worksheet_write_string(sheet, row, 1, e.number.c_str(), nullptr));
    check(worksheet_write_string(sheet, row, 2, (e.last + ", " + e.first).c_str(), nullptr));
    check(worksheet_write_string(sheet, row, 3, line.contract.c_str(), nullptr));
    check(worksheet_write_datetime(sheet, row, 4, &work_date, date));
    check(worksheet_write_string(sheet, row, 5, "REG", nullptr));
    check(worksheet_write_number(sheet, row, 6, static_cast<double>(line.hours), nullptr));
    // Multiplies in whole cents first and divides once at the end: 36 hours at 5725 gives 206100
    // cents, written as 2061.00.
    check(worksheet_write_number(sheet, row, 7,
                                 static_cast<double>(line.hours * e.rate_cents) / 100.0, money));
    ++row;
  }
  // The widths affect only how the sheet looks. The second and third arguments are the first and
  // last column of a range, both included.
  worksheet_set_column(sheet, 0, 0, 20, nullptr);
  worksheet_set_column(sheet, 1, 1, 13, nullptr);
  worksheet_set_column(sheet, 2, 3, 22, nullptr);
  worksheet_set_column(sheet, 4, 7, 13, nullptr);
  // An explicit close, because the destructor would discard a write error.
  wb.close(path);
}

// The plain counterpart to write_payroll(): the headings are in the first row and dates have the
// year first. The payments profile in contract() describes this layout.
void write_subcontractors(const std::filesystem::path& path) {
  Workbook wb(path);
  lxw_worksheet* sheet = workbook_add_worksheet(wb.book, "AP Payments");
  lxw_format* heading = workbook_add_format(wb.book);
  format_set_bold(heading);
  format_set_bottom(heading, LXW_BORDER_THIN);
  lxw_format* date = workbook_add_format(wb.book);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* money = workbook_add_format(wb.book);
  format_set_num_format(money, "#,##0.00");

  // Nine of these ten texts are repeated in sub_columns in contract(); "Vendor Name" is the one
  // not mapped. The order must follow the column numbers used in the loop below.
  const std::vector<std::string> headings = {"Payment No.",        "Vendor No.",
                                             "Vendor Name",        "Contract No.",
                                             "Payment Date",       "Service Period End",
                                             "Hours Billed",       "Amount Paid",
                                             "Materials Included", "Lower-Tier Subcontracted"};
  for (std::size_t c = 0; c < headings.size(); ++c) {
    check(
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c].c_str(), heading));
  }
  lxw_row_t row = 1;
  for (const Payment& p : PAYMENTS) {
    // Kept in named variables because the library takes the address of an lxw_datetime.
    lxw_datetime paid = date_cell(p.paid);
    lxw_datetime through = date_cell(p.work_through);
    check(worksheet_write_string(sheet, row, 0, p.id.c_str(), nullptr));
    check(worksheet_write_string(sheet, row, 1, p.vendor_number.c_str(), nullptr));
    check(worksheet_write_string(sheet, row, 2, p.vendor_name.c_str(), nullptr));
    check(worksheet_write_string(sheet, row, 3, p.contract.c_str(), nullptr));
    check(worksheet_write_datetime(sheet, row, 4, &paid, date));
    check(worksheet_write_datetime(sheet, row, 5, &through, date));
    check(worksheet_write_number(sheet, row, 6, static_cast<double>(p.hours), nullptr));
    check(
        worksheet_write_number(sheet, row, 7, static_cast<double>(p.amount_cents) / 100.0, money));
    // No payment in the table includes materials, so the column is a constant zero and Payment has
    // no field for it.
    check(worksheet_write_number(sheet, row, 8, 0, money));
    // Only AP-5350 has a value here, 200000 cents or 2,000.00, which is the part of the similarly
    // situated vendor's payments that counts toward the limit.
    check(
        worksheet_write_number(sheet, row, 9, static_cast<double>(p.further_cents) / 100.0, money));
    ++row;
  }
  worksheet_set_column(sheet, 0, 1, 13, nullptr);
  worksheet_set_column(sheet, 2, 2, 30, nullptr);
  worksheet_set_column(sheet, 3, 3, 20, nullptr);
  worksheet_set_column(sheet, 4, 9, 17, nullptr);
  wb.close(path);
}

}  // namespace

// Combines the fixed contract facts with entities generated from the tables, then describes how
// the two workbooks are to be read. It must agree with write_payroll() and write_subcontractors()
// on sheet names, headings, header rows and date formats.
Json contract() {
  Json c = Json::object();
  c["schema_version"] = "1";
  c["clause_version"] = "OCT2022";
  c["currency"] = "USD";
  c["calculation_basis"] = "payments";
  c["contract_id"] = CONTRACT_ID;
  c["reporting_month"] = "2026-08";
  c["category"] = "services";
  c["contract_naics"] = "541611";
  c["prime_program_status"] = "small_business";
  c["applicability_confirmed"] = true;
  c["applicability_evidence"] = "Contract clause I.52 incorporates FAR 52.219-14 (practice copy)";
  c["prime_small_business_verified"] = true;
  c["prime_status_evidence"] = "SAM entity record printed 2025-08-20 (practice copy)";
  c["joint_venture"] = false;
  c["nonmanufacturer"] = false;
  c["mixed_contract"] = false;
  c["compliance_period"] = Json{{"start", PERIOD_START}, {"end", PERIOD_END}, {"basis", "base"}};
  c["period_evidence"] = "Contract section F.2, base period of performance";
  // Held as text, like the money amounts. The practice figure of 18.42 percent is far below the
  // warning band, so the sample does not touch this margin.
  c["warning_margin_percentage_points"] = "5.00";

  Json entities = Json::array();
  for (const Employee& e : EMPLOYEES) {
    // The "E-" prefix is added in the same way in staffing(), so worker lines and entities share
    // IDs such as "E-1001". The alias keeps the bare number that the payroll sheet shows.
    entities.push_back(Json{{"id", "E-" + e.number},
                            {"name", e.first + " " + e.last},
                            {"kind", "employee"},
                            {"reporting_classification", e.title},
                            {"active_from", e.active_from},
                            {"active_to", nullptr},
                            {"aliases", Json::array({alias(PAYROLL_SYSTEM, e.number)})}});
  }
  for (const Vendor& v : VENDORS) {
    // These fields apply to both kinds of vendor. The validity window starts with the compliance
    // period and runs past its end, so it covers every payment in the table.
    Json verification =
        Json{{"status", v.status},
             {"valid_from", PERIOD_START},
             {"valid_to", "2026-12-31"},
             {"evidence", v.status == "VERIFIED_SSE"
                              ? "SSE certification letter CR-2025-09 and SAM record"
                              : "Vendor size questionnaire NW-2025-09 (other than small)"},
             {"verified_by", "Morgan Ellis, Program Manager"}};
    std::string classification = "Subcontractor, not similarly situated";
    // The extra facts support the similarly situated status. The NAICS code here is the same as
    // contract_naics above, so the two should change together.
    if (v.status == "VERIFIED_SSE") {
      verification["assigned_naics"] = "541611";
      verification["program_status"] = "small_business";
      verification["first_tier"] = true;
      verification["small_under_assigned_naics"] = true;
      verification["size_evidence"] = "SAM size representation for NAICS 541611, 2025-09-05";
      classification = "Subcontractor, similarly situated";
    } else {
      // The same keys are written with empty or null values, so both vendors have the same fields
      // in the JSON. Null for the two yes-or-no facts keeps "not stated" apart from false.
      verification["assigned_naics"] = "";
      verification["program_status"] = "";
      verification["first_tier"] = nullptr;
      verification["small_under_assigned_naics"] = nullptr;
      verification["size_evidence"] = "";
    }
    entities.push_back(Json{{"id", v.id},
                            {"name", v.name},
                            {"kind", "subcontractor"},
                            {"reporting_classification", classification},
                            {"active_from", PERIOD_START},
                            {"active_to", nullptr},
                            {"aliases", Json::array({alias(AP_SYSTEM, v.number)})},
                            {"sse_verification", verification}});
  }
  c["entities"] = std::move(entities);

  // The receipts add up to 30,000.00 + 35,000.00 + 35,000.00 = 100,000.00, the base against which
  // the 18,420.00 is measured. All three dates lie within the compliance period.
  c["government_payments"] = Json::array({
      receipt("RCPT-2025-11-A", "2025-11-14", "30000.00",
              "Treasury deposit 2025-11-14, invoice HA-0007"),
      receipt("RCPT-2026-03-A", "2026-03-13", "35000.00",
              "Treasury deposit 2026-03-13, invoice HA-0019"),
      receipt("RCPT-2026-08-A", "2026-08-14", "35000.00",
              "Treasury deposit 2026-08-14, invoice HA-0031"),
  });
  // Payroll is covered for the reporting month only, which is why the July line in the export
  // falls outside it. Payments and receipts are covered for the whole compliance period.
  c["coverage"] = Json{
      {"payroll", coverage(MONTH_START, "Payroll register PR-2026-08 tied to general ledger 5100")},
      {"subcontractors", coverage(PERIOD_START, "AP vendor ledger reconciled through 2026-08-31")},
      {"government_payments",
       coverage(PERIOD_START, "Treasury deposit log reconciled through 2026-08-31")},
  };

  Json payroll_columns = Json{{"contract_id", "Charge Contract"}, {"date", "Work Date"},
                              {"entity_key", "Employee No."},     {"hours", "Hours"},
                              {"labor_cost", "Gross Labor $"},    {"record_id", "Pay Line ID"}};
  // "date" takes the payment date and "work_date" the end of the service period. A payment can
  // follow the work by weeks, so exchanging the two could move it into another month.
  Json sub_columns = Json{{"amount_paid", "Amount Paid"},
                          {"contract_id", "Contract No."},
                          {"date", "Payment Date"},
                          {"entity_key", "Vendor No."},
                          {"further_subcontracted", "Lower-Tier Subcontracted"},
                          {"hours", "Hours Billed"},
                          {"materials", "Materials Included"},
                          {"record_id", "Payment No."},
                          {"work_date", "Service Period End"}};
  c["import_profiles"] = Json{
      {"payroll",
       {{"columns", payroll_columns},
        {"source_system", PAYROLL_SYSTEM},
        {"header_row", 3},
        {"sheet", "Labor Detail"},
        {"delimiter", ","},
        {"date_format", "%m/%d/%Y"}}},
      {"subcontractors",
       {{"columns", sub_columns},
        {"source_system", AP_SYSTEM},
        {"header_row", 1},
        {"sheet", "AP Payments"},
        {"delimiter", ","},
        {"date_format", "%Y-%m-%d"}}},
  };
  return c;
}

// Uses the same tables and helper functions as the workbooks, so every allocation points to a
// record ID that is really in one of the sheets.
Json staffing() {
  Json s = Json::object();
  s["schema_version"] = "1";
  s["template_id"] = "occ-2031JW26Q00082-2026-08-06";
  s["contract_id"] = CONTRACT_ID;
  s["period"] = Json{{"start", MONTH_START}, {"end", PERIOD_END}};
  s["contractor"] = Json{{"uei", "HARBR26PRACT"},
                         {"company_name", "Harborline Analytics LLC"},
                         {"piid", CONTRACT_ID},
                         {"evidence", "SAM entity record printed 2025-08-20 (practice copy)"}};
  s["applicability_confirmed"] = true;
  s["applicability_evidence"] =
      "Contract clause H.14 requires the OCC monthly workforce report (practice copy)";
  s["coverage_confirmed"] = true;
  s["coverage_evidence"] = "HR roster 2026-08 and subcontractor staffing letters of 2026-09-01";

  Json workers = Json::array();
  // Fetched once before the loop because each call builds the whole list again.
  const std::vector<PayLine> lines = pay_lines();
  for (const Employee& e : EMPLOYEES) {
    Json allocations = Json::array();
    for (const PayLine& line : lines) {
      // Leaves out other employees' lines, time charged to the other contract and the July week.
      // Employee 1001 keeps 40 + 32 + 40 + 40 + 8 = 160 hours; the 40 from July and the 8 from the
      // other contract are dropped.
      if (line.employee != e.number || line.contract != CONTRACT_ID || line.work_date < MONTH_START)
        continue;
      allocations.push_back(allocation("payroll", PAYROLL_SYSTEM, pay_line_id(line), line.hours));
    }
    // Takes the later of the two dates: people hired before the period show its first day, and the
    // one hired in August keeps the actual start.
    const std::string start = e.active_from < PERIOD_START ? PERIOD_START : e.active_from;
    workers.push_back(worker_line(
        "E-" + e.number, "PRIME", e.first, e.last, e.title, e.labor_type, e.work_status, e.location,
        start, lower(e.first + "." + e.last) + "@harborline.example", e.phone, PRIME_ADDRESS,
        "HR roster 2026-08, employee " + e.number, std::move(allocations)));
  }
  for (const SubWorker& w : SUB_WORKERS) {
    // The payment's record ID and the worker's share of its hours form the single allocation. The
    // mail domain depends on the entity ID, and any vendor other than "V-CEDAR" gets the second
    // one, so a third vendor needs its own case here.
    workers.push_back(worker_line(
        w.worker_id, w.vendor, w.first, w.last, w.title, w.labor_type, "Full-Time", w.location,
        PERIOD_START,
        lower(w.first + "." + w.last) +
            (w.vendor == "V-CEDAR" ? "@cedarridge.example" : "@northwind.example"),
        w.phone, w.address, "Subcontractor staffing letter of 2026-09-01, worker " + w.worker_id,
        Json::array({allocation("subcontractors", AP_SYSTEM, w.payment, w.hours)})));
  }
  s["workers"] = std::move(workers);
  return s;
}

// The folder must be created first because the writers below expect it to exist. Files with the
// same names are replaced. An exception from any step goes to the caller, and files already
// written stay in place.
void write_samples(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / CONTRACT_FILE, canonical(contract()));
  write_payroll(folder / PAYROLL_FILE);
  write_subcontractors(folder / SUBCONTRACTORS_FILE);
  write_file(folder / STAFFING_FILE, canonical(staffing()));
}

}  // namespace corvalen::practice
