// The accessibility fallback for JD: the reader's recorded output turned
// into the buyer's name and messages, the reader program run with a time
// limit (a program that never exits is killed), and one read handed to the
// processor on a real database with its audit events.
#include "jd_client/jd_accessibility_reader.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "jd_client/jd_accessibility_reader_output.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/temp_dir.h"

namespace lumora::jd_client {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kLabel = "jd_小李";
constexpr std::string_view kStore = "某某旗舰店";

// Does both steps, from text to items to messages, with the fixed label and store name that mark
// the seller's side.
std::vector<JdAccessibilityMessage> messages_of(std::string_view output) {
  return jd_accessibility_messages(parse_accessibility_output(output), kLabel, kStore);
}

TEST(JdAccessibilityOutput, LinesBecomeItems) {
  // One input covers the line rules: values are trimmed, a line without a tab is dropped, just the
  // first tab splits, a lone tab gives an empty item, each invalid UTF-8 byte becomes U+FFFD, and
  // the last line needs no line break.
  const std::string output = std::string("Custom\t 张三 \r\nno tab here\nText\t10:01:02\tmore\n\t\n") +
                             "Text\t\xff\xfe\n" + "Text\tlast";
  EXPECT_EQ(parse_accessibility_output(output),
            (std::vector<AccessibilityItem>{{"Custom", "张三"},
                                            {"Text", "10:01:02\tmore"},
                                            {"", ""},
                                            {"Text", "\uFFFD\uFFFD"},
                                            {"Text", "last"}}));
  EXPECT_TRUE(parse_accessibility_output("").empty());
}

TEST(JdAccessibilityOutput, BuyerMessagesFromRecordedText) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<JdAccessibilityMessage> expected;
  };
  // A message is a Text item right after a Text time stamp, and the item after it can show that
  // the seller wrote it. In the first case 图片 follows no stamp, so it is only that next item. A
  // text that looks like a stamp is used twice: 10:01:03 is the message of 10:01:02 and then the
  // stamp of 好的.
  const std::vector<Case> cases = {
      {"a question followed by another text", "Text\t10:01:02\nText\t发什么快递？\nText\t图片\n",
       {{"10:01:02", "发什么快递？"}}},
      {"a question at the end", "Text\t10:01:02\nText\t发什么快递？\n", {{"10:01:02", "发什么快递？"}}},
      {"followed by the account label: the seller's own", "Text\t10:01:02\nText\t默认中通\nText\tjd_小李\n", {}},
      {"followed by the store name as Custom: still the buyer's",
       "Text\t10:01:02\nText\t在吗\nCustom\t某某旗舰店\n", {{"10:01:02", "在吗"}}},
      {"read receipt and notices", "Text\t10:01:02\nText\t已读\nText\t10:01:03\nText\t欢迎您光临本店\n"
       "Text\t10:01:04\nText\t客服响应不及时，请尽快回复客户\n", {}},
      {"seller-side name as the text", "Text\t10:01:02\nText\t客服助手\n", {}},
      {"month and day stamp", "Text\t12-17 10:01:02\nText\t还有货吗\n", {{"12-17 10:01:02", "还有货吗"}}},
      {"stamps of other shapes", "Text\t10:01\nText\ta\nText\t2026-12-17 10:01:02\nText\tb\n", {}},
      {"Custom items are not messages", "Custom\t10:01:02\nText\ta\nText\t10:01:02\nCustom\tb\n", {}},
      {"a text that is itself a stamp", "Text\t10:01:02\nText\t10:01:03\nText\t好的\n",
       {{"10:01:02", "10:01:03"}, {"10:01:03", "好的"}}},
      {"empty text", "Text\t10:01:02\nText\t \n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(messages_of(c.output), c.expected) << c.name;
}

TEST(JdAccessibilityOutput, BuyerName) {
  struct Case {
    std::string output;
    std::string expected;
  };
  // The name is the first Custom item left after skipping seller-side names, the store name,
  // bracketed texts and empty values. In the first case 王五 is passed over as a Text item, 张三 is
  // taken and 李四 comes too late. With nothing left, the general name 京东顾客 is used.
  const std::vector<Case> cases = {
      {"Custom\t其他客服\nCustom\t某某旗舰店\nCustom\t[图片]\nText\t王五\nCustom\t\nCustom\t张三\nCustom\t李四\n",
       "张三"},
      {"Custom\tjd_小李\nCustom\t客服助手\n", "京东顾客"},
      {"", "京东顾客"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jd_accessibility_buyer_name(parse_accessibility_output(c.output), kLabel, kStore), c.expected);
  }
}

TEST(JdAccessibilityOutput, ExitTexts) {
  // Error output is trimmed and added after a colon; if it is blank, the colon goes too. The small
  // codes are printed in decimal and the large one in hexadecimal.
  EXPECT_EQ(accessibility_exit_text(2, "  NO_WINDOW\r\n"), "UI Automation exited with exit code: 2: NO_WINDOW");
  EXPECT_EQ(accessibility_exit_text(4, "NO_ACCESSIBLE_CONTENT windows=3"),
            "UI Automation exited with exit code: 4: NO_ACCESSIBLE_CONTENT windows=3");
  EXPECT_EQ(accessibility_exit_text(0xC0000142u, ""), "UI Automation exited with exit code: 0xc0000142");
  EXPECT_EQ(accessibility_exit_text(1, " \n"), "UI Automation exited with exit code: 1");
}

TEST(JdAccessibilityCommand, ScriptIsOneArgumentForTheProcess) {
  const AccessibilityCommand command = jd_accessibility_command(4242);
  EXPECT_EQ(command.program, "powershell.exe");
  ASSERT_EQ(command.arguments.size(), 6u);
  // Compares everything but the last argument, which is the script itself.
  EXPECT_EQ(std::vector<std::string>(command.arguments.begin(), command.arguments.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  const std::string& script = command.arguments.back();
  // The placeholder must be gone and the process id filled in as a plain number on its own line.
  EXPECT_EQ(script.find("$PROCESS_ID"), std::string::npos);
  EXPECT_NE(script.find("$targetPid = 4242\n"), std::string::npos);
}

// Lets the runner be tested with small shell scripts in place of the real reader program.
AccessibilityCommand shell(std::string script) { return {.program = "/bin/sh", .arguments = {"-c", std::move(script)}}; }

TEST(JdAccessibilityRunner, CapturesBothOutputsAndTheExitCode) {
  // A nonzero exit is still a successful run here: the runner hands back the code and both
  // outputs, and judging them is left to the caller. The 30 second limit is far more than these
  // scripts need, so it does not decide the result.
  auto run = run_accessibility_command(shell("printf 'Text\\t10:01:02\\n'; printf NO_WINDOW >&2; exit 2"),
                                       milliseconds(30'000));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 2u);
  EXPECT_EQ(run->standard_output, "Text\t10:01:02\n");
  EXPECT_EQ(run->standard_error, "NO_WINDOW");

  auto killed = run_accessibility_command(shell("kill -9 $$"), milliseconds(30'000));
  ASSERT_TRUE(killed) << killed.error();
  // A program ended by a signal is reported the way a shell does it, as 128 plus the signal
  // number, here 137.
  EXPECT_EQ(killed->exit_code, 128u + 9u);

  auto missing = run_accessibility_command({.program = "no-such-reader-program", .arguments = {}},
                                           milliseconds(30'000));
  // A program that cannot be started is an error and not a run, and the text has to name it.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-reader-program"), std::string::npos) << missing.error();
}

TEST(JdAccessibilityRunner, AReaderThatNeverExitsIsKilled) {
  testing::TempDir folder;
  // The shell writes its own process id, and exec then turns that same process into sleep. The
  // file therefore names exactly the process that the runner has to kill.
  const std::string pid_file = (folder.path() / "pid").string();
  // One holds its output open and sleeps; the other closes its output first.
  const std::vector<std::string> scripts = {"echo $$ > '" + pid_file + "'; exec /bin/sleep 600",
                                            "echo $$ > '" + pid_file + "'; exec /bin/sleep 600 >&- 2>&-"};
  // The second script reaches end of output at once, so a runner that applied its limit only while
  // reading would wait for the whole sleep.
  for (const std::string& script : scripts) {
    auto reader = command_accessibility_reader([&](std::uint32_t) { return shell(script); }, milliseconds(300));
    auto run = reader->read(7);
    ASSERT_FALSE(run) << script;
    EXPECT_EQ(run.error(), "UI Automation did not finish within 300 ms");
    std::ifstream in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << script;
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still be found, so ESRCH shows that it was also reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << script;
    EXPECT_EQ(errno, ESRCH) << script;
  }
}

// A reader that answers recorded runs, one per read.
class RecordedReader final : public AccessibilityReader {
 public:
  // Fill this with one entry per expected read before use; front() on an empty vector is
  // undefined.
  std::vector<Result<AccessibilityRun>> runs;
  std::vector<std::uint32_t> asked;

  Result<AccessibilityRun> read(std::uint32_t process_id) override {
    asked.push_back(process_id);
    // Copied before erase, which destroys the element that front() refers to.
    Result<AccessibilityRun> next = runs.front();
    runs.erase(runs.begin());
    return next;
  }
};

constexpr std::string_view kJdStore = R"sql(
  PRAGMA foreign_keys = OFF;
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at) VALUES
    ('s-jd', 'jd', '某某旗舰店', 'REAL', 'a-jd', 1, 'draft', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) VALUES
    ('a-jd', 's-jd', 'jd', 'jd_小李', 'p-jd', 't', 't');
  PRAGMA foreign_keys = ON;
)sql";

// Yields the buyer 张三 and two messages, 发什么快递？ at 10:01:02 and 能便宜点吗 at 10:03:00. 其他客服 is a
// seller-side name, 默认中通 is followed by the account label and so is the seller's, and 已读 is a read
// receipt.
constexpr std::string_view kRecordedWindow =
    "Custom\t其他客服\nCustom\t张三\nText\t10:01:02\nText\t发什么快递？\nText\t10:01:05\nText\t默认中通\n"
    "Text\tjd_小李\nText\t10:02:00\nText\t已读\nText\t10:03:00\nText\t能便宜点吗\n";

class JdAccessibilityIntake : public app::OpenedHomeTest {
 protected:
  // The base class opens the home first, because the store rows go into its database.
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kJdStore);
  }

  std::string rows(std::string_view sql) { return testing::dump_joined_rows(connection_, sql, {}); }
  std::string audit() {
    // Row order is the order of writing, so a comparison also checks which event came first. The
    // filter keeps events of other kinds out of the expected text.
    return rows("SELECT action || ' ' || entity_type || ' ' || entity_id || ' ' || detail_json FROM audit_events "
                "WHERE action LIKE 'platform.%' ORDER BY rowid");
  }
  // Repeats of the last event of an action, counted and not yet written.
  std::string counted_repeats() {
    return rows("SELECT action || ' ' || repeat_count FROM audit_repeats WHERE repeat_count > 0 ORDER BY action");
  }
  // The store id can be replaced so that a test can name a store that does not exist; the account
  // stays the same.
  void read(AccessibilityReader& reader, std::string store_id = "s-jd") {
    read_jd_client_by_accessibility(connection_, state(),
                                    {.account_id = "a-jd", .store_id = std::move(store_id),
                                     .account_label = std::string(kLabel), .store_name = std::string(kStore),
                                     .process_id = 4242},
                                    reader);
  }
  // The error output is filled on purpose: after exit code 0 it must not turn up in an audit
  // event.
  static AccessibilityRun window_run() { return {.exit_code = 0, .standard_output = std::string(kRecordedWindow),
                                                 .standard_error = "ignored"}; }
};

TEST_F(JdAccessibilityIntake, BuyerMessagesReachTheProcessorOnce) {
  RecordedReader reader;
  reader.runs = {window_run(), window_run()};
  read(reader);
  read(reader);
  EXPECT_EQ(reader.asked, (std::vector<std::uint32_t>{4242, 4242}));
  // The id is built from a hash of the account id and the buyer's name, so a second read of the
  // same window leads to the same conversation.
  const std::string conversation =
      "platform-conversation-" + fnv1a64_fields_hex({"a-jd", "张三"});
  EXPECT_EQ(rows("SELECT id || ' ' || customer_name FROM conversations"), conversation + " 张三\n");
  // Two reads deliver four messages, but only two rows may exist.
  EXPECT_EQ(rows("SELECT text FROM messages WHERE direction = 'INBOUND' ORDER BY rowid"),
            "发什么快递？\n能便宜点吗\n");
  const std::string probed =
      "platform.desktop_work_probed platform_account a-jd {\"client\":\"商家咚咚\",\"customerRef\":\"张三\","
      "\"messageCount\":2,\"processId\":4242,\"restoredWithoutActivation\":true,\"source\":\"WINDOWS_UI_AUTOMATION\"}\n";
  // The second read's identical probe is counted, not written.
  EXPECT_EQ(audit(), probed);
  EXPECT_EQ(counted_repeats(), "platform.desktop_work_probed 1\n");
}

TEST_F(JdAccessibilityIntake, RefusedMessagesAndFailedReadsAreAudited) {
  RecordedReader reader;
  // Queued in the order of the reads below: a full window, a failed exit, and a good exit whose
  // only text follows no stamp.
  reader.runs = {window_run(),
                 AccessibilityRun{.exit_code = 2, .standard_output = "", .standard_error = "NO_WINDOW\r\n"},
                 AccessibilityRun{.exit_code = 0, .standard_output = "Text\tno message\n", .standard_error = ""}};
  read(reader, "s-gone");  // the processor refuses both messages
  read(reader);
  read(reader);
  // The fourth read uses the real system reader, which is expected to report itself as unavailable
  // where this test runs.
  auto unavailable = system_accessibility_reader();
  read(*unavailable);
  const std::string refused =
      "platform.message_ingest_failed platform_account a-jd {\"error\":\"店铺 s-gone 不存在\","
      "\"source\":\"WINDOWS_UI_AUTOMATION\"}\n";
  const std::string blocked_prefix =
      "platform.desktop_adapter_blocked platform_account a-jd {\"error\":\"";
  const std::string blocked_suffix =
      "\",\"processId\":4242,\"reason\":\"UI_AUTOMATION_READ_FAILED\",\"restoredWithoutActivation\":true}\n";
  // The first probe still says messageCount 2 although both messages were refused, because it
  // counts what was read and not what was stored. The third read has no messages and no Custom
  // item, so it reports 0 and the general buyer name. That makes it differ from the first probe,
  // and it is written as an event of its own. The two blocked events differ in their error text in
  // the same way.
  EXPECT_EQ(audit(),
            refused +
                "platform.desktop_work_probed platform_account a-jd {\"client\":\"商家咚咚\",\"customerRef\":\"张三\","
                "\"messageCount\":2,\"processId\":4242,\"restoredWithoutActivation\":true,"
                "\"source\":\"WINDOWS_UI_AUTOMATION\"}\n" +
                blocked_prefix + "UI Automation exited with exit code: 2: NO_WINDOW" + blocked_suffix +
                "platform.desktop_work_probed platform_account a-jd {\"client\":\"商家咚咚\",\"customerRef\":\"京东顾客\","
                "\"messageCount\":0,\"processId\":4242,\"restoredWithoutActivation\":true,"
                "\"source\":\"WINDOWS_UI_AUTOMATION\"}\n" +
                blocked_prefix + "UI Automation is not available on this desktop" + blocked_suffix);
  // Both messages were refused with one text: the second refusal is counted.
  EXPECT_EQ(counted_repeats(), "platform.message_ingest_failed 1\n");
  // Neither the refused messages nor the failed reads may leave a message row behind.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
}

}  // namespace
}  // namespace lumora::jd_client
