// The printable summary: cairo's PDF surface (subset fonts with text that pdftotext reads back),
// laid out twice by the same code, once to count the pages and once to draw them with
// "Page N of M".
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "io/files.h"
#include "review/review.h"
#include "storage/workspace.h"

namespace corvalen::review {

namespace fs = std::filesystem;

namespace {

constexpr double PAGE_WIDTH = 612;  // US Letter, in points
constexpr double PAGE_HEIGHT = 792;
constexpr double MARGIN = 54;
// Comes to 504 points. The column widths of each table in lay_out add up to the same 504, because
// the header fill and the line under each row are drawn across this whole width.
constexpr double CONTENT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
constexpr double TOP = MARGIN + 22;                   // below the running head
// Comes to 722, so with TOP at 76 a page offers 646 points, or 58 body lines of 11. The footer's
// line lies at 727 and stays clear of the content.
constexpr double BOTTOM = PAGE_HEIGHT - MARGIN - 16;  // above the footer
// Also a switch: show gathers text of exactly this size into the page's glyph lists and draws
// other sizes at once. A new text style that must not be gathered needs a different size.
constexpr double BODY_SIZE = 8.5;
constexpr double LINE = 11;
constexpr double CELL_PAD = 3;
constexpr const char* FONT = "Liberation Sans";

// What the summary shows, gathered from one reading of the package.
struct SummaryData {
  PackageFacts facts;
  std::vector<std::string> files;  // file identifiers, interned
  std::map<std::string, std::size_t> file_index;
  std::map<std::string, std::string> file_names;   // file_id -> name (kind)
  std::map<std::string, std::string> plain_names;  // file_id -> name
  // Kept beside the maps because those sort by file id. gather fills this list and file_names from
  // the same record, so each id here has an entry there.
  std::vector<std::string> source_order;           // file ids in the audit's order
  // Counts dispositions by file. A file without any has no entry, which lay_out prints as 0 rows
  // when the package was evaluated.
  std::map<std::string, std::size_t> rows_per_file;
  // record, system, rule, amount, source file (and sheet), row (and further copies)
  std::vector<std::array<std::string, 6>> contributions;
  std::vector<std::array<std::string, 4>> payments;              // payment, paid, materials, source
  std::vector<std::array<std::string, 4>> exceptions;            // state, code, message, source
  // Runs parallel to contributions: index k here describes row k there. It holds raw ids only
  // until the file names are known, as exception_sources does for exceptions.
  std::vector<std::array<std::string, 4>> contribution_sources;  // file id, sheet, row, copies
  std::vector<std::array<std::string, 3>> exception_sources;     // file id, sheet, row/pointer
};

// An absent field, a null and an empty string all reach this function as empty text, so all three
// print as `absent`.
std::string or_text(const std::string& value, const char* absent) {
  return value.empty() ? std::string(absent) : value;
}

// Collects the rows in one reading, then fills in their source texts. Contributions and exceptions
// arrive before the audit's sources, so a file id cannot be turned into a name while the records
// are coming in.
SummaryData gather(const PackageInput& input) {
  SummaryData data;
  // The reader passes over tables not listed here, so a new case in the switch below gets records
  // only if its table is added to this list too.
  const std::vector<Table> wanted{Table::contributions, Table::payment_contributions,
                                  Table::exceptions, Table::sources, Table::dispositions};
  data.facts = read_package(input, wanted, [&data](Table table, const Record& record) {
    switch (table) {
      case Table::contributions: {
        data.contributions.push_back({record.text("record_id"),
                                      record.text("source_system"),
                                      record.text("rule"),
                                      record.text("amount"),
                                      {},
                                      {}});
        // A record is flattened, so its sources are the fields "sources.0.file_id",
        // "sources.1.file_id" and so on. The first missing or null one ends the count: two sources
        // give 2, none gives 0.
        std::size_t copies = 0;
        while (record.has("sources." + std::to_string(copies) + ".file_id")) ++copies;
        data.contribution_sources.push_back({record.text("sources.0.file_id"),
                                             record.text("sources.0.sheet"),
                                             record.text("sources.0.row"), std::to_string(copies)});
        break;
      }
      case Table::payment_contributions:
        // The source is complete at once, being a JSON pointer without a file name, so payments
        // need no second pass.
        data.payments.push_back({record.text("payment_id"), record.text("government_paid"),
                                 record.text("materials"), record.text("source.json_pointer")});
        break;
      case Table::exceptions: {
        std::string message = record.text("message");
        const std::string field = record.text("field");
        if (!field.empty()) message += " (field " + field + ")";
        data.exceptions.push_back(
            {record.text("state"), record.text("code"), std::move(message), {}});
        // Either a JSON pointer or a row number is stored in the one field. The second pass tells
        // them apart by the pointer's leading '/'.
        const std::string place = record.has("source.json_pointer")
                                      ? record.text("source.json_pointer")
                                      : record.text("source.row");
        data.exception_sources.push_back(
            {record.text("source.file_id"), record.text("source.sheet"), place});
        break;
      }
      case Table::sources: {
        const std::string id = record.text("file_id");
        // The kind in parentheses is more than display text: lay_out recognises contract files by
        // the ending "(contract)".
        data.file_names[id] = record.text("name") + " (" + record.text("kind") + ")";
        data.plain_names[id] = record.text("name");
        data.source_order.push_back(id);
        break;
      }
      case Table::dispositions:
        // The first row of a file creates its counter at zero before the increment. Rows that name
        // no file are gathered under the empty id.
        ++data.rows_per_file[record.text("source.file_id")];
        break;
      default:
        break;
    }
  });
  // Sources named by their file names once the audit has been read.
  const auto name_of = [&data](const std::string& file_id) {
    const auto found = data.plain_names.find(file_id);
    // A file the audit does not list is shown by its id, so the reference is not lost.
    return found == data.plain_names.end() ? file_id : found->second;
  };
  // Fills columns 4 and 5, left empty by the first pass. A source of file "a.xlsx", sheet "S", row
  // 12 and 2 copies becomes "a.xlsx S" and "12 (2 copies)"; without a first source id both cells
  // stay empty.
  for (std::size_t k = 0; k < data.contributions.size(); ++k) {
    const auto& source = data.contribution_sources[k];
    std::string file;
    std::string row;
    if (!source[0].empty()) {
      file = name_of(source[0]);
      if (!source[1].empty()) file += " " + source[1];
      row = source[2];
      if (source[3] != "1") row += " (" + source[3] + " copies)";
    }
    data.contributions[k][4] = std::move(file);
    data.contributions[k][5] = std::move(row);
  }
  for (std::size_t k = 0; k < data.exceptions.size(); ++k) {
    const auto& source = data.exception_sources[k];
    std::string text;
    if (!source[0].empty()) {
      text = name_of(source[0]);
      if (!source[1].empty()) text += " " + source[1];
      // A pointer such as "/items/3" is appended after a space, a row such as "14" as " row 14".
      if (!source[2].empty()) text += (source[2].front() == '/' ? " " : " row ") + source[2];
    }
    data.exceptions[k][3] = std::move(text);
  }
  // The ids have served their purpose, while the rest of the data stays in memory through both
  // layout passes.
  data.contribution_sources.clear();
  data.exception_sources.clear();
  return data;
}

// The width is in points and includes CELL_PAD on both sides, so a 54 point column has 48 points
// for text. `right` aligns the text to the right edge, as for amounts.
struct Column {
  const char* label;
  double width;
  bool right;
};

// Lays out and (when drawing) draws the pages. The same calls run twice: first without a
// surface to count the pages, then on the PDF surface.
class Pages {
 public:
  // The counting pass needs a cairo context as well, since text is measured through it. `total` is
  // printed only when drawing, so that pass can give 0.
  Pages(cairo_t* cr, bool draw, int total, std::string running_head)
      : cr_(cr), draw_(draw), total_(total), running_head_(std::move(running_head)) {
    // Unhinted metrics, whatever the surface: the counting pass and the drawing pass must measure
    // every text alike, or the pages they count would differ.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    // Measures the 128 ASCII characters once per weight, so that width can add up table entries
    // instead of asking cairo about each cell.
    for (int bold = 0; bold < 2; ++bold) {
      font(bold != 0, BODY_SIZE);
      for (int c = 0; c < 128; ++c) {
        // A zero byte would end the string and measure as nothing, so entry 0 takes the width of a
        // space.
        const char text[2] = {static_cast<char>(c == 0 ? ' ' : c), '\0'};
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, text, &extents);
        advance_[bold][c] = extents.x_advance;
      }
      // The context owns the font it returns and replaces it at the next font call. The added
      // reference keeps this one usable for show until the destructor releases it.
      body_[bold] = cairo_scaled_font_reference(cairo_get_scaled_font(cr_));
    }
  }
  ~Pages() {
    for (cairo_scaled_font_t* font : body_) cairo_scaled_font_destroy(font);
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // The number of pages begun so far. After lay_out on the counting pass it is the total handed to
  // the drawing pass.
  int pages() const { return page_; }

  // Must come before any content: it starts page 1 with its head and footer and sets y_.
  void begin() { new_page(); }
  // new_page puts out the page before it, so the last page has no successor to do this and is put
  // out here.
  void end() {
    if (draw_) show_page();
  }

  void title(const std::string& text) {
    need(24);
    if (draw_) {
      font(true, 14);
      show(MARGIN, y_ + 14, text);
    }
    y_ += 24;
  }

  void heading(const std::string& text) {
    // Asks for 40 points but uses 22. The 18 left over hold a body line of 11 or a one-line table
    // header of 15, so a heading does not stand alone at the foot of a page.
    need(18 + 2 * LINE);
    y_ += 6;
    if (draw_) {
      font(true, 11);
      show(MARGIN, y_ + 11, text);
    }
    y_ += 16;
  }

  void paragraph(const std::string& text) {
    const std::vector<std::string> lines = wrap(text, CONTENT_WIDTH, false);
    for (const std::string& line : lines) {
      // Room is asked for line by line, so a long paragraph may run on to the next page.
      need(LINE);
      if (draw_) {
        font(false, BODY_SIZE);
        // y_ is the top of the line, but cairo places text by its baseline, hence the added font
        // size.
        show(MARGIN, y_ + BODY_SIZE, line);
      }
      y_ += LINE;
    }
  }

  // Label and value in two columns.
  void fact(const std::string& label, const std::string& value) {
    constexpr double LABEL_WIDTH = 190;
    const std::vector<std::string> labels = wrap(label, LABEL_WIDTH - 8, true);
    const std::vector<std::string> values = wrap(value, CONTENT_WIDTH - LABEL_WIDTH, false);
    // The longer side sets the height. wrap returns at least one line, so an empty value still
    // takes up a line.
    const std::size_t lines = std::max(labels.size(), values.size());
    // Asked for as a whole, so that a label and its value are not split between pages: three value
    // lines ask for 33 points.
    need(lines * LINE);
    if (draw_) {
      font(true, BODY_SIZE);
      for (std::size_t k = 0; k < labels.size(); ++k)
        show(MARGIN, y_ + BODY_SIZE + k * LINE, labels[k]);
      font(false, BODY_SIZE);
      for (std::size_t k = 0; k < values.size(); ++k) {
        show(MARGIN + LABEL_WIDTH, y_ + BODY_SIZE + k * LINE, values[k]);
      }
    }
    y_ += lines * LINE;
  }

  // A table whose heading row is repeated at the top of every page it continues on.
  template <std::size_t N, class Rows>
  void table(const std::string& name, const std::array<Column, N>& columns, const Rows& rows) {
    heading(name);
    if (rows.empty()) {
      paragraph("None.");
      return;
    }
    // No room is asked for here: heading has just kept enough for a one-line header.
    header_row(columns);
    std::array<std::vector<std::string>, N> cells;
    for (const auto& row : rows) {
      std::size_t lines = 1;
      for (std::size_t c = 0; c < N; ++c) {
        cells[c] = wrap(row[c], columns[c].width - 2 * CELL_PAD, false);
        lines = std::max(lines, cells[c].size());
      }
      // The 2 extra points hold the line drawn under the row: three text lines make a row of 35
      // points.
      const double height = lines * LINE + 2;
      // Not left to need, because a new page must first get the continued title and the column
      // header before this row is placed.
      if (y_ + height > BOTTOM) {
        new_page();
        if (draw_) {
          font(true, BODY_SIZE);
          show(MARGIN, y_ + BODY_SIZE, name + " (continued)");
        }
        // Outside the draw_ check on purpose. Each change of y_ has to happen in both passes, or
        // they would break pages at different rows and "of M" would be wrong.
        y_ += LINE + 2;
        header_row(columns);
      }
      if (draw_) {
        font(false, BODY_SIZE);
        double x = MARGIN;
        for (std::size_t c = 0; c < N; ++c) {
          for (std::size_t k = 0; k < cells[c].size(); ++k) {
            // Right-aligned text starts where it ends one pad before the column's edge: 30 points
            // of text in a 54 point column start 21 points in.
            const double left = columns[c].right
                                    ? x + columns[c].width - CELL_PAD - width(cells[c][k], false)
                                    : x + CELL_PAD;
            show(left, y_ + BODY_SIZE + k * LINE, cells[c][k]);
          }
          x += columns[c].width;
        }
        cairo_set_line_width(cr_, 0.3);
        cairo_set_source_rgb(cr_, 0.75, 0.75, 0.75);
        cairo_move_to(cr_, MARGIN, y_ + height - 0.5);
        cairo_line_to(cr_, MARGIN + CONTENT_WIDTH, y_ + height - 0.5);
        cairo_stroke(cr_);
        // The colour stays set in the context, and headings are drawn at once in whatever colour
        // is current, so grey must not be left behind.
        cairo_set_source_rgb(cr_, 0, 0, 0);
      }
      y_ += height;
    }
  }

 private:
  // Measures the labels in both passes to advance y_ by the tallest one, and draws only in the
  // second.
  template <std::size_t N>
  void header_row(const std::array<Column, N>& columns) {
    std::size_t lines = 1;
    for (const Column& column : columns) {
      lines = std::max(lines, wrap(column.label, column.width - 2 * CELL_PAD, true).size());
    }
    const double height = lines * LINE + 4;
    if (draw_) {
      cairo_set_source_rgb(cr_, 0.9, 0.9, 0.9);
      cairo_rectangle(cr_, MARGIN, y_, CONTENT_WIDTH, height);
      // The fill is painted at once while the labels wait in the glyph lists until the page ends,
      // so the text comes out on top of the grey.
      cairo_fill(cr_);
      cairo_set_source_rgb(cr_, 0, 0, 0);
      font(true, BODY_SIZE);
      double x = MARGIN;
      for (const Column& column : columns) {
        const std::vector<std::string> label =
            wrap(column.label, column.width - 2 * CELL_PAD, true);
        for (std::size_t k = 0; k < label.size(); ++k) {
          const double left =
              column.right ? x + column.width - CELL_PAD - width(label[k], true) : x + CELL_PAD;
          show(left, y_ + 2 + BODY_SIZE + k * LINE, label[k]);
        }
        x += column.width;
      }
    }
    y_ += height;
  }

  // Called before anything is placed at y_, since it may move y_ to a new page. Content that ends
  // exactly at BOTTOM still fits.
  void need(double height) {
    if (y_ + height > BOTTOM) new_page();
  }

  void new_page() {
    // Puts out the finished page before anything of the next one is drawn. The first call has no
    // page before it.
    if (page_ > 0 && draw_) show_page();
    ++page_;
    y_ = TOP;
    // Page number and position are all the counting pass needs.
    if (!draw_) return;
    font(false, 7.5);
    cairo_set_source_rgb(cr_, 0.3, 0.3, 0.3);
    show(MARGIN, MARGIN + 7, running_head_);
    const std::string number = "Page " + std::to_string(page_) + " of " + std::to_string(total_);
    font(true, 8);
    cairo_set_source_rgb(cr_, 0, 0, 0);
    show(MARGIN, PAGE_HEIGHT - MARGIN, PREPARED_ONLY_NOTE);
    // width_of measures in the current font, so this relies on the bold 8 point font set above.
    // The table of advances covers only the body size.
    show(MARGIN + CONTENT_WIDTH - width_of(number), PAGE_HEIGHT - MARGIN, number);
    cairo_set_line_width(cr_, 0.5);
    cairo_move_to(cr_, MARGIN, MARGIN + 11);
    cairo_line_to(cr_, MARGIN + CONTENT_WIDTH, MARGIN + 11);
    cairo_move_to(cr_, MARGIN, PAGE_HEIGHT - MARGIN - 11);
    cairo_line_to(cr_, MARGIN + CONTENT_WIDTH, PAGE_HEIGHT - MARGIN - 11);
    cairo_stroke(cr_);
  }

  void font(bool bold, double size) {
    cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    // Remembered for show, which picks the glyph list by weight and tells body text by size.
    // Selecting a font directly through cairo would leave these two out of step.
    bold_ = bold;
    size_ = size;
  }

  // Body text is gathered as glyphs and shown once per page and font: a page of table cells is
  // then two text operations, not hundreds.
  void show(double x, double y, const std::string& text) {
    // Titles, headings, the running head and the footer are drawn immediately, in the context's
    // current font and colour.
    if (size_ != BODY_SIZE) {
      cairo_move_to(cr_, x, y);
      cairo_show_text(cr_, text.c_str());
      return;
    }
    // With a null pointer cairo allocates the glyph array itself, and it has to be given back with
    // cairo_glyph_free.
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
        body_[bold_ ? 1 : 0], x, y, text.data(), static_cast<int>(text.size()), &glyphs, &count,
        nullptr, nullptr, nullptr);
    if (status != CAIRO_STATUS_SUCCESS) {
      throw Error(std::string("PDF summary could not be written: ") +
                  cairo_status_to_string(status));
    }
    // Each glyph carries its own position on the page, so text from different cells can share one
    // list in any order.
    std::vector<cairo_glyph_t>& page = pending_[bold_ ? 1 : 0];
    page.insert(page.end(), glyphs, glyphs + count);
    cairo_glyph_free(glyphs);
  }

