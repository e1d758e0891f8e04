// Text copied from a web page or written as one, read as the page shows it.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// Where the marks of block elements ("<p>", "<br>", "</li>", "<tr>") leave
// their text: joined to its neighbours, or on lines of its own, with the
// cells of a table row ("<td>", "<th>") apart at a tab as a spreadsheet
// row is.
enum class MarkupBlocks { kJoined, kOwnLines };

// The text without page markup: the marks of the elements go, and a script
// or style element goes whole. "<" before anything else ("<3", "<200元")
// is left alone.
std::string without_markup(std::string_view text, MarkupBlocks blocks = MarkupBlocks::kJoined);

// The character references of a page's text ("&nbsp;", "&amp;", "&lt;",
// "&gt;", "&quot;", "&#39;", "&apos;", "&#20214;", "&#x4EF6;") as the
// characters they stand for, a no-break space as a plain one. A reference
// naming no character, or a control character, stays as written.
std::string without_character_references(std::string_view text);

}  // namespace lumora
