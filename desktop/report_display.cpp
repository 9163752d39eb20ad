// Texts of the report pages. Amounts are formatted from their exact decimal text, never through
// a binary floating-point number; only the gauge's drawing positions are doubles.
#include "desktop/report_display.h"

#include <charconv>
#include <cstdlib>

#include "core/errors.h"
#include "core/json_access.h"

namespace corvalen::desktop {
namespace {

// The value's text, or `fallback` when it is absent or null.
std::string text_or(const Json* value, const std::string& fallback) {
  // Only an absent or null value takes the fallback; an empty string does not, so a caller that
  // wants it replaced must test for it.
  if (value == nullptr || value->is_null()) return fallback;
  return value_text(*value);
}

// Accepts only JSON strings, so an amount never passes through a binary number. Text that does not
// parse gives nullopt instead of an error, which lets amount_text show it as it stands.
std::optional<Decimal> decimal_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  try {
    return Decimal::parse(value->get_ref<const std::string&>());
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Whole cents, rounded down (floor) or up (ceiling), for amounts of any precision.
Decimal to_cents(const Decimal& value, bool up) {
  // The value is its coefficient divided by ten to the power of places. For 1234.5678 the
  // coefficient is 12345678 and the scale 100, so the floor gives 123456 cents (1234.56) and the
  // ceiling 123457 (1234.57). With two places or fewer there is nothing to round, and the exponent
  // below would turn negative.
  if (value.places() <= 2) return value;
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(value.places() - 2));
  mpz_class cents;
  if (up)
    mpz_cdiv_q(cents.get_mpz_t(), value.coefficient().get_mpz_t(), scale.get_mpz_t());
  else
    mpz_fdiv_q(cents.get_mpz_t(), value.coefficient().get_mpz_t(), scale.get_mpz_t());
  return Decimal(cents, -2);
}

double percent_of(const Json* value) {
  // Only a drawing position: the shown figure stays the package's exact text.
  if (value == nullptr || !value->is_string()) return 0;
  const std::string& text = value->get_ref<const std::string&>();
  // from_chars ignores the locale and throws nothing. It leaves the result at 0 when the text does
  // not start with a number.
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

// The order in which known statuses are listed, whatever their order in the package.
const char* const ROW_COUNT_ORDER[] = {"INCLUDED", "DUPLICATE", "REJECTED", "EXCLUDED"};

// Changes ASCII letters only, so the result does not depend on the locale and bytes of UTF-8 text
// pass through untouched.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Lists the known statuses first, then the others: REJECTED 1, HELD 2 and INCLUDED 12 give "Source
// rows: 12 included · 1 rejected · 2 held".
std::string row_counts_line(const Json& counts) {
  std::vector<std::string> parts;
  auto add = [&](const std::string& status, const Json& count) {
    parts.push_back(value_text(count) + " " + lower(status));
  };
  for (const char* status : ROW_COUNT_ORDER)
    if (const Json* count = find_member(counts, status)) add(status, *count);
  // The second pass picks up statuses missing from the fixed order, so that no count in the
  // package is silently left out.
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    bool known = false;
    for (const char* status : ROW_COUNT_ORDER) known = known || it.key() == status;
    if (!known) add(it.key(), it.value());
  }
  std::string line = "Source rows: ";
  if (parts.empty()) return line + "none";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : " \u00B7 ") + parts[i];
  return line;
}

}  // namespace

std::string grouped_amount(const Decimal& value) {
  std::string text = value.two_place();
  const bool negative = !text.empty() && text.front() == '-';
  const std::size_t digits_begin = negative ? 1 : 0;
  const std::size_t point = text.find('.');
  std::string grouped;
  // Needs the decimal point that two_place() puts in the text. For "-1234567.80" the digits begin
  // at 1, the point is at 8 and 7 integer digits remain; commas go in where 6 and 3 digits are
  // left, giving "-1,234,567.80".
  const std::size_t integer_digits = point - digits_begin;
  for (std::size_t i = 0; i < integer_digits; ++i) {
    if (i != 0 && (integer_digits - i) % 3 == 0) grouped += ',';
    grouped += text[digits_begin + i];
  }
  return (negative ? "-" : "") + grouped + text.substr(point);
}

