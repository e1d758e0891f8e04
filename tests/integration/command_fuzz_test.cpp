// Every command of the command table called with random and hostile
// arguments through the real command layer, on a home of its own: no answer
// is anything but JSON, no call crashes the process or hangs, and no error
// text carries a system's or a library's English words.
//
// The calls run in a forked child inside a network namespace of its own
// (only its own loopback), so nothing a call tries can reach another
// machine; a child that dies is counted and a new one goes on after the call
// that killed it. LUMORA_FUZZ_CALLS sets the number of calls (a few hundred
// by default) and LUMORA_FUZZ_SEED the seed; the figure is printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "common/service_config.h"
#include "db/connection.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr int kSkipExit = 77;
constexpr unsigned kCallAlarmSeconds = 60;

// Words of the system, the libraries and the storage that a seller must not
// read in an error text (compared case-sensitively, as they are written).
constexpr auto kEnglishSystemWords = std::to_array<std::string_view>({
    "No such file", "Permission denied", "No space", "database", "SQLITE", "SQLite", "constraint", "locked",
    "readonly", "Connection", "connect to", "resolve", "vips", "Vips", "libpng", "format", "failed", "Failed",
    "error", "Error", "Couldn't", "HTTP", "Timeout", "timed out", "Server returned", "Is a directory",
    "Not a directory", "File exists", "File name too long", "Invalid argument", "Unknown error", "missing field",
    "invalid", "cannot", "unable", "errno", "Operation not permitted", "Read-only", "Too many",
    "Bad file", "Broken pipe", "Resource temporarily", "No such device", "Exec format",
});

// Fixed English texts the command layer answers with on purpose: the
// argument reader's texts, which name the command and the key a caller got
// wrong. A text that begins with one of these is not counted.
constexpr auto kFixedEnglishPrefixes = std::to_array<std::string_view>({
    "invalid args `",
});

struct CallOutcome {
  std::string command;
  bool ok = false;
  bool valid_json = false;
  std::string english_word;  // empty: none
  std::string text;          // the error text (refusals only)
};

