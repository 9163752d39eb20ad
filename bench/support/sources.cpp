// Generators of large, realistic sources and their contract configuration.
#include "bench/support/sources.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace corvalen::bench {
namespace {

constexpr const char* CONTRACT_ID = "W912QR-26-C-0042";
constexpr const char* PAYROLL_SYSTEM = "ADP-Payroll";
constexpr const char* PAYABLES_SYSTEM = "AP-Ledger";
// The row generators draw keys from 1 up to these counts and contract_config registers an entity
// for each number, so every key in the sources has a matching alias.
constexpr int EMPLOYEES = 200;
constexpr int VENDORS = 40;

// Small deterministic generator so that sources are identical run to run.
struct Lcg {
  std::uint64_t state;
  // Steps the 64-bit state, the arithmetic wrapping modulo 2^64, and returns its top 31 bits. The
  // low bits of such a generator repeat in short cycles, so they are dropped.
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  // Gives a value from 0 to n - 1, so n must be positive. Each call advances the state, which
  // makes the order and number of draws part of the generated data.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// The pattern must hold a single conversion, for a long, such as %04ld. Text beyond 63 characters
// would be cut by snprintf.
std::string fmt(const char* pattern, long a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, a);
  return buf;
}

// Formats whole cents without floating point: 10629 splits into 106 and 29, hence "106.29", and
// 2505 gives "25.05" thanks to the zero padding. Amounts must not be negative, since the remainder
// would carry a sign of its own.
std::string cents_text(long cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld.%02ld", cents / 100, cents % 100);
  return buf;
}

struct Date {
  int y, m, d;
};

std::string iso(const Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.y, d.m, d.d);
  return buf;
}

// Day n (0-based) of the compliance period to date, 2025-10-01 .. 2026-08-31 (335 days).
Date period_day(int n) {
  static const int lengths[] = {31, 30, 31, 31, 28, 31,
                                30, 31, 30, 31, 31};  // Oct 2025 .. Aug 2026
  // Takes whole months off n until the rest falls inside one. Day 31 uses up October and leaves 0,
  // giving 2025-11-01; day 92 uses up three months, and month 13 wraps to January, giving
  // 2026-01-01. n must stay from 0 to 334, because the table ends with August.
  int y = 2025, m = 10, i = 0;
  while (n >= lengths[i]) {
    n -= lengths[i++];
    if (++m == 13) {
      m = 1;
      ++y;
    }
  }
  return {y, m, n + 1};
}

struct PayrollRow {
  std::string employee, record, department, memo;
  Date date;
  int hours_quarters;  // hours in quarter hours
  long rate_cents, cost_cents;
};

struct PaymentRow {
  std::string payment, vendor, invoice, memo;
  Date paid, worked;
  int hours;
  long amount_cents, further_cents;
};

const char* DEPARTMENTS[] = {"Engineering", "Field Services", "Logistics", "Quality",
                             "Program Office"};

// Builds the rows from a fixed seed, so payroll_csv and payroll_xlsx carry the same data for the
// same row count. Adding, removing or reordering a draw changes the values drawn after it.
std::vector<PayrollRow> payroll_rows(std::size_t rows) {
  Lcg rng{42};
  std::vector<PayrollRow> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    PayrollRow r;
    r.employee = fmt("EMP%04ld", rng.below(EMPLOYEES) + 1);
    r.record = fmt("PR-2026-08-%06ld", static_cast<long>(i + 1));
    r.department = DEPARTMENTS[rng.below(5)];
    r.memo = i % 7 == 0 ? "overtime approved" : "";
    r.date = {2026, 8, rng.below(31) + 1};
    r.hours_quarters = 16 + rng.below(25);  // 4 to 10 hours
    r.rate_cents = 2500 + rng.below(6000);
    // Rate times quarter hours, over 4, with the fraction of a cent dropped: 2501 cents for 17
    // quarters (4.25 hours) is 42517 / 4 = 10629 cents. Dividing the quarters first would lose the
    // part hours.
    r.cost_cents = r.rate_cents * r.hours_quarters / 4;
    out.push_back(r);
  }
  return out;
}

