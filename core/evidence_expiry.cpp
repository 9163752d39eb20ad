// The evidence-expiry list. Dates are compared as days since the epoch, so that a window that
// crosses a month or a year needs no text arithmetic.
#include "core/evidence_expiry.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/config.h"
#include "core/errors.h"
#include "core/json_access.h"
#include "core/values.h"

namespace corvalen {

namespace {

using std::chrono::sys_days;

// A date already checked by iso_date_text ("YYYY-MM-DD").
sys_days day_of(const std::string& date) {
  // The chrono types do not reject an impossible date by themselves, so the text must have been
  // checked before it gets here.
  const int year = std::stoi(date.substr(0, 4));
  const unsigned month = static_cast<unsigned>(std::stoi(date.substr(5, 2)));
  const unsigned day = static_cast<unsigned>(std::stoi(date.substr(8, 2)));
  return sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day));
}

const char* const MONTH_NAMES[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

// "the September report", with the year when it is not the as-of date's year.
std::string report_of(const std::string& date, const std::string& as_of) {
  std::string text = std::string("the ") + MONTH_NAMES[std::stoi(date.substr(5, 2)) - 1];
  // With an as-of date of 2025-12-31, the date 2026-01-15 gives "the January 2026 report", while
  // 2025-11-14 would give "the November report".
  if (date.substr(0, 4) != as_of.substr(0, 4)) text += " " + date.substr(0, 4);
  return text + " report";
}

// Keeps the sort keys next to the finished JSON item, so that sorting need not read dates back out
// of it.
struct Entry {
  Json item;
  std::optional<sys_days> ends;  // absent without a usable end date
  std::string entity_id;
};

}  // namespace

// Text that is no number and a negative number get the same message. Zero is accepted and narrows
// the window to evidence ending on or before the as-of date itself.
long long expiry_days(std::string_view text) {
  const std::optional<long long> days = whole_number(text);
  if (!days || *days < 0) {
    throw Error("Days must be a whole number, zero or more: " + std::string(text));
  }
  return *days;
}

Json expiring_evidence(const Json& config, const std::optional<std::string>& as_of,
                       long long within_days) {
  if (!config.is_object()) throw Error("Contract must be a JSON object");
  if (within_days < 0) {
    throw Error("Days must be a whole number, zero or more: " + std::to_string(within_days));
  }
  std::string as_of_date;
  if (as_of) {
    try {
      as_of_date = iso_date_text(*as_of);
    } catch (const Error&) {
      // Replaces the parser's message with one that names the as-of date and quotes what was
      // given. An error from month_bounds below passes through unchanged.
      throw Error("The as-of date must be a real date written YYYY-MM-DD: " + *as_of);
    }
  } else {
    as_of_date = month_bounds(member(config, "reporting_month")).second;
  }
  const sys_days today = day_of(as_of_date);
  // The last day counts as inside the window: 2025-09-30 plus 45 days is 2025-11-14, and evidence
  // ending on that day is listed.
  const sys_days last = today + std::chrono::days(within_days);

  std::vector<Entry> entries;
  for (const Json& entity : list_at(config, "entities")) {
    if (string_or(entity, "kind") != "subcontractor") continue;
    const Json* id = find_member(entity, "id");
    // Entities without a text ID are passed over silently; validate_config is what reports them.
    if (id == nullptr || !id->is_string()) continue;
    const Json& verification = object_at(entity, "sse_verification");
    const std::string status = string_or(verification, "status");
    // Only these statuses are accepted by the evidence gate, and only with an end date.
    if (status != "VERIFIED_SSE" && status != "VERIFIED_NON_SSE") continue;
    const std::string name = string_or(entity, "name", id->get_ref<const std::string&>());
    const Json& valid_to = member(verification, "valid_to");

    Entry entry;
    entry.entity_id = id->get_ref<const std::string&>();
    Json item = Json::object();
    item["entity_id"] = entry.entity_id;
    item["name"] = name;
    item["status"] = status;
    item["valid_to"] = valid_to;
    item["days_left"] = nullptr;
    item["note"] = nullptr;
    const std::string subject = "SSE evidence of " + name;
    // Null and empty text both count as not recorded, which asks the user to enter a date rather
    // than correct one.
    if (valid_to.is_null() ||
        (valid_to.is_string() && valid_to.get_ref<const std::string&>().empty())) {
      item["note"] = NO_END_DATE;
      item["sentence"] = subject + " has no end date recorded: enter the date it is valid to";
    } else {
      std::optional<std::string> date;
      if (valid_to.is_string()) {
        try {
          date = iso_date_text(valid_to.get_ref<const std::string&>());
        } catch (const Error&) {
        }
      }
      // Reached with no date both when the value is not text and when iso_date_text refused it.
      // The item's valid_to still holds the value as it was written.
      if (!date) {
        item["note"] = INVALID_END_DATE;
        item["sentence"] = subject + " has an end date that is not a valid date: correct it";
      } else {
        const sys_days ends = day_of(*date);
        // There is no lower bound, so lapsed evidence stays in the list however old it is. Entries
        // without a usable date never reach this test and are always listed.
        if (ends > last) continue;
        entry.ends = ends;
        // Against an as-of date of 2025-09-30, an end of 2025-10-10 leaves 10 and one of
        // 2025-09-28 leaves -2. Zero, the as-of date itself, still reads as "ends", because the
        // evidence is valid through that day.
        const long long left = (ends - today).count();
        item["days_left"] = left;
        item["sentence"] = left < 0 ? subject + " ended " + *date +
                                          ": renew it; payments after that date are not counted"
                                    : subject + " ends " + *date + ": renew it before " +
                                          report_of(*date, as_of_date);
      }
    }
    entry.item = std::move(item);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.ends.has_value() != b.ends.has_value()) return !a.ends.has_value();
    // Past the line above, both entries have a date or neither does. Two empty values compare
    // equal, so the dereference happens only when both are present.
    if (a.ends != b.ends) return *a.ends < *b.ends;
    // Ties, including those between entries without a date, go by entity ID; the stable sort then
    // keeps entries with the same ID in configuration order.
    return a.entity_id < b.entity_id;
  });
  Json list = Json::array();
  for (Entry& entry : entries) list.push_back(std::move(entry.item));
  return list;
}

}  // namespace corvalen
