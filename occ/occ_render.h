// The unsigned Word draft of the OCC monthly workforce report, filled into the pinned government
// template; the same preparation and template always give the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "core/json.h"

namespace corvalen::occ {

// Template bytes held by the caller.
struct TemplateBytes {
  std::string data;
};

// Which template to fill: the shipped one (monostate), bytes, or a file.
using TemplateSource = std::variant<std::monostate, TemplateBytes, std::filesystem::path>;

// Where the shipped template lives.
std::filesystem::path shipped_template_path();

// Cell margins of a workforce cell (left and right together), in twips.
inline constexpr long long CELL_MARGINS_TWIPS = 216;
// Most estimated lines any cell of a worker row may need.
inline constexpr long long ROW_LINE_CAPACITY = 28;

// Generous estimate of the wrapped lines of a value in a column `width_twips` wide.
long long estimated_lines(std::string_view value, long long width_twips);
// The width as decimal text (the form in which the template's grid gives it).
long long estimated_lines(std::string_view value, const Json& width_twips);

// Word draft bytes for a clean preparation; throws Error (TemplateUnavailableError when the
// template is missing or not the shipped one).
std::string render_prepared(const Json& prepared, const TemplateSource& template_source = {});

// The small DOM operations the renderer is made of.
namespace dom {
// Direct element children named `name`, in document order.
std::vector<pugi::xml_node> children(pugi::xml_node node, const char* name);
// The first direct child `name`, or a new empty one inserted as the node's first child.
pugi::xml_node properties(pugi::xml_node node, const char* name);
// Replaces the paragraph's content (its w:pPr stays) with one Times New Roman run; line feeds
// in the value become w:br. `half_points` is the size (20 = 10 points).
void replace_text(pugi::xml_node paragraph, std::string_view value, int half_points = 20,
                  bool bold = false);
}  // namespace dom

}  // namespace corvalen::occ