// Works like payroll_rows, with another seed. The number of draws differs between rows, because
// the work date takes one only for days after 10.
std::vector<PaymentRow> payment_rows(std::size_t rows) {
  Lcg rng{7};
  std::vector<PaymentRow> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    PaymentRow r;
    int vendor = rng.below(VENDORS) + 1;
    r.payment = fmt("AP-%07ld", static_cast<long>(i + 1));
    r.vendor = fmt("VEND%03ld", vendor);
    r.invoice = fmt("INV-%06ld", rng.below(900000) + 100000);
    r.memo = i % 11 == 0 ? "progress billing" : "";
    int day = rng.below(335);
    r.paid = period_day(day);
    // Puts the work 0 to 9 days before the payment. The draw is made only past day 10, where the
    // result is at least day 2, so the index never goes below 0; earlier days use the payment date
    // itself.
    r.worked = period_day(day > 10 ? day - rng.below(10) : day);
    r.hours = 1 + rng.below(40);
    r.amount_cents = 5000 + rng.below(50000);
    // Similarly situated vendors (odd numbers) pass part of the work on.
    r.further_cents = vendor % 2 == 1 ? r.amount_cents / 5 : 0;
    out.push_back(r);
  }
  return out;
}

// This is the column order of both payroll writers, which place values by position, so they must
// change together. The import profile names six of these headings; Department, Rate and Memo are
// extra columns outside it.
const char* PAYROLL_HEADINGS[PAYROLL_COLUMNS] = {"Employee ID", "Record", "Contract",
                                                 "Work Date",   "Hours",  "Labor Cost",
                                                 "Department",  "Rate",   "Memo"};
const char* PAYMENT_HEADINGS[SUBCONTRACTOR_COLUMNS] = {
    "Payment ID",  "Contract",  "Vendor",
    "Paid On",     "Work Date", "Hours",
    "Amount Paid", "Materials", "Further Subcontracted",
    "Invoice",     "Memo"};

// Splits quarter hours into whole hours and a fraction without trailing zeros: 16 gives "4", 17
// gives "4.25" and 18 gives "4.5".
std::string quarters_text(int q) {
  std::string s = std::to_string(q / 4);
  static const char* fractions[] = {"", ".25", ".5", ".75"};
  return s + fractions[q % 4];
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a workbook into a private temporary folder and returns its bytes.
template <typename Fill>
std::string workbook_bytes(const char* sheet, Fill fill) {
  std::string folder = (std::filesystem::temp_directory_path() / "corvalen-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder");
  std::filesystem::path file = std::filesystem::path(folder) / "source.xlsx";
  lxw_workbook_options options{};
  // The option holds a pointer into folder's buffer, so folder must stay alive and unchanged until
  // the workbook is closed.
  options.tmpdir = folder.data();
  lxw_workbook* wb = workbook_new_opt(file.string().c_str(), &options);
  // A fixed creation time keeps the bytes (and so the file identifiers) the same on every run.
  lxw_doc_properties properties{};
  properties.created = 1786000000;
  workbook_set_properties(wb, &properties);
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* money = workbook_add_format(wb);
  format_set_num_format(money, "#,##0.00");
  fill(ws, date, money);
  // Closing writes the file and frees the workbook with its formats, so the bytes can be read only
  // afterwards. The status is acted on after the folder is removed, so a failed write does not
  // leave the folder behind either.
  lxw_error status = workbook_close(wb);
  std::string bytes = status == LXW_NO_ERROR ? read_all(file) : std::string();
  std::filesystem::remove_all(folder);
  if (status != LXW_NO_ERROR)
    throw std::runtime_error("libxlsxwriter could not write the workbook");
  return bytes;
}

lxw_datetime to_lxw(const Date& d) { return {d.y, d.m, d.d, 0, 0, 0}; }

}  // namespace

