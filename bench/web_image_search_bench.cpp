// Reading the image results out of a 2 MB search page (goal ≤ 20 ms):
//  - BM_ReadSearchPage/typical: 150 results, each result's metadata
//    attribute inside some 3 kB of other markup, scripts between them;
//  - BM_ReadSearchPage/dense: the page is nothing but result attributes
//    (≈ 2,800 of them), the parser's worst case.
// `results` is the number read, `page_mb` the page's size.
#include <benchmark/benchmark.h>

#include <string>

#include "listing/web_image_search.h"

namespace {

std::string result_attribute(int index) {
  const std::string n = std::to_string(index);
  std::string meta =
      R"({"cid":"a)" + n + R"(","purl":"https://shop)" + n +
      R"(.example.com/products/acme-x3-pro-sonic-toothbrush?ref=img&amp;id=)" + n + R"(","murl":"https://img)" + n +
      R"(.example-cdn.com/photos/2024/acme/x3-pro/)" + n +
      R"(-front-white.jpg","turl":"https://tse.example.net/th?id=OIP.)" + n +
      R"(","md5":"0f0e1d2c3b4a45968877665544332211","shkey":"","t":"Acme 声波电动牙刷 X3 Pro 白色 &lt;官方&gt; 款 )" +
      n + R"(","mid":"ABCDEF)" + n + R"(","desc":"五档清洁模式 磁悬浮声波马达 IPX7 全身防水","w":1600,"h":1600})";
  std::string escaped;
  for (char c : meta) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  return "<div class=\"imgpt\"><a class=\"iusc\" style=\"height:180px;width:180px\" m=\"" + escaped +
         "\" href=\"/images/search?view=detailV2&amp;id=" + n +
         "\"><img class=\"mimg\" src=\"https://tse.example.net/th?id=" + n + "\" alt=\"Acme X3\"></a></div>";
}

std::string search_page(bool dense, std::size_t size, int& count) {
  std::string page = "<!doctype html><html><head><title>Acme X3 Pro - 图片</title></head><body>";
  const std::string filler =
      "<script>var _G={ST:(new Date),Mkt:\"zh-CN\",RTL:false,Ver:\"16\",IG:\"0F0E1D2C\",EventID:\"abc\"};"
      "function sj_evt(n,t){return n&&t;}</script><div class=\"b_footerItems\"><ul><li><a href=\"/help\">帮助</a>"
      "</li><li><a href=\"/privacy\">隐私</a></li></ul></div>";
  count = 0;
  while (page.size() < size) {
    page += result_attribute(count++);
    if (!dense) {
      while (page.size() < static_cast<std::size_t>(count) * (size / 150)) page += filler;
    }
  }
  page += "</body></html>";
  return page;
}

void BM_ReadSearchPage(benchmark::State& state) {
  int built = 0;
  const std::string page = search_page(state.range(0) == 1, 2 * 1024 * 1024, built);
  std::size_t read = 0;
  for (auto _ : state) {
    auto results = lumora::listing::read_image_search_results(page);
    read = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["results"] = static_cast<double>(read);
  state.counters["page_mb"] = static_cast<double>(page.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadSearchPage)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
