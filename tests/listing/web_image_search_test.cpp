/*
 * Checks how image results are read out of a search page and how the search request is sent. The
 * reader is tested on HTML strings alone, while the search runs against a local fake server whose
 * route is set again before each new answer. A page without results counts as success with an
 * empty list; HTTP, address and transport failures come back as error texts.
 */
#include "listing/web_image_search.h"

#include <gtest/gtest.h>

#include "common/json/text_reader.h"
#include "fakes/fake_openai_server.h"
#include "net/http_failure_texts.h"

namespace lumora::listing {
namespace {

// The error text of a result, or "" when it succeeded.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;

// One result attribute as the page escapes it.
std::string meta_attribute(std::string_view json) {
  // Only quotes are escaped, which is enough for the JSON used with it. Cases that need other
  // entities, broken JSON or a line break write the attribute out by hand.
  std::string escaped;
  for (char c : json) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  return "m=\"" + escaped + "\"";
}

TEST(WebImageSearch, ReadsTheResultAttributesOfAPage) {
  struct Case {
    std::string_view name;
    // The page text handed to the reader, often just bare attributes with no tag around them,
    // since the reader looks for the attribute and not for an element.
    std::string html;
    std::vector<ImageSearchResult> expected;
  };
  // The title and the page address have spaces around them that a_result lacks, so each case using
  // this object also checks trimming.
  const std::string a =
      R"({"t":" Acme X3 ","purl":" https://shop.example/x3 ","murl":"https://img.example/x3.jpg","w":800,"h":600})";
  const ImageSearchResult a_result{"Acme X3", "https://shop.example/x3", "https://img.example/x3.jpg", 800, 600};
  // A result needs a title that isn't blank and https for both addresses, or it is skipped whole.
  // A bad size costs only that size: 4294967295 still fits 32 bits and is kept, while 4294967296,
  // -1, 600.5 and "800" are left out. The m must start a word, so "datam=" and "图m=" don't match
  // but "x-m=" does. In {x}.jpg the brace is followed by a dot, so the object runs on to the brace
  // before the closing quote.
  const Case cases[] = {
      {"one result, trimmed", "<a class=\"iusc\" " + meta_attribute(a) + " href=\"#\">", {a_result}},
      {"no attribute", "<html><body>nothing here</body></html>", {}},
      {"http image skipped",
       meta_attribute(R"({"t":"T","purl":"https://p.example/","murl":"http://i.example/1.jpg"})") + " " +
           meta_attribute(a),
       {a_result}},
      {"http page skipped",
       meta_attribute(R"({"t":"T","purl":"http://p.example/","murl":"https://i.example/1.jpg"})"),
       {}},
      {"blank title skipped",
       meta_attribute(R"({"t":" \t","purl":"https://p.example/","murl":"https://i.example/1.jpg"})"),
       {}},
      {"missing title skipped",
       meta_attribute(R"({"purl":"https://p.example/","murl":"https://i.example/1.jpg"})"),
       {}},
      {"sizes as text or fraction or negative are left out",
       meta_attribute(R"({"t":"T","purl":"https://p.example/","murl":"https://i.example/1.jpg","w":"800","h":600.5})") +
           meta_attribute(
               R"({"t":"U","purl":"https://p.example/","murl":"https://i.example/2.jpg","w":-1,"h":4294967296})") +
           meta_attribute(R"({"t":"V","purl":"https://p.example/","murl":"https://i.example/3.jpg","w":4294967295})"),
       {{"T", "https://p.example/", "https://i.example/1.jpg", std::nullopt, std::nullopt},
        {"U", "https://p.example/", "https://i.example/2.jpg", std::nullopt, std::nullopt},
        {"V", "https://p.example/", "https://i.example/3.jpg", 4294967295u, std::nullopt}}},
      {"an entity escaped twice is decoded once",
       R"(m="{&quot;t&quot;:&quot;Say &amp;quot;hi&amp;quot; &lt;3 &#39;x&#39;&quot;,&quot;purl&quot;:&quot;https://p.example/?a=1&amp;b=2&quot;,&quot;murl&quot;:&quot;https://i.example/1.jpg&quot;}")",
       {{"Say &quot;hi&quot; <3 'x'", "https://p.example/?a=1&b=2", "https://i.example/1.jpg", std::nullopt,
         std::nullopt}}},
      {"the same image twice is kept twice", meta_attribute(a) + meta_attribute(a), {a_result, a_result}},
      {"an m inside a word is no attribute", "data" + meta_attribute(a) + " x-" + meta_attribute(a), {a_result}},
      {"a letter of any script ends no word, punctuation does",
       "图" + meta_attribute(a) + "，" + meta_attribute(a),
       {a_result}},
      {"invalid JSON skipped, later ones read", R"(m="{&quot;t&quot;: oops}" )" + meta_attribute(a), {a_result}},
      {"the object ends at the first brace before a quote, across lines",
       "m=\"{&quot;t&quot;:&quot;T&quot;,\n&quot;purl&quot;:&quot;https://p.example/&quot;,&quot;murl&quot;:"
       "&quot;https://i.example/{x}.jpg&quot;}\"",
       {{"T", "https://p.example/", "https://i.example/{x}.jpg", std::nullopt, std::nullopt}}},
      {"an object not starting with a quoted key is no attribute", R"(m="{ &quot;t&quot;:1}")", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_image_search_results(c.html), c.expected) << c.name;
}

TEST(WebImageSearch, DecodesTheFiveEntitiesOnceInOrder) {
  EXPECT_EQ(decode_html_entities("&quot;&#39;&lt;&gt;&amp;"), "\"'<>&");
  // The ampersand has to be decoded last. Were it first, &amp;quot; would become &quot; and then a
  // bare quote, which could end a JSON string too early. Other entities such as &nbsp; stay as
  // they are.
  EXPECT_EQ(decode_html_entities("&amp;quot; &amp;amp; &nbsp;"), "&quot; &amp; &nbsp;");
}

TEST(WebImageSearch, SendsTheQueryFormEncodedAsABrowserAndReadsThePage) {
  FakeOpenAiServer server;
  const std::string page =
      R"(<div><a m="{&quot;t&quot;:&quot;A&quot;,&quot;purl&quot;:&quot;https://p.example/a&quot;,&quot;murl&quot;:&quot;https://i.example/a.jpg&quot;}"></a>)"
      R"(<a m="{&quot;t&quot;:&quot;B&quot;,&quot;purl&quot;:&quot;https://p.example/b&quot;,&quot;murl&quot;:&quot;https://i.example/b.jpg&quot;}"></a></div>)";
  server.on("GET", "/images/search", FakeAnswer::text(200, page));
  // The base ends in a slash here and has none in the failure test; in this case the target below
  // must still have a single slash before "images".
  WebReferenceServices services{.search_base = server.url("/bing/")};

  // A limit of 0 leaves both results of the page, while the limit of 1 further down cuts them to
  // one.
  auto results = search_web_images(services, "Acme 电动牙刷 X3+ & co", 0);
  ASSERT_TRUE(results) << results.error();
  // Fatal on purpose, because the next line indexes the second result.
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[1].image_url, "https://i.example/b.jpg");
  const auto request = server.last_request();
  // Spaces become +, so a real + must be sent as %2B, or it would be read back as a space. A bare
  // & would end the query early, hence %26. Other characters go out as UTF-8 bytes, 电 as
  // %E7%94%B5.
  EXPECT_EQ(request.target, "/bing/images/search?q=Acme+%E7%94%B5%E5%8A%A8%E7%89%99%E5%88%B7+X3%2B+%26+co&form=HDRSC2");
  EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) RivedIzoduredu/1.0");

  auto first = search_web_images(services, "x", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
}

TEST(WebImageSearch, ReportsEachFailureWithItsOwnText) {
  FakeOpenAiServer server;
  server.on("GET", "/images/search", FakeAnswer::text(429, "slow down"));
  auto limited = search_web_images({.search_base = server.url("")}, "x", 0);
  EXPECT_EQ(error_of(limited), "在线图片检索返回 HTTP 429");

  // A 200 answer without any result attribute isn't a failure, so callers must check for an empty
  // list separately.
  server.on("GET", "/images/search", FakeAnswer::text(200, "<html>no results</html>"));
  auto empty = search_web_images({.search_base = server.url("")}, "x", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // This base can't be made into an address, so the error has its own prefix, apart from the one
  // for failed requests. Only the prefix is compared, as the detail after it may vary.
  auto bad_base = search_web_images({.search_base = "not an address"}, "x", 0);
  EXPECT_TRUE(error_of(bad_base).starts_with("图片检索地址构建失败: ")) << error_of(bad_base);

  // The connection ends without an answer, so there is no HTTP status to report and the text
  // differs from the 429 case.
  server.on("GET", "/images/search", FakeAnswer::dropped());
  auto dropped = search_web_images({.search_base = server.url("")}, "x", 0);
  EXPECT_TRUE(error_of(dropped).starts_with("在线图片检索失败: ")) << error_of(dropped);

  server.on("GET", "/images/search", FakeAnswer::text(200, "<html></html>").delayed(std::chrono::seconds(2)));
  WebReferenceServices impatient{.search_base = server.url("")};
  // The answer takes two seconds and the whole search may take 200 ms, a gap wide enough that a
  // slow machine still times out. The full text is compared, so a timeout can't pass as some other
  // transport failure.
  impatient.search_timeouts.total = std::chrono::milliseconds(200);
  EXPECT_EQ(error_of(search_web_images(impatient, "x", 0)),
            "在线图片检索失败: " + std::string(net::kAnswerTimedOutText));
}

}  // namespace
}  // namespace lumora::listing