std::string payroll_csv(std::size_t rows) {
  std::string out;
  out.reserve(rows * 110);
  for (std::size_t c = 0; c < PAYROLL_COLUMNS; ++c)
    out += std::string(c ? "," : "") + PAYROLL_HEADINGS[c];
  out += "\r\n";
  for (const PayrollRow& r : payroll_rows(rows)) {
    // Fields follow PAYROLL_HEADINGS. The cost is quoted with a dollar sign, as in "$106.29", and
    // the memo is quoted only when present, so an empty one leaves the row ending in a comma. No
    // value contains a comma or a quote, so nothing needs escaping.
    out += r.employee + "," + r.record + "," + CONTRACT_ID + "," + iso(r.date) + "," +
           quarters_text(r.hours_quarters) + ",\"$" + cents_text(r.cost_cents) + "\"," +
           r.department + "," + cents_text(r.rate_cents) + "," +
           (r.memo.empty() ? "" : "\"" + r.memo + "\"") + "\r\n";
  }
  return out;
}

std::string subcontractors_csv(std::size_t rows) {
  std::string out;
  out.reserve(rows * 130);
  for (std::size_t c = 0; c < SUBCONTRACTOR_COLUMNS; ++c)
    out += std::string(c ? "," : "") + PAYMENT_HEADINGS[c];
  out += "\r\n";
  for (const PaymentRow& r : payment_rows(rows)) {
    // Fields follow PAYMENT_HEADINGS. Nothing is quoted here, and the fixed 0.00 fills the
    // Materials column.
    out += r.payment + "," + CONTRACT_ID + "," + r.vendor + "," + iso(r.paid) + "," +
           iso(r.worked) + "," + std::to_string(r.hours) + "," + cents_text(r.amount_cents) +
           ",0.00," + cents_text(r.further_cents) + "," + r.invoice + "," + r.memo + "\r\n";
  }
  return out;
}

std::string payroll_xlsx(std::size_t rows) {
  std::vector<PayrollRow> data = payroll_rows(rows);
  return workbook_bytes("Payroll", [&](lxw_worksheet* ws, lxw_format* date, lxw_format* money) {
    for (lxw_col_t c = 0; c < PAYROLL_COLUMNS; ++c)
      worksheet_write_string(ws, 0, c, PAYROLL_HEADINGS[c], nullptr);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const PayrollRow& r = data[i];
      // Row 0 holds the headings, which the import profile counts as header_row 1, so data item i
      // goes to row i + 1.
      auto row = static_cast<lxw_row_t>(i + 1);
      lxw_datetime d = to_lxw(r.date);
      worksheet_write_string(ws, row, 0, r.employee.c_str(), nullptr);
      worksheet_write_string(ws, row, 1, r.record.c_str(), nullptr);
      worksheet_write_string(ws, row, 2, CONTRACT_ID, nullptr);
      worksheet_write_datetime(ws, row, 3, &d, date);
      // Quarters are exact in binary floating point, so 17 is stored as 4.25 without rounding; the
      // cent amounts become the nearest double.
      worksheet_write_number(ws, row, 4, r.hours_quarters / 4.0, nullptr);
      worksheet_write_number(ws, row, 5, static_cast<double>(r.cost_cents) / 100.0, money);
      worksheet_write_string(ws, row, 6, r.department.c_str(), nullptr);
      worksheet_write_number(ws, row, 7, static_cast<double>(r.rate_cents) / 100.0, money);
      if (!r.memo.empty()) worksheet_write_string(ws, row, 8, r.memo.c_str(), nullptr);
    }
  });
}

