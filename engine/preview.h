// The first rows of a payroll or subcontractor export as the Import & mapping page previews them:
// read through the importers' own readers, nothing evaluated, nothing mapped or checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvalen {

// Rows listed under the heading row.
inline constexpr std::size_t PREVIEW_ROWS = 15;

// One previewed row; an empty workbook cell is absent, an empty CSV field is "".
using PreviewRow = std::vector<std::optional<std::string>>;

// Refuses a source file larger than MAX_BYTES, before anything of it is read.
void check_preview_size(std::uint64_t size);

// The heading row (row `header_row` of the profile, 1-based) and up to PREVIEW_ROWS rows after it,
// each cut to the heading row's length. `profile` holds the profile form's texts (`header_row`,
// `sheet`, `delimiter`); `file_name` serves for its extension and `bytes` is the whole file.
// Throws Error with the preview's refusal, or with the reader's own message.
std::vector<PreviewRow> preview_source(std::string_view file_name, std::string_view bytes,
                                       const Json& profile);

}  // namespace corvalen