  // Glyph numbers belong to one font, so each list is shown after its own weight is selected.
  // Black is set first because the current colour may be another, and the lists are emptied so
  // that nothing repeats on the next page.
  void flush() {
    cairo_set_source_rgb(cr_, 0, 0, 0);
    for (int bold = 0; bold < 2; ++bold) {
      std::vector<cairo_glyph_t>& page = pending_[bold];
      if (page.empty()) continue;
      font(bold != 0, BODY_SIZE);
      cairo_show_glyphs(cr_, page.data(), static_cast<int>(page.size()));
      page.clear();
    }
  }

  void show_page() {
    // Has to come first: after cairo_show_page the gathered glyphs would land on the following
    // page.
    flush();
    cairo_show_page(cr_);
  }

  // The width of text in the current font (any size).
  double width_of(const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, text.c_str(), &extents);
    return extents.x_advance;
  }

  // The width of text in the body font; ASCII from the table of advances.
  double width(std::string_view text, bool bold) {
    double total = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 128) {
        // One non-ASCII byte discards the sum, and cairo measures the whole text. This changes the
        // current font, so a caller that measures between font and show must use the same weight
        // for both, as table and header_row do.
        font(bold, BODY_SIZE);
        return width_of(std::string(text));
      }
      total += advance_[bold ? 1 : 0][byte];
    }
    return total;
  }

  // Text broken into lines of at most `limit` points: at spaces, and inside a word too long for
  // a line between its characters.
  std::vector<std::string> wrap(const std::string& text, double limit, bool bold) {
    std::vector<std::string> lines;
    // Text that fits is returned untouched, with its spaces as they are, and empty text gives one
    // empty line.
    if (width(text, bold) <= limit) {
      lines.push_back(text);
      return lines;
    }
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(pos, end - pos);
      // Steps over the space. After the last word this lies past the end of the text and ends the
      // loop.
      pos = end + 1;
      // If a line holds four characters, "aa bbbb" gives "aa" and "bbbb": the joined text is too
      // wide, so the finished line is stored and the word starts a new one.
      const std::string joined = line.empty() ? word : line + " " + word;
      if (width(joined, bold) <= limit) {
        line = joined;
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line.clear();
      // Cuts full lines off a word that is too wide and leaves the rest to be joined with the next
      // word. With room for four characters, "abcdefghij" gives "abcd" and "efgh", and "ij" stays
      // in `line`.
      while (width(word, bold) > limit) {
        // The longest leading run of whole UTF-8 characters that fits (at least one).
        std::size_t cut = 0;
        std::size_t next = 0;
        // `next` moves to the end of one more character while `cut` stays at the last length that
        // fit. Bytes of the form 10xxxxxx continue a UTF-8 character and are stepped over, so none
        // is split.
        do {
          cut = next;
          next = cut + 1;
          while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80)
            ++next;
        } while (next <= word.size() && width(word.substr(0, next), bold) <= limit);
        // Even a single character can be wider than the limit. Taking it anyway shortens the word
        // each time, without which the loop would not end.
        if (cut == 0) cut = next;
        lines.push_back(word.substr(0, cut));
        word.erase(0, cut);
      }
      line = word;
    }
    // Ensures that the result has at least one line, which the row heights count on.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
  }

  // Borrowed: whoever creates the context destroys it.
  cairo_t* cr_;
  bool draw_;
  int total_;
  std::string running_head_;
  int page_ = 0;
  // The top of the next free line, in points from the top of the page and growing downwards.
  double y_ = TOP;
  double advance_[2][128] = {};
  bool bold_ = false;
  double size_ = 0;
  cairo_scaled_font_t* body_[2] = {nullptr, nullptr};
  // Glyphs of the current page awaiting flush, regular at index 0 and bold at 1, like body_ and
  // advance_.
  std::vector<cairo_glyph_t> pending_[2];
};