std::string escape_field(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string english_word_in(std::string_view text) {
  for (std::string_view fixed : kFixedEnglishPrefixes) {
    if (text.starts_with(fixed)) return {};
  }
  for (std::string_view word : kEnglishSystemWords) {
    if (text.find(word) != std::string_view::npos) return std::string(word);
  }
  return {};
}

// The hostile values an argument may take; strings come from `texts`.
// The fields each argument object was found to need, learned from the
// argument reader's "missing field `x`" refusals, so that later calls get
// past the reader and into the commands.
using LearnedFields = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

void learn_from_refusal(LearnedFields& learned, std::string_view command, std::string_view text) {
  constexpr std::string_view kArgs = "invalid args `";
  constexpr std::string_view kMissing = "missing field `";
  if (!text.starts_with(kArgs)) return;
  const std::size_t key_end = text.find('`', kArgs.size());
  const std::size_t missing = text.find(kMissing);
  if (key_end == std::string_view::npos || missing == std::string_view::npos) return;
  const std::size_t field_start = missing + kMissing.size();
  const std::size_t field_end = text.find('`', field_start);
  if (field_end == std::string_view::npos) return;
  auto& fields = learned[std::string(command)][std::string(text.substr(kArgs.size(), key_end - kArgs.size()))];
  const std::string field(text.substr(field_start, field_end - field_start));
  if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
}

class ArgumentMaker {
 public:
  ArgumentMaker(std::uint64_t seed, std::vector<std::string> texts) : random_(seed), texts_(std::move(texts)) {}

  json::Value arguments(const command::CommandEntry& spec, const LearnedFields& learned) {
    json::Value object = json::Value::object();
    const auto known = learned.find(std::string(spec.name));
    for (std::string_view key : spec.argument_keys) {
      if (pick(12) == 0) continue;  // missing
      const std::vector<std::string>* fields = nullptr;
      if (known != learned.end()) {
        if (auto found = known->second.find(std::string(key)); found != known->second.end()) fields = &found->second;
      }
      if (fields != nullptr && pick(8) != 0) {
        json::Value shaped = json::Value::object();
        for (const std::string& field : *fields) {
          if (pick(12) != 0) shaped.as_object()[field] = field_value();
        }
        object.as_object()[std::string(key)] = std::move(shaped);
      } else {
        object.as_object()[std::string(key)] = pick(3) == 0 ? value(2) : field_value();
      }
    }
    if (pick(10) == 0) object.as_object()["unexpected"] = value(1);
    return object;
  }

 private:
  // A value for a known field: mostly a text, else a plain value.
  json::Value field_value() {
    const std::size_t roll = pick(20);
    if (roll < 11) return json::Value(texts_[pick(texts_.size())]);
    if (roll < 14) return json::Value(static_cast<std::int64_t>(pick(5)) - 1);
    if (roll < 17) return json::Value(pick(2) == 0);
    if (roll < 18) return json::Value(json::Array{json::Value(texts_[pick(texts_.size())])});
    return value(1);
  }

  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

  json::Value value(int depth) {
    switch (pick(depth > 0 ? 9 : 6)) {
      case 0: return json::Value();
      case 1: return json::Value(pick(2) == 0);
      case 2: {
        static constexpr std::array<std::int64_t, 8> kNumbers = {0, 1, -1, 7, 100000, INT32_MAX,
                                                                  INT64_MAX, INT64_MIN};
        return json::Value(kNumbers[pick(kNumbers.size())]);
      }
      case 3: return json::Value(pick(2) == 0 ? 1e308 : -0.5);
      case 4:
      case 5: return json::Value(texts_[pick(texts_.size())]);
      case 6: {
        json::Value list = json::Value::array();
        for (std::size_t i = pick(4); i > 0; --i) list.as_array().push_back(value(depth - 1));
        return list;
      }
      default: {
        static constexpr auto kKeys = std::to_array<std::string_view>({
            "id", "storeId", "accountId", "draftId", "taskId", "name", "platform", "path", "sourcePath",
            "destinationPath", "url", "address", "text", "status", "mode", "input", "title", "productId",
            "imagePath", "photoPath", "baseUrl", "apiKey", "modelId", "providerProfileId", "content", "kind",
            "enabled", "angle", "reason", "amount", "quantity", "price", "items", "keyword", "reply",
        });
        json::Value object = json::Value::object();
        for (std::size_t i = pick(7); i > 0; --i) {
          object.as_object()[std::string(kKeys[pick(kKeys.size())])] = value(depth - 1);
        }
        return object;
      }
    }
  }

  std::mt19937_64 random_;
  std::vector<std::string> texts_;
};

std::vector<std::string> hostile_texts(const fs::path& home, const std::vector<std::string>& ids) {
  std::vector<std::string> texts = {
      "", " ", "001", "0", "-1", "x", "null", "true", "../../../../etc/passwd", "../outside.png", "relative/x.png",
      "/nonexistent/folder/photo.png", "/dev/zero", "/dev/null", "/proc/self/mem", "/tmp", "/", "/etc/shadow",
      (home / "data").string(), (home / "missing.png").string(), (home / "photo.png").string(),
      (home / "photo.png").string(), (home / "cut.png").string(), (home / "not-a-picture.png").string(),
      (home / "empty.png").string(), (home / "folder.png").string(), (home / "fifo.png").string(),
      (home / std::string(300, 'n')).string() + ".png", "http://127.0.0.1:9/x.png", "https://127.0.0.1:9/",
      "http://localhost:9/v1", "ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)", "'; DROP TABLE stores;--",
      "%s%s%n", "\xe4\xb8\xad\xe6\x96\x87\xe5\x95\x86\xe5\x93\x81", "emoji \xf0\x9f\x98\x80", std::string(5000, 'a'),
      "AUTO", "HUMAN", "auto", "manual", "meituan", "\xe7\xbe\x8e\xe5\x9b\xa2", "jd", "taobao", "DRAFT", "READY",
      "GENERATING", "main", "detail", "sku", "front", "sk-test-0000000000000000", "2026-01-01T00:00:00.000Z",
  };
  texts.insert(texts.end(), ids.begin(), ids.end());
  return texts;
}

// The ids the home holds, so that some calls reach past the look-up.
std::vector<std::string> home_ids(const fs::path& database) {
  std::vector<std::string> ids;
  auto connection = db::open_database(database);
  if (!connection) return ids;
  for (std::string_view table :
       {"stores", "platform_accounts", "conversations", "listing_drafts", "ai_provider_profiles", "ai_model_profiles",
        "workflow_tasks", "products", "image_studio_tasks", "product_creative_tasks", "approval_policies", "rules"}) {
    auto statement = db::prepare_statement(*connection, "SELECT id FROM " + std::string(table) + " LIMIT 5");
    if (!statement) continue;
    while (true) {
      auto stepped = statement->step();
      if (!stepped || !*stepped) break;
      if (auto id = statement->column_text(0)) ids.push_back(*id);
    }
  }
  return ids;
}

// A network of the child's own with only its loopback up.
bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
  bool up = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(probe, SIOCSIFFLAGS, &request) == 0;
  ::close(probe);
  return up;
}

