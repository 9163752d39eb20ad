// What a window shows of a report package, kept without the package: the members it shows whole
// (its long lists left empty in them) and the rows of those lists as cells of text. Made from a
// package tree, or from a stored package's canonical text read in pieces without ever holding the
// text or a tree of the whole package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "io/files.h"

namespace corvalen {

class WorkspaceBase;

// Rows of text cells kept in one buffer; rows may have different numbers of cells.
class TextRows {
 public:
  void add(const std::vector<std::string>& cells);
  std::size_t size() const { return row_begins_.size(); }
  std::size_t cells(std::size_t row) const;
  std::string_view cell(std::size_t row, std::size_t column) const;
  // Bytes held, for measurements.
  std::size_t bytes() const;

 private:
  std::string text_;
  // Per row: where its text begins and where its cells' ends begin in cell_ends_.
  std::vector<std::size_t> row_begins_;
  std::vector<std::size_t> row_cells_;
  // The end of each cell, counted from the start of its row's text.
  std::vector<std::uint32_t> cell_ends_;
};

// Turns one element of a shown list into its row of cells. Called from several threads at once:
// it must depend on the element alone.
using RowCells = std::function<std::vector<std::string>(const Json& element)>;

// A long list of the package, named by the keys from the package down to it.
struct ShownList {
  std::vector<std::string> path;
  RowCells cells;
};

struct ShownParts {
  // Members kept whole, each named by the keys from the package down to it; a shown list inside
  // one is left empty there.
  std::vector<std::vector<std::string>> kept;
  std::vector<ShownList> lists;
};

struct ShownRun {
  // The package with only the kept members (and the objects on the way to them).
  Json head = Json::object();
  // The rows of each shown list, in the order of ShownParts::lists; none for a list that is absent
  // or not an array.
  std::vector<TextRows> rows;
};

// From a package tree.
ShownRun shown_run(const Json& package, const ShownParts& parts);
// From a package's canonical text, handed in pieces to the sink that `produce` is given. Throws
// Error when the text is not laid out as canonical text.
ShownRun shown_run_of_text(const std::function<void(const ByteSink&)>& produce,
                           const ShownParts& parts);
// Of a workspace's archived run, from its stored text.
ShownRun shown_run(const WorkspaceBase& workspace, const std::string& run_id,
                   const ShownParts& parts);

}  // namespace corvalen