std::string amount_text(const Json* value) {
  if (value == nullptr || value->is_null()) return UNAVAILABLE;
  if (std::optional<Decimal> decimal = decimal_of(value)) return grouped_amount(*decimal);
  return value_text(*value);
}

std::string scope_word(const Json& summary) {
  const Json* scope = find_member(summary, "evaluation_scope");
  if (scope != nullptr && scope->is_string()) {
    if (*scope == "FINAL_PERIOD") return "Final period";
    if (*scope == "INTERIM_MONITORING") return "Interim monitoring";
  }
  // An unknown scope code reads the same as a missing one.
  return "Not evaluated";
}

ResultTexts result_texts(const Json& package) {
  const Json& summary = object_at(package, "compliance_summary");
  const Json& report = object_at(package, "monthly_report");
  ResultTexts texts;
  texts.status = text_or(find_member(summary, "status"), "");

  const Json& period = object_at(summary, "compliance_period");
  const Json* observed = find_member(summary, "observed_status");
  std::string observed_text = text_or(observed, UNAVAILABLE);
  // An empty observed status is treated like an absent one, so the line never ends in a bare
  // "Observed: ".
  if (observed_text.empty()) observed_text = UNAVAILABLE;
  texts.scope = text_or(find_member(report, "contract_id"), "") + "  \u00B7  Workforce month " +
                text_or(find_member(object_at(report, "reporting_period"), "month"), "") + "\n" +
                "Compliance window " + text_or(find_member(period, "start"), "Unknown") + " to " +
                text_or(find_member(period, "end"), "Unknown") + " \u00B7 " + scope_word(summary) +
                "\n" + "Limit: " + text_or(find_member(summary, "limit_percent"), UNAVAILABLE) +
                "% \u00B7 Warning margin: " +
                text_or(find_member(summary, "warning_margin_percentage_points"), UNAVAILABLE) +
                " percentage points \u00B7 Observed: " + observed_text;

  const Json* percentage = find_member(summary, "percentage");
  // Uses the package's own text for the figure. The "%" is added only to a real value, so
  // "Unavailable" stands alone.
  texts.percentage =
      percentage == nullptr || percentage->is_null() ? UNAVAILABLE : value_text(*percentage) + "%";
  texts.counted_non_sse = amount_text(find_member(summary, "counted_non_sse"));
  texts.denominator = amount_text(find_member(summary, "denominator"));

  const Json& totals = object_at(report, "workforce_totals");
  // Missing workforce figures show a dash, which keeps them apart from a reported zero.
  auto total = [&](const char* key) { return text_or(find_member(totals, key), EM_DASH); };
  texts.workforce = "Prime employees: " + total("prime_employee_count") +
                    "    Prime work hours: " + total("prime_hours") +
                    "    Prime labor cost: " + total("prime_labor_cost") + " USD\n" +
                    "Subcontractor work hours: " + total("subcontractor_hours") +
                    "    Monthly payments: " + total("subcontractor_payments") +
                    " USD    Data: " + text_or(find_member(totals, "data_status"), "NOT EVALUATED");

  const Json* counts = find_member(object_at(report, "reconciliation"), "row_counts");
  if (counts != nullptr && counts->is_object()) texts.row_counts = row_counts_line(*counts);
  // A result held back by blocking exceptions says where they are listed.
  const Json* blocking = find_member(summary, "blocking_exception_count");
  // Only a positive integer adds the note. It can stand alone when there are no row counts, so the
  // separator is added only after existing text.
  if (blocking != nullptr && blocking->is_number_integer() && blocking->get<long long>() > 0) {
    if (!texts.row_counts.empty()) texts.row_counts += " \u00B7 ";
    texts.row_counts += "Blocking exceptions: " + value_text(*blocking) + " (see Exceptions)";
  }
  if (counts != nullptr && counts->is_object()) {
    const Json* included = find_member(*counts, "INCLUDED");
    // A missing INCLUDED count means the same as zero. The warning needs the row counts
    // themselves, though: a package without them says nothing about which rows were read, so it
    // gets none.
    if (included == nullptr || (included->is_number() && included->get<double>() == 0)) {
      const std::string month =
          text_or(find_member(object_at(report, "reporting_period"), "month"), "");
      texts.empty_month_warning =
          "No source row was included: the selected files hold no row of the reporting month " +
          month +
          " for this contract. Check that the exports cover that month before relying on this "
          "result.";
    }
  }
  return texts;
}