// A scope not known here is printed as the package has it.
std::string scope_basis(const std::string& scope) {
  if (scope == "FINAL_PERIOD") {
    return "FINAL_PERIOD: the compliance period ends in the reporting month";
  }
  if (scope == "INTERIM_MONITORING") {
    return "INTERIM_MONITORING: the compliance period continues after the reporting month";
  }
  return or_text(scope, "not evaluated");
}

// Sets the order and wording of the whole summary. It runs once to count and once to draw, so what
// it places may depend only on `data`, not on which pass is running.
void lay_out(Pages& pages, const SummaryData& data) {
  const PackageFacts& f = data.facts;
  const auto summary = [&f](const char* key) {
    return f.text(std::string("compliance_summary.") + key);
  };
  const auto report = [&f](const char* key) {
    return f.text(std::string("monthly_report.") + key);
  };
  const char* not_calculated = "not calculated";

  pages.begin();
  pages.title("Limitations on Subcontracting: monthly summary");
  pages.heading("Result");
  pages.fact("Contract", or_text(report("contract_id"), "not stated"));
  std::string month = or_text(report("reporting_period.month"), "not stated");
  if (f.has("monthly_report.reporting_period.start")) {
    month += " (" + report("reporting_period.start") + " through " +
             report("reporting_period.end") + ")";
  }
  pages.fact("Reporting month", month);
  if (f.has("compliance_summary.compliance_period.start")) {
    pages.fact("Compliance period",
               summary("compliance_period.start") + " through " + summary("compliance_period.end"));
    pages.fact("Compliance window",
               summary("compliance_period.start") + " through " + summary("evaluated_through"));
  } else {
    pages.fact("Compliance window", "not evaluated");
  }
  pages.fact("Basis", scope_basis(summary("evaluation_scope")));
  pages.fact("Reported status", summary("status"));
  pages.fact("Observed status", or_text(summary("observed_status"), not_calculated));
  pages.fact("Percentage", or_text(summary("percentage"), not_calculated));
  // Takes the first that is present: the calculated amount, then the reconciliation's validated
  // subtotal, marked as such so that it is not read as the result, then "not calculated".
  pages.fact("Counted amount (non-SSE subcontracting)",
             f.has("compliance_summary.counted_non_sse")
                 ? summary("counted_non_sse")
                 : (f.has("monthly_report.reconciliation.validated_counted_non_sse")
                        ? report("reconciliation.validated_counted_non_sse") +
                              " (validated subtotal, not calculated)"
                        : std::string(not_calculated)));
  pages.fact("Government payments received", or_text(summary("government_paid"), not_calculated));
  pages.fact("Excluded materials", or_text(summary("excluded_materials"), not_calculated));
  pages.fact("Eligible government payments", or_text(summary("denominator"), not_calculated));
  pages.fact("Limit (percent)", or_text(summary("limit_percent"), not_calculated));
  pages.fact("Warning margin (percentage points)",
             or_text(summary("warning_margin_percentage_points"), not_calculated));
  pages.fact("Remaining capacity", or_text(summary("remaining_capacity"), not_calculated));
  if (f.has("compliance_summary.input_status")) {
    pages.fact("Input status", summary("input_status"));
    pages.fact("Blocking exceptions", summary("blocking_exception_count"));
  }

  pages.heading("Workforce totals");
  // Listed here to fix the labels and their order, as members would return the totals sorted by
  // key.
  const std::vector<std::pair<const char*, const char*>> totals{
      {"Prime employees", "prime_employee_count"},
      {"Prime hours", "prime_hours"},
      {"Prime labor cost", "prime_labor_cost"},
      {"Subcontractor hours", "subcontractor_hours"},
      {"Subcontractor payments", "subcontractor_payments"},
      {"Data status", "data_status"}};
  // A missing or empty object leaves no scalars behind, so both cases end up here.
  if (f.members("monthly_report.workforce_totals").empty()) {
    pages.paragraph("Not evaluated.");
  } else {
    for (const auto& [label, key] : totals) {
      pages.fact(label, report((std::string("workforce_totals.") + key).c_str()));
    }
  }

  pages.heading("Source rows");
  // The presence of the physical row count stands for the evaluation having happened. It also
  // decides below between a number and "rows not evaluated".
  const bool evaluated = f.has("monthly_report.reconciliation.physical_rows");
  if (evaluated) {
    pages.fact("Physical rows", report("reconciliation.physical_rows"));
    for (const auto& [status, count] : f.members("monthly_report.reconciliation.row_counts")) {
      pages.fact("Rows " + status, count);
    }
  }
  for (const std::string& file_id : data.source_order) {
    const auto rows = data.rows_per_file.find(file_id);
    const std::string name = data.file_names.at(file_id);
    // Contract files are listed without a row count.
    if (name.ends_with("(contract)")) {
      pages.fact(name, "contract file " + file_id);
      continue;
    }
    // An unevaluated package read no rows: their count is not known, not zero.
    const std::string count =
        !evaluated ? std::string("rows not evaluated")
                   : std::to_string(rows == data.rows_per_file.end() ? 0 : rows->second) + " rows";
    pages.fact(name, count + "; file " + file_id);
  }

  pages.heading("Run");
  pages.fact("Run identifier", summary("run_id"));
  pages.fact("Manifest digest (SHA-256)", f.manifest_digest);
  pages.fact("Rule version", summary("rule_version"));
  pages.fact("Software version", report("audit.software_version"));

  pages.table("Counted non-SSE contributions",
              std::array<Column, 6>{{{"Record", 66, false},
                                     {"Source system", 72, false},
                                     {"Rule", 172, false},
                                     {"Amount", 54, true},
                                     {"Source file", 110, false},
                                     {"Row", 30, true}}},
              data.contributions);
  pages.table("Government payment contributions",
              std::array<Column, 4>{{{"Payment", 150, false},
                                     {"Government paid", 100, true},
                                     {"Materials", 100, true},
                                     {"Source", 154, false}}},
              data.payments);
  pages.table("Exceptions",
              std::array<Column, 4>{{{"State", 84, false},
                                     {"Code", 118, false},
                                     {"Message", 182, false},
                                     {"Source", 120, false}}},
              data.exceptions);
  pages.end();
}

