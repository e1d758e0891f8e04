// The model centre's start-up steps: the built-in provider rows and the move
// of settings that still hold the old media defaults.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_model_center/media_defaults.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/schema/core_tables.h"
#include "db/seed/builtin_providers.h"
#include "db/seed/seed_database.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

// Written with milliseconds and Z, as the seeding stores its times, so the text can be compared
// with created_at and updated_at directly.
constexpr std::string_view kFirstStart = "2025-03-04T05:06:07.089Z";
// Ordering by rowid shows the rows in the order they were inserted, so a row deleted and added
// again moves to the end.
constexpr std::string_view kProviderColumns =
    "SELECT id, display_name, protocol, base_url, description, built_in, enabled, created_at, updated_at "
    "FROM ai_provider_profiles ORDER BY rowid";

using testing::exec;

// Every value of every row, one line per row; integers marked "i:".
std::string dump_rows(db::DbConnection& connection, std::string_view sql) {
  std::string out;
  auto statement = db::prepare_statement(connection, sql);
  // The function returns a string, so a fatal ASSERT, which returns without a value, can't be used
  // here. The failure is recorded and the empty text returned.
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement) return out;
  // A step that fails ends the loop like the end of the rows, so an error shows up as missing
  // lines in the comparison.
  while (statement->step().value_or(false)) {
    for (int i = 0; i < statement->column_count(); ++i) {
      // NULL is tested first so that it stays distinct from an empty text, which leaves nothing
      // between two bars, as the empty base_url does below.
      if (statement->column_is_null(i)) {
        out += "NULL";
      } else if (auto number = statement->column_int(i)) {
        // The mark keeps the integer 1 apart from the text '1', so a value stored with the wrong
        // type fails the comparison.
        out += "i:" + std::to_string(*number);
      } else if (auto text = statement->column_text(i)) {
        out += *text;
      }
      out += '|';
    }
    out += '\n';
  }
  return out;
}

// Starts from the bare schema without any seeding, so each test decides which rows exist before
// the start-up step runs. Members are destroyed in reverse order: the connection goes before the
// directory holding its file, and the override before the clock it refers to.
class ModelCentreStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
  }

  void seed_providers() {
    auto seeded = db::seed_builtin_providers(connection_);
    ASSERT_TRUE(seeded.has_value()) << seeded.error();
  }

  testing::TempDir dir_;
  FixedClock clock_{*parse_rfc3339(kFirstStart)};
  ScopedClockOverride clock_override_{clock_};
  db::DbConnection connection_;
};

// Runs the seeding on an empty table, then again after an edit and a deletion. An edited row is
// left alone, while a deleted one is inserted afresh with its built-in values.
TEST_F(ModelCentreStartUpTest, ANewDatabaseGetsExactlyTheThreeBuiltInProviders) {
  seed_providers();

  const std::string at(kFirstStart);
  EXPECT_EQ(dump_rows(connection_, kProviderColumns),
            "deepseek|DeepSeek|deepseek|https://api.deepseek.com/v1|中文文本模型，适合客服、售后和文案。|i:1|i:1|" +
                at + "|" + at + "|\n" +
                "openai_compatible|OpenAI-compatible 兼容接口|openai_compatible||"
                "支持通义千问、GPT及其他兼容接口模型。|i:1|i:1|" + at + "|" + at + "|\n" +
                "ollama_legacy|Ollama 本地模型|ollama|http://127.0.0.1:11434/v1|"
                "通过本地 AI Gateway 调用 OpenAI-compatible 接口。|i:1|i:1|" + at + "|" + at + "|\n");

  // Later starts add nothing and keep the seller's edits.
  exec(connection_, "UPDATE ai_provider_profiles SET display_name = '我的 DeepSeek', enabled = 0 WHERE id = 'deepseek'");
  exec(connection_, "DELETE FROM ai_provider_profiles WHERE id = 'openai_compatible'");
  const std::string edited = dump_rows(connection_, kProviderColumns);
  // Moves the clock so that a row written by the second run can be told from one that kept its
  // first times.
  clock_.advance(std::chrono::hours(5));
  seed_providers();
  const std::string later = format_now_text(clock_.now());
  // The edited rows must come back unchanged, updated_at included. The restored row follows them
  // because it gets a new rowid, and carries the later time in both columns.
  EXPECT_EQ(dump_rows(connection_, kProviderColumns),
            edited + "openai_compatible|OpenAI-compatible 兼容接口|openai_compatible||"
                     "支持通义千问、GPT及其他兼容接口模型。|i:1|i:1|" + later + "|" + later + "|\n");
}