std::string subcontractors_xlsx(std::size_t rows) {
  std::vector<PaymentRow> data = payment_rows(rows);
  return workbook_bytes("Payments", [&](lxw_worksheet* ws, lxw_format* date, lxw_format* money) {
    for (lxw_col_t c = 0; c < SUBCONTRACTOR_COLUMNS; ++c)
      worksheet_write_string(ws, 0, c, PAYMENT_HEADINGS[c], nullptr);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const PaymentRow& r = data[i];
      // Shifted by one for the heading row. The cells below use fixed column numbers that must
      // keep to the order of PAYMENT_HEADINGS.
      auto row = static_cast<lxw_row_t>(i + 1);
      lxw_datetime paid = to_lxw(r.paid), worked = to_lxw(r.worked);
      worksheet_write_string(ws, row, 0, r.payment.c_str(), nullptr);
      worksheet_write_string(ws, row, 1, CONTRACT_ID, nullptr);
      worksheet_write_string(ws, row, 2, r.vendor.c_str(), nullptr);
      worksheet_write_datetime(ws, row, 3, &paid, date);
      worksheet_write_datetime(ws, row, 4, &worked, date);
      worksheet_write_number(ws, row, 5, r.hours, nullptr);
      worksheet_write_number(ws, row, 6, static_cast<double>(r.amount_cents) / 100.0, money);
      worksheet_write_number(ws, row, 7, 0, money);
      worksheet_write_number(ws, row, 8, static_cast<double>(r.further_cents) / 100.0, money);
      worksheet_write_string(ws, row, 9, r.invoice.c_str(), nullptr);
      if (!r.memo.empty()) worksheet_write_string(ws, row, 10, r.memo.c_str(), nullptr);
    }
  });
}

