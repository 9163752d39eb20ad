// Shared by the fuzz targets whose input is several documents: the parts of one input, cut at
// each "\n--\n", so that mutations reach each document on its own.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace corvalen::fuzz {

inline std::vector<std::string_view> split_parts(std::string_view input, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const std::size_t at = input.find("\n--\n");
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input = input.substr(at + 4);
  }
  parts.push_back(input);
  return parts;
}

}  // namespace corvalen::fuzz