// The move is triggered by the protocol still being 'ollama_legacy'. It replaces protocol,
// description and updated_at; the name, address, enabled flag and created_at stay the seller's.
// The markers 'c0' and 'u0' show which of the two times was rewritten.
TEST_F(ModelCentreStartUpTest, TheLegacyOllamaRowMovesToTheOllamaProtocolOnce) {
  exec(connection_,
       "INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, description, built_in, "
       "enabled, created_at, updated_at) VALUES ('ollama_legacy', '本地', 'ollama_legacy', "
       "'http://127.0.0.1:9/v1', 'old', 1, 0, 'c0', 'u0')");

  seed_providers();
  const std::string at(kFirstStart);
  EXPECT_EQ(dump_rows(connection_, "SELECT * FROM ai_provider_profiles WHERE id = 'ollama_legacy'"),
            "ollama_legacy|本地|ollama|http://127.0.0.1:9/v1|通过本地 AI Gateway 调用 OpenAI-compatible 接口。|"
            "i:1|i:0|c0|" + at + "|NULL|\n");

  // Any other protocol is the seller's choice and stays.
  exec(connection_,
       "UPDATE ai_provider_profiles SET protocol = 'openai_compatible', description = 'mine', "
       "updated_at = 'u1' WHERE id = 'ollama_legacy'");
  // Taken after the edit, so the next run must leave the whole table as it is, the marker 'u1'
  // too, although the clock has moved on an hour.
  const std::string chosen = dump_rows(connection_, kProviderColumns);
  clock_.advance(std::chrono::hours(1));
  seed_providers();
  EXPECT_EQ(dump_rows(connection_, kProviderColumns), chosen);
}

// The address is compared without regard to case or surrounding blanks, the model ids character by
// character. One differing value of the three keeps all of them: 'gpt-image-1 ' with its trailing
// blank stops the move.
TEST_F(ModelCentreStartUpTest, OnlyTheUntouchedOldMediaDefaultsMoveToTheDefaultService) {
  const std::string service(db::kDefaultMediaBaseUrl);
  const std::string moved = service + "|Qwen/Qwen3-VL-30B-A3B-Instruct|Kwai-Kolors/Kolors|\n";
  struct Case {
    std::string media_base_url;
    std::string vision_model;
    std::string image_model;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://api.openai.com/v1", "gpt-4.1-mini", "gpt-image-1", moved},
      {"  HTTPS://API.OPENAI.COM/V1 ", "gpt-4.1-mini", "gpt-image-1", moved},
      // The model ids must match exactly.
      {"https://api.openai.com/v1", "GPT-4.1-mini", "gpt-image-1",
       "https://api.openai.com/v1|GPT-4.1-mini|gpt-image-1|\n"},
      {"https://api.openai.com/v1", "gpt-4.1-mini", "gpt-image-1 ",
       "https://api.openai.com/v1|gpt-4.1-mini|gpt-image-1 |\n"},
      {"https://proxy.example.test/v1", "gpt-4.1-mini", "gpt-image-1",
       "https://proxy.example.test/v1|gpt-4.1-mini|gpt-image-1|\n"},
      // The retired-model repair of the default service runs afterwards.
      {service, "gpt-4.1-mini", "black-forest-labs/FLUX.1-schnell", moved},
  };
  // The schema alone has no settings row; the full seeding supplies the one that the updates below
  // change.
  auto seeded = db::seed_database(connection_);
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_base_url + " / " + c.vision_model + " / " + c.image_model);
    // The cases share one database. Each sets all three columns, so nothing of the previous case's
    // result remains.
    auto set = db::execute_sql(connection_,
                               "UPDATE settings SET media_base_url = ?1, vision_model = ?2, image_model = ?3",
                               {c.media_base_url, c.vision_model, c.image_model});
    ASSERT_TRUE(set.has_value());

    // The second run stands for the next start: settings already moved, or left alone the first
    // time, must come out the same.
    for (int run = 0; run < 2; ++run) {
      auto migrated = migrate_media_defaults(connection_);
      ASSERT_TRUE(migrated.has_value()) << migrated.error();
      EXPECT_EQ(dump_rows(connection_, "SELECT media_base_url, vision_model, image_model FROM settings"),
                c.expected);
    }
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
