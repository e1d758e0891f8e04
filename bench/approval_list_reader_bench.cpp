// One read of the approval list reader script in an approval window showing
// a review list of 1,000 rows (headless Chromium on the fixture platform
// pages): the page builds its rows from one small row template, most of
// them waiting for review. A Meituan list (a table) and a Pinduoduo console
// list (rows of classed blocks, with the list evidence test over every
// classed node). Goal: ≤ 300 ms a read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json/value.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_page_server.h"
#include "sessions/approval_list_reader.h"
#include "shell/browser_process.h"
#include "shell/chromium_shell.h"
#include "shell/page_script.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

// Goes into both pages as their loop bound and into the number of rows a read must reach. Rows
// with i % 10 == 9 are the passed ones, so there are kRows / 10 of them for any count: 100 of
// 1,000 here.
constexpr int kRows = 1000;

// Every row: a 16-digit order number, customer, product link, amount,
// address and its controls; every tenth row is already passed.
constexpr std::string_view kMeituanList = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>美团医药 · 处方审核</title></head><body>
<h1>处方审核</h1>
<table id="rows"><tr><th>订单</th><th>商品</th><th>金额</th><th>状态</th><th>操作</th></tr></table>
<script>
(function () {
  var rows = [];
  for (var i = 0; i < ROWS; i += 1) {
    var passed = i % 10 === 9;
    rows.push('<tr id="row-' + i + '"><td>订单号：' + (1234567890000000 + i) + ' 用户名：顾客' + i + '</td>' +
      '<td><a href="#">布洛芬缓释胶囊 0.3g*' + (i % 40 + 10) + '粒</a></td>' +
      '<td>实付金额：¥' + (20 + i % 80) + '.50 配送地址：朝阳区望京街' + i + '号</td>' +
      '<td>' + (passed ? '审核通过' : '待审核') + '</td>' +
      '<td><button>' + (passed ? '查看' : '去审核') + '</button> <span>详情</span></td></tr>');
  }
  document.getElementById('rows').insertAdjacentHTML('beforeend', rows.join(''));
})();
</script>
</body></html>)html";

// The script writes the rows with innerHTML because the table-body block starts empty and the head
// sits outside it; the Meituan page appends instead, since its header row shares the table.
constexpr std::string_view kPinduoduoList = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>拼多多商家后台</title></head><body>
<nav class="menu"><span>后台首页</span> <span>发货管理</span> <span>订单查询</span> <span>处方单管理</span></nav>
<div class="rx-table"><div class="table-head"><span>处方单号</span><span>审核状态</span><span>操作</span></div>
<div id="rows" class="table-body"></div></div>
<script>
(function () {
  var rows = [];
  for (var i = 0; i < ROWS; i += 1) {
    var passed = i % 10 === 9;
    rows.push('<div class="table-row" data-row-key="k' + i + '"><span class="cell">订单编号：240301-' +
      (778899000000 + i) + '</span><span class="cell">用药人：顾客' + i + '</span>' +
      '<span class="cell"><a href="/rx/detail/' + i + '">布洛芬缓释胶囊 0.3g*' + (i % 40 + 10) + '粒</a></span>' +
      '<span class="cell">' + (passed ? '审核通过' : '待审核') + '</span>' +
      '<span class="cell"><a href="/rx/detail/' + i + '">' + (passed ? '查看' : '去审核') + '</a></span></div>');
  }
  document.getElementById('rows').innerHTML = rows.join('');
})();
</script>
</body></html>)html";

// Replaces just the first "ROWS", so the page's loop reads i < 1000. The match is case-sensitive
// and passes over the id 'rows'. A page must contain the marker: without it find gives npos and
// replace throws std::out_of_range.
std::string with_rows(std::string_view page) {
  std::string text(page);
  text.replace(text.find("ROWS"), 4, std::to_string(kRows));
  return text;
}

// An answer whose "approvals" is missing or not an array counts as 0 rows, so the wait in
// read_list takes it as a page not ready yet and reads again.
std::size_t row_count(const lumora::json::Value& answer) {
  const lumora::json::Value* rows = answer.find("approvals");
  return rows != nullptr && rows->is_array() ? rows->as_array().size() : 0;
}

// `path` is the key the page is served under and `url_path` is what the window opens. They differ
// for Meituan, whose address has a part after '#', which a browser keeps to itself and does not
// send to the server.
void read_list(benchmark::State& state, std::string_view host, std::string_view path, std::string_view page,
               std::string_view url_path) {
  const std::filesystem::path home = lumora::bench::make_temp_folder();
  {
    // The inner block ends the shell first and then the page server, both before the folder
    // holding the browser profile is removed.
    FixturePageServer pages;
    pages.set_page(std::string(path), FixturePage{.body = with_rows(page)});
    auto options = lumora::shell::ChromiumShellOptions::from_config();
    options.headless = true;
    options.account_browser_switches = pages.browser_switches();
    lumora::shell::ChromiumShell shell(options);
    const std::string label = "platform-approval-bench-prescription";
    lumora::shell::WindowOptions spec;
    spec.label = label;
    spec.url = FixturePageServer::url(host, url_path);
    spec.visible = false;
    spec.profile_dir = home / "profile";
    spec.browser_switches.assign(std::begin(lumora::shell::kBackgroundPageSwitches),
                                 std::end(lumora::shell::kBackgroundPageSwitches));
    // The waiting rows: 1000 - 100 = 900. The wait below asks for at least this many, so an answer
    // that also held the passed rows would do.
    const std::size_t expected = kRows - kRows / 10;
    auto read = [&] {
      return lumora::shell::run_page_script(shell, label, lumora::sessions::approval_list_reader_script(),
                                               lumora::sessions::kApprovalListReaderTimeout);
    };
    if (auto created = shell.create(spec); !created) {
      state.SkipWithError(created.error().c_str());
    } else {
      // Waits until the page built its rows and the reader sees them.
      std::size_t seen = 0;
      // The limit is checked between reads, so a read begun just before it can still run up to its
      // own timeout. Failed reads in this phase are retried, not reported.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline) {
        auto answer = read();
        if (answer && (seen = row_count(*answer)) >= expected) break;
        std::this_thread::sleep_for(50ms);
      }
      // Once an error is set before the loop, the benchmark library does not enter the loop body,
      // so no time is measured on a half-built page.
      if (seen < expected) state.SkipWithError(("the reader saw " + std::to_string(seen) + " rows").c_str());
      for (auto _ : state) {
        auto answer = read();
        if (!answer) {
          state.SkipWithError(answer.error().c_str());
          // SkipWithError does not leave a range-for loop by itself, hence the break.
          break;
        }
        seen = row_count(*answer);
        benchmark::DoNotOptimize(seen);
      }
      // Holds the count from the last successful read, not a sum or an average over the
      // iterations.
      state.counters["rows_read"] = static_cast<double>(seen);
    }
  }
  // With an error code the removal does not throw on a file system error, so a leftover folder
  // does not end the run.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

void BM_ReadMeituanList1000Rows(benchmark::State& state) {
  read_list(state, lumora::domain::kMeituanPharmacyHost, "/main/frame", kMeituanList,
            "/main/frame#/page/ysorder#/");
}
void BM_ReadPinduoduoList1000Rows(benchmark::State& state) {
  read_list(state, lumora::domain::kPinduoduoMerchantHost, "/prescription/list", kPinduoduoList,
            "/prescription/list");
}
// The library calls the function anew for each repetition, so each has its own browser, profile
// and page; that setup stays outside the timed loop.
BENCHMARK(BM_ReadMeituanList1000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadPinduoduoList1000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