// Builds the contract that both source formats are run against. Its entity keys, column headings,
// sheet names and date ranges repeat what the generators write, so a change on one side needs the
// same change on the other.
Json contract_config() {
  Json entities = Json::array();
  // The alias key uses the same pattern as payroll_rows, which ties E-0007 to EMP0007. Every tenth
  // employee is a supervisor, 20 of the 200.
  for (int e = 1; e <= EMPLOYEES; ++e) {
    entities.push_back({{"id", fmt("E-%04ld", e)},
                        {"name", fmt("Employee %ld", e)},
                        {"kind", "employee"},
                        {"reporting_classification", e % 10 == 0 ? "Supervisor" : "Technician"},
                        {"active_from", "2024-01-01"},
                        {"active_to", nullptr},
                        {"aliases", Json::array({{{"source_system", PAYROLL_SYSTEM},
                                                  {"external_key", fmt("EMP%04ld", e)}}})}});
  }
  for (int v = 1; v <= VENDORS; ++v) {
    // Must keep the same odd-number rule as payment_rows, which gives a further subcontracted
    // amount to these vendors alone.
    bool sse = v % 2 == 1;
    Json verification = {{"status", sse ? "VERIFIED_SSE" : "VERIFIED_NON_SSE"},
                         {"valid_from", "2025-10-01"},
                         {"valid_to", "2026-09-30"},
                         {"evidence", fmt("SAM-EXTRACT-2025-%03ld", v)},
                         {"verified_by", "Contracts Manager"}};
    if (sse) {
      verification["assigned_naics"] = "541330";
      verification["program_status"] = "small_business";
      verification["first_tier"] = true;
      verification["small_under_assigned_naics"] = true;
      verification["size_evidence"] = fmt("SIZE-REP-%03ld", v);
    }
    entities.push_back({{"id", fmt("S-%03ld", v)},
                        {"name", fmt("Vendor %ld LLC", v)},
                        {"kind", "subcontractor"},
                        {"reporting_classification", "Subcontractor"},
                        {"active_from", "2025-01-01"},
                        {"active_to", nullptr},
                        {"aliases", Json::array({{{"source_system", PAYABLES_SYSTEM},
                                                  {"external_key", fmt("VEND%03ld", v)}}})},
                        {"sse_verification", verification}});
  }
  // Monthly receipts large enough that the generated payments stay well below the services limit.
  Json receipts = Json::array();
  // For m from 0 to 2 the month is October to December 2025; m = 3 gives January 2026 and m = 10
  // gives August. The eleven receipts total 66 million, against about 30 million for 100,000
  // payments averaging 300.
  for (int m = 0; m < 11; ++m) {
    int year = m < 3 ? 2025 : 2026;
    int month = m < 3 ? 10 + m : m - 2;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-15", year, month);
    receipts.push_back({{"id", fmt("GR-%02ld", m + 1)},
                        {"contract_id", CONTRACT_ID},
                        {"date", date},
                        {"amount", "6000000.00"},
                        {"materials", "0"},
                        {"evidence", fmt("TREASURY-REMIT-%02ld", m + 1)}});
  }
  // The end is the last day period_day can give. Payroll gets its own, shorter range below,
  // because payroll_rows dates its rows in August 2026 only.
  auto covered = [](const char* start) {
    return Json{{"start", start},
                {"end", "2026-08-31"},
                {"complete", true},
                {"evidence", "Month-end reconciliation 2026-08"}};
  };
  Json payroll_columns = {
      {"entity_key", "Employee ID"}, {"record_id", "Record"}, {"contract_id", "Contract"},
      {"date", "Work Date"},         {"hours", "Hours"},      {"labor_cost", "Labor Cost"}};
  Json payment_columns = {{"record_id", "Payment ID"},
                          {"contract_id", "Contract"},
                          {"entity_key", "Vendor"},
                          {"date", "Paid On"},
                          {"work_date", "Work Date"},
                          {"hours", "Hours"},
                          {"amount_paid", "Amount Paid"},
                          {"materials", "Materials"},
                          {"further_subcontracted", "Further Subcontracted"}};
  // Each import profile holds a sheet name beside a delimiter because one configuration serves
  // workbooks and CSV files alike. Its date format matches the text that iso writes.
  return Json{
      {"schema_version", "1"},
      {"clause_version", "OCT2022"},
      {"currency", "USD"},
      {"calculation_basis", "payments"},
      {"contract_id", CONTRACT_ID},
      {"reporting_month", "2026-08"},
      {"category", "services"},
      {"contract_naics", "541330"},
      {"prime_program_status", "small_business"},
      {"applicability_confirmed", true},
      {"applicability_evidence", "Contract section I, clause 52.219-14"},
      {"prime_small_business_verified", true},
      {"prime_status_evidence", "SAM registration 2025"},
      {"joint_venture", false},
      {"nonmanufacturer", false},
      {"mixed_contract", false},
      {"compliance_period", {{"start", "2025-10-01"}, {"end", "2026-09-30"}, {"basis", "base"}}},
      {"period_evidence", "Contract section F"},
      {"warning_margin_percentage_points", "5.00"},
      {"entities", entities},
      {"government_payments", receipts},
      {"coverage",
       {{"payroll", Json{{"start", "2026-08-01"},
                         {"end", "2026-08-31"},
                         {"complete", true},
                         {"evidence", "Payroll register 2026-08"}}},
        {"subcontractors", covered("2025-10-01")},
        {"government_payments", covered("2025-10-01")}}},
      {"import_profiles",
       {{"payroll",
         {{"columns", payroll_columns},
          {"source_system", PAYROLL_SYSTEM},
          {"header_row", 1},
          {"sheet", "Payroll"},
          {"delimiter", ","},
          {"date_format", "%Y-%m-%d"}}},
        {"subcontractors",
         {{"columns", payment_columns},
          {"source_system", PAYABLES_SYSTEM},
          {"header_row", 1},
          {"sheet", "Payments"},
          {"delimiter", ","},
          {"date_format", "%Y-%m-%d"}}}}},
  };
}

}  // namespace corvalen::bench