// A home with files that make paths interesting: a real picture, a cut one,
// text named as a picture, an empty file, a folder and a pipe.
// Made in the child: the image library starts threads of its own, which a
// fork would not carry over.
void prepare_home(const fs::path& home) {
  if (fs::exists(home / "photo.png")) return;  // a child before this one made them
  const auto picture = imaging::encode_png(imaging::RgbaImage(96, 96, imaging::Rgba{200, 120, 40, 255}));
  if (picture) {
    std::ofstream(home / "photo.png", std::ios::binary) << *picture;
    std::ofstream(home / "cut.png", std::ios::binary) << picture->substr(0, picture->size() / 2);
  }
  std::ofstream(home / "not-a-picture.png") << "plain text, not a picture";
  std::ofstream(home / "empty.png");
  fs::create_directories(home / "folder.png");
  ::mkfifo((home / "fifo.png").c_str(), 0600);
}

// The child: calls [first, total) one after another; before each call its
// index goes to `progress`, after it its outcome to `results`.
[[noreturn]] void run_calls(const fs::path& home, const fs::path& progress, const fs::path& results,
                            std::uint64_t seed, int first, int total) {
  if (!enter_private_network()) ::_exit(kSkipExit);
  prepare_home(home);
  // No desktop opener on the path and a user folder of the home's own:
  // nothing is opened on this machine and no autostart entry lands in the
  // real user's settings.
  const fs::path no_programs = home / "no-programs";
  const fs::path user = home / "user";
  fs::create_directories(no_programs);
  fs::create_directories(user / ".config");
  ::setenv("PATH", no_programs.c_str(), 1);
  ::setenv("HOME", user.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (user / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (user / ".cache").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const ScopedServiceConfigOverride loopback(ServiceConfig(json::Value::object({
      {"ai.deepseek_base_url", json::Value("http://127.0.0.1:9/v1")},
      {"ai.openai_base_url", json::Value("http://127.0.0.1:9/v1")},
      {"ai.siliconflow_base_url", json::Value("http://127.0.0.1:9/v1")},
      {"ai.zavri_base_url", json::Value("http://127.0.0.1:9/v1")},
      {"ai.deepseek_balance_url", json::Value("http://127.0.0.1:9/balance")},
      {"webImageSearchBase", json::Value("http://127.0.0.1:9/search")},
      {"shell.chromium_path", json::Value((no_programs / "chromium").string())},
      {"file_dialog.answer_limit_ms", json::Value(std::int64_t{200})},
  })));

  auto paths = platform::resolve_app_paths_for_home(home);
  if (!paths) ::_exit(3);
  auto opened = app::open_application(*paths);
  if (!opened) ::_exit(4);
  const std::vector<std::string> texts = hostile_texts(home, home_ids(paths->database_path));
  app::CommandDispatcher dispatcher(app::command_table(), *paths, opened->state.get(),
                                    {.interactive = 1, .short_commands = 2, .outside_cap = 4});
  const auto& table = app::command_table();
  std::ofstream out(results, std::ios::app);
  LearnedFields learned;
  for (int index = first; index < total; ++index) {
    {
      std::ofstream mark(progress, std::ios::trunc);
      mark << index << '\n';
    }
    const command::CommandEntry& spec = table[static_cast<std::size_t>(index) % table.size()];
    ArgumentMaker maker(seed ^ (static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ull), texts);
    json::Value arguments = maker.arguments(spec, learned);
    ::alarm(kCallAlarmSeconds);
    const auto answer = dispatcher.invoke_and_wait(spec.name, std::move(arguments));
    dispatcher.wait_idle();
    ::alarm(0);
    CallOutcome outcome;
    outcome.command = std::string(spec.name);
    outcome.ok = answer.ok;
    auto parsed = json::parse(answer.body);
    outcome.valid_json = parsed.has_value() && (answer.ok || parsed->is_string());
    if (!answer.ok && outcome.valid_json) {
      outcome.text = parsed->as_string();
      learn_from_refusal(learned, spec.name, outcome.text);
      outcome.english_word = english_word_in(outcome.text);
    } else if (!outcome.valid_json) {
      outcome.text = answer.body.substr(0, 300);
    }
    out << index << '\t' << outcome.command << '\t' << outcome.ok << '\t' << outcome.valid_json << '\t'
        << escape_field(outcome.english_word) << '\t' << escape_field(outcome.text) << '\n';
    out.flush();
  }
  opened->state->detached_work().wait_all();
  ::_exit(0);
}

TEST(CommandFuzz, EveryCommandAnswersJsonWithoutCrashesOrEnglishSystemWords) {
  const char* calls_text = std::getenv("LUMORA_FUZZ_CALLS");
  const char* seed_text = std::getenv("LUMORA_FUZZ_SEED");
  const int total = calls_text != nullptr ? std::atoi(calls_text) : 3 * static_cast<int>(app::command_table().size());
  const std::uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 20261219u;

  testing::TempDir work;
  const fs::path home = work.path() / "home";
  fs::create_directories(home);
  const fs::path progress = work.path() / "progress";
  const fs::path results = work.path() / "results.tsv";

  std::vector<std::string> deaths;
  int first = 0;
  while (first < total) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_calls(home, progress, results, seed, first, total);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipExit) GTEST_SKIP() << "no private network namespace here";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0 && first == 0 && !fs::exists(progress))
        << "the home did not open: exit " << WEXITSTATUS(status);
    int died_at = first;
    std::ifstream(progress) >> died_at;
    const auto& spec = app::command_table()[static_cast<std::size_t>(died_at) % app::command_table().size()];
    deaths.push_back(std::to_string(died_at) + " " + std::string(spec.name) +
                     (WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status))
                                          : " exit " + std::to_string(WEXITSTATUS(status))));
    first = died_at + 1;
  }

  int calls = 0;
  int answered_ok = 0;
  int invalid_json = 0;
  int english = 0;
  std::map<std::string, std::string> english_examples;  // text -> command
  std::map<std::string, std::string> refusals;          // text -> command
  std::ifstream in(results);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 4) continue;
    ++calls;
    if (fields[2] == "1") ++answered_ok;
    if (fields[3] != "1") {
      ++invalid_json;
      ADD_FAILURE() << "not JSON from " << fields[1] << ": " << (fields.size() > 5 ? fields[5] : "");
    }
    if (fields[2] != "1" && fields.size() > 5) refusals.emplace(fields[5], fields[1]);
    if (fields.size() > 4 && !fields[4].empty()) {
      ++english;
      english_examples.emplace(fields.size() > 5 ? fields[5] : "", fields[1]);
    }
  }
  std::printf("command fuzz: seed %llu, %d calls over %zu commands: %d answered, %d refused; %d not JSON, "
              "%zu crashes or hangs, %d error texts with English system words\n",
              static_cast<unsigned long long>(seed), calls, app::command_table().size(), answered_ok,
              calls - answered_ok, invalid_json, deaths.size(), english);
  for (const auto& [text, command] : english_examples) std::printf("  english: %s: %s\n", command.c_str(), text.c_str());
  for (const std::string& death : deaths) std::printf("  died: %s\n", death.c_str());
  // LUMORA_FUZZ_SHOW=1 lists every distinct refusal text, for reading them.
  if (const char* show = std::getenv("LUMORA_FUZZ_SHOW"); show != nullptr && std::string_view(show) == "1") {
    for (const auto& [text, command] : refusals) std::printf("  refusal: %s: %s\n", command.c_str(), text.c_str());
  }

  EXPECT_EQ(calls + static_cast<int>(deaths.size()), total);
  EXPECT_EQ(invalid_json, 0);
  EXPECT_TRUE(deaths.empty());
  EXPECT_EQ(english, 0);
}

}  // namespace
}  // namespace lumora