std::optional<Gauge> result_gauge(const Json& summary) {
  const Json* percentage = find_member(summary, "percentage");
  // Without a percentage there is no gauge at all, since a bar at 0 would look like a real result.
  if (percentage == nullptr || percentage->is_null()) return std::nullopt;
  Gauge gauge;
  gauge.percentage = percent_of(percentage);
  gauge.limit = percent_of(find_member(summary, "limit_percent"));
  // A limit of 50 with a margin of 5 starts the warning band at 45. A missing margin counts as 0,
  // and the band then starts at the limit itself.
  gauge.warning_from =
      gauge.limit - percent_of(find_member(summary, "warning_margin_percentage_points"));
  // A remainder of 100.009 shows as 100.00 left, and one of -100.001 as 100.01 over. The sign is
  // removed before rounding up, because a ceiling on the negative value would shrink the overrun.
  // to_cents runs first so that grouped_amount has no further places to round half-even. A missing
  // or unreadable amount leaves the line empty.
  if (std::optional<Decimal> remaining = decimal_of(find_member(summary, "remaining_capacity"))) {
    // Rounded toward the limit: the capacity shown is never more than is left, and the amount
    // over the limit never less than it is.
    if (remaining->is_negative())
      gauge.capacity = "Over the limit by: " + grouped_amount(to_cents(-*remaining, true)) + " USD";
    else
      gauge.capacity =
          "Remaining capacity before the limit: " + grouped_amount(to_cents(*remaining, false)) +
          " USD";
  }
  return gauge;
}

std::string treatment_text(const std::string& rule) {
  if (rule == "NON_SSE_PAYMENT_LESS_MATERIALS") return "Non-SSE payment less materials";
  if (rule == "SSE_FURTHER_SUBCONTRACTING") return "Further subcontracting by SSE";
  // A rule without a text of its own is shown by its code rather than hidden.
  return rule;
}

std::vector<std::string> exception_cells(const Json& exception) {
  std::string field = text_or(find_member(exception, "field"), "");
  std::string source_row;
  const Json* source = find_member(exception, "source");
  if (source != nullptr && source->is_object()) {
    // A row number wins over a JSON pointer; with neither, the cell stays empty.
    if (const Json* row = find_member(*source, "row"))
      source_row = value_text(*row);
    else if (const Json* pointer = find_member(*source, "json_pointer"))
      source_row = value_text(*pointer);
  }
  return {text_or(find_member(exception, "state"), ""),
          text_or(find_member(exception, "message"), ""), field, source_row};
}

std::vector<std::string> contribution_cells(const Json& contribution) {
  const Json* rule = find_member(contribution, "rule");
  // A missing amount reads "Unavailable", while the other cells are left blank when their member
  // is missing.
  return {text_or(find_member(contribution, "record_id"), ""),
          text_or(find_member(contribution, "source_system"), ""),
          amount_text(find_member(contribution, "amount")), treatment_text(text_or(rule, ""))};
}

std::optional<ExceptionNote> exception_note(const Json& exception) {
  const Json* source = find_member(exception, "source");
  // Only the row member decides: an exception that has just a JSON pointer still gets a note,
  // although exception_cells shows that pointer as its source row.
  if (source != nullptr && source->is_object() && find_member(*source, "row") != nullptr)
    return std::nullopt;
  std::string field = text_or(find_member(exception, "field"), "");
  // Without a field name the note points to where the cause can be looked for, so its last line is
  // never empty.
  if (field.empty()) field = "Review contract facts / import mapping";
  return ExceptionNote{text_or(find_member(exception, "state"), ""),
                       text_or(find_member(exception, "message"), "") + "\n\nField: " + field};
}

}  // namespace corvalen::desktop