// Called from inside cairo, which is C code, so no exception may pass through it. A failure of the
// sink becomes a status that cairo keeps, and check turns it into an Error afterwards.
cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  try {
    (*static_cast<const ByteSink*>(closure))(
        std::string_view(reinterpret_cast<const char*>(data), length));
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

void check(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw Error(std::string("PDF summary could not be written: ") + cairo_status_to_string(status));
  }
}

}  // namespace

// Reads the package once and lays the result out twice, since "Page N of M" needs the number of
// pages before the first one is drawn.
void write_summary_pdf(const PackageInput& input, const fs::path& destination) {
  const SummaryData data = gather(input);
  const std::string running_head =
      "Limitations on Subcontracting summary: contract " +
      or_text(data.facts.text("monthly_report.contract_id"), "not stated") + ", " +
      or_text(data.facts.text("monthly_report.reporting_period.month"), "month not stated");

  // Counting pass on a surface that draws nothing.
  int total = 0;
  {
    // The null extents make the surface unbounded. It serves only to give the counting pass a
    // context for measuring text.
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* cr = cairo_create(surface);
    Pages pages(cr, false, 0, running_head);
    lay_out(pages, data);
    total = pages.pages();
    // `pages` is still alive here, but its destructor releases only the fonts it holds references
    // to and does not use the context.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  atomic_write_with(destination, [&](const ByteSink& sink) {
    // cairo passes the address of the sink back to write_to_sink with each block of output, so the
    // surface must be finished before this lambda returns.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        write_to_sink, const_cast<ByteSink*>(&sink), PAGE_WIDTH, PAGE_HEIGHT);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(surface,
                                                                             cairo_surface_destroy);
    // cairo reports a failed creation through the status of the surface it returns, not through a
    // null pointer.
    check(cairo_surface_status(surface));
    // No creation or modification date: two summaries of one run are the same bytes.
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, "");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   "Limitations on Subcontracting summary");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Corvalen");
    cairo_t* cr = cairo_create(surface);
    {
      Pages pages(cr, true, total, running_head);
      lay_out(pages, data);
    }
    // Drawing errors stay recorded in the context, so the status is read before the context is
    // destroyed and checked after.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    check(drawn);
    // Finishing writes the rest of the document through the sink. Only after it does the surface's
    // status cover the whole output, hence the second check.
    cairo_surface_finish(surface);
    check(cairo_surface_status(surface));
  });
}

std::string suggested_file_name(const std::string& contract_id, const std::string& month,
                                Output output) {
  const auto plain = [](const std::string& text) {
    std::string out;
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and "AB/12 C"
    // becomes "AB_12_C".
    for (const char c : text) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      out.push_back(kept ? c : '_');
    }
    // A name of dots alone would stand for a folder.
    if (out.find_first_not_of('.') == std::string::npos) out.assign(out.size(), '_');
    return out;
  };
  std::string name = contract_id.empty() ? std::string("report") : plain(contract_id);
  if (!month.empty()) name += "-" + plain(month);
  return name + (output == Output::summary_pdf ? "-summary.pdf" : "-review.xlsx");
}

void write_summary_pdf(const WorkspaceBase& workspace, const std::string& run_id,
                       const fs::path& destination) {
  // Comes first, so that a refused destination stops the call before the package is read or a file
  // is written.
  workspace.check_export_destination(destination);
  write_summary_pdf(PackageInput::workspace_run(workspace, run_id), destination);
}

}  // namespace corvalen::review
