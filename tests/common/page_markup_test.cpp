// Reading text copied from a web page as the page shows it: what goes
// (marks, scripts, references), what a seller's own "<" or "&" keeps, and
// where the blocks and cells of a page leave their text.
#include "common/page_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

// The lines that hold text, one line feed between them: blocks may leave
// empty lines around them, which a reader of lines passes over.
std::string text_lines(const std::string& text) {
  std::string lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) lines += (lines.empty() ? "" : "\n") + text.substr(from, end - from);
    from = end + 1;
  }
  return lines;
}

TEST(PageMarkup, MarksGoAndTheSellersOwnSignsStay) {
  struct Case {
    std::string text;
    std::string joined;
    std::string own_lines;
  };
  const std::vector<Case> cases = {
      {R"(材质：<span style="color:red">高温陶瓷</span>)", "材质：高温陶瓷", "材质：高温陶瓷"},
      {"<p>第一段</p><p>第二段</p>", "第一段第二段", "第一段\n第二段"},
      {"一行<br>二行<br/>三行", "一行二行三行", "一行\n二行\n三行"},
      {"<ul><li>防烫</li><li>防漏</li></ul>", "防烫防漏", "防烫\n防漏"},
      {"<table><tr><td>保质期</td><td>长期</td></tr><tr><th>产地</th><td>景德镇</td></tr></table>",
       "保质期长期产地景德镇", "保质期\t长期\n产地\t景德镇"},
      {"<script>alert('x')</script>正文<style>p{color:red}</style>", "正文", "正文"},
      // A "<" that opens no element is the seller's own text.
      {"适用：<3岁儿童需大人陪同", "适用：<3岁儿童需大人陪同", "适用：<3岁儿童需大人陪同"},
      {"价格<200元，满减>50元", "价格<200元，满减>50元", "价格<200元，满减>50元"},
      {"<p 未闭合的标记", "<p 未闭合的标记", "<p 未闭合的标记"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_markup(c.text), c.joined);
    EXPECT_EQ(text_lines(without_markup(c.text, MarkupBlocks::kOwnLines)), c.own_lines);
  }
}

TEST(PageMarkup, ReferencesReadAsTheirCharactersAndLoneAmpersandsStay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"容量&nbsp;350ml&amp;杯口8cm", "容量 350ml&杯口8cm"},
      {"&lt;3岁&gt; &quot;原装&quot; &#39;正品&apos;", "<3岁> \"原装\" '正品'"},
      {"&#20214;&#x4EF6;", "件件"},
      // No ";" closes them: a seller's own "&", however many.
      {"A&B&C&D 买一送一&满99包邮", "A&B&C&D 买一送一&满99包邮"},
      // Naming no character, or a control character: kept as written.
      {"&bogus; &#0; &#7; &#x110000;", "&bogus; &#0; &#7; &#x110000;"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(without_character_references(text), shown);
  }
}

// A seller's long text of "&" or "<" with nothing closing them is read in
// one pass: many marks that never close, many ampersands.
TEST(PageMarkup, UnclosedSignsInBulkAreKept) {
  const std::string ampersands(200'000, '&');
  EXPECT_EQ(without_character_references(ampersands), ampersands);
  std::string opens;
  for (int i = 0; i < 50'000; ++i) opens += "<p ";
  EXPECT_EQ(without_markup(opens), opens);
}

}  // namespace
}  // namespace lumora
