// The source-detail index: a disposition and a field position per row, resolved when shown.
#include "desktop/source_detail.h"

#include <set>
#include <tuple>

#include "core/json_access.h"
#include "desktop/report_display.h"

namespace corvalen::desktop {
namespace {

using Triple = std::tuple<std::string, std::string, std::string>;

// A source reference's identity; the row is compared in its text form, as numbers and texts
// of the same row would be shown alike.
Triple triple_of(const Json& source) {
  auto text = [&](const char* key) {
    const Json* value = find_member(source, key);
    return value == nullptr ? std::string() : value->dump();
  };
  return {text("file_id"), text("sheet"), text("row")};
}

const Json& source_of(const Json& disposition) {
  static const Json EMPTY = Json::object();
  const Json* source = find_member(disposition, "source");
  return source != nullptr && source->is_object() ? *source : EMPTY;
}

const Json::object_t* raw_of(const Json& disposition) {
  const Json* raw = find_member(disposition, "raw");
  return raw != nullptr && raw->is_object() ? &raw->get_ref<const Json::object_t&>() : nullptr;
}

}  // namespace

SourceDetail::SourceDetail(std::shared_ptr<const Json> package, const Json& sources)
    : package_(std::move(package)) {
  const Json* report = package_ ? find_member(*package_, "monthly_report") : nullptr;
  const Json* reconciliation = report != nullptr ? find_member(*report, "reconciliation") : nullptr;
  const Json* dispositions =
      reconciliation != nullptr ? find_member(*reconciliation, "dispositions") : nullptr;
  if (dispositions == nullptr || !dispositions->is_array()) return;
  dispositions_ = dispositions;

  std::set<Triple> wanted;
  if (sources.is_array())
    for (const Json& source : sources) wanted.insert(triple_of(source));
  const auto& list = dispositions->get_ref<const Json::array_t&>();
  for (std::size_t d = 0; d < list.size(); ++d) {
    if (!wanted.empty() && wanted.count(triple_of(source_of(list[d]))) == 0) continue;
    const Json::object_t* raw = raw_of(list[d]);
    const std::size_t fields = raw == nullptr ? 0 : raw->size();
    for (std::size_t f = 0; f < fields; ++f)
      entries_.push_back({static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(f)});
  }
}

std::string SourceDetail::cell(std::size_t row, std::size_t column) const {
  if (entries_.empty()) return column == 3 ? "Detail" : column == 4 ? NO_SOURCE_DETAIL : "";
  const Entry& entry = entries_.at(row);
  const Json& disposition = dispositions_->get_ref<const Json::array_t&>()[entry.disposition];
  const Json& source = source_of(disposition);
  auto text = [](const Json* value) {
    return value == nullptr ? std::string() : value_text(*value);
  };
  switch (column) {
    case 0:
      return text(find_member(source, "file_id"));
    case 1:
      return text(find_member(source, "sheet"));
    case 2:
      return text(find_member(source, "row"));
    case 3:
      return raw_of(disposition)->begin()[entry.field].first;
    case 4:
      return value_text(raw_of(disposition)->begin()[entry.field].second);
    case 5:
      return text(find_member(disposition, "status")) + " / " +
             text(find_member(disposition, "reason"));
    default:
      return "";
  }
}

}  // namespace corvalen::desktop
