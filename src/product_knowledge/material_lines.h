#pragma once

// The lines of a seller's product material: the text cut into segments and
// each segment into a key and a value. Both the knowledge analyzer and the
// product engine's fact extraction read the material this way.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::product_knowledge {

struct MaterialLine {
  std::string_view key;
  std::string_view value;
  bool has_separator = false;
  bool parted_at_tab = false;  // two cells of a spreadsheet row, no colon between
  // A line that states nothing: a question-and-answer sheet's heading row
  // ("问题<TAB>答案") or a row whose last cell is empty ("能装热茶吗<TAB>").
  // It keeps its place among the lines, whose numbers name the analysed
  // items (also of sheets stored before such lines were told apart).
  bool no_fact = false;
};

// Key and value around the first "：", else the first ":", both trimmed. A
// full-width colon wins even when an ASCII one stands earlier. An ASCII
// colon between two digits (a time, a ratio) or before "//" (a web address)
// parts nothing. Without a colon the first tab (between the cells of a row
// copied from a spreadsheet) parts them; without either the whole segment,
// trimmed, is the value.
MaterialLine split_material_line(std::string_view segment);

// The valued lines of a material together with the text they are views
// into, which stays in place when the object is moved.
class MaterialLines {
 public:
  MaterialLines(std::unique_ptr<const std::string> text, std::vector<MaterialLine> lines)
      : text_(std::move(text)), lines_(std::move(lines)) {}
  std::vector<MaterialLine>::const_iterator begin() const { return lines_.begin(); }
  std::vector<MaterialLine>::const_iterator end() const { return lines_.end(); }
  std::size_t size() const { return lines_.size(); }

 private:
  std::unique_ptr<const std::string> text_;
  std::vector<MaterialLine> lines_;
};

// The lines of the material that carry a value, in order: the material
// read as a page shows it (a description copied as a product page's source
// loses its marks, each paragraph, list item and table row a line with a
// row's cells apart at a tab, "&nbsp;" a blank and "&amp;" an '&' rather
// than a ';' that cuts a line), then cut at line feeds, ";" and "；" (a
// byte-order mark opening it dropped). Sheets keep the text as the seller
// entered it, so those stored before and after read the same. The
// knowledge analyzer makes its items of these lines, item n of the n-th
// line, and the product engine its facts, both passing over the lines of no
// fact.
MaterialLines valued_material_lines(std::string_view text);

// The text with the quoting of cells copied from a spreadsheet undone. A
// spreadsheet puts a cell holding a line break, a tab or a quote between
// quotes, doubling the quotes inside: "一年保修<LF>人为损坏不保" read line by
// line gave a buyer '"一年保修' and '人为损坏不保"'. A cell opening a line or
// following a tab, opening with '"' and closing with a lone '"' before a
// tab, a line end or the end of the text loses the two quotes, its doubled
// quotes become one and its line breaks one space each. Anything else, a
// quote that closes nowhere or mid-cell included, is kept as written.
std::string without_cell_quoting(std::string_view text);

// Whether a value is a spreadsheet formula rather than what its cell shows:
// "=" and a function call ("=HYPERLINK(", "=VLOOKUP(") or a cell reference
// ("=B2", "=Sheet1!A1*2"), as a sheet exported with its formulas reads. The
// value a formula shows exists only in the spreadsheet.
bool is_formula_cell(std::string_view value);

}  // namespace lumora::product_knowledge
