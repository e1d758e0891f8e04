// The watermark's pure parts: which message ids are stable, how a stored
// value reads back, and the keys the watermark and the messages are stored
// under.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/hashing.h"
#include "jd_client/jd_message_ingest.h"
#include "jd_client/jd_watermark.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::jd_client {
namespace {

// The largest value std::uint64_t can hold. The tables below accept it and refuse the number one
// above it, which pins the upper edge of both parsers.
constexpr std::uint64_t kMax = 18446744073709551615ull;

// Sets only the id, the direction and the text; the other fields keep their defaults, so no
// expectation here may lean on them.
desktop::JdMessage message_of(std::string_view id, std::string_view direction, std::string_view text = "") {
  desktop::JdMessage message;
  message.external_id = id;
  message.direction = direction;
  message.text = text;
  return message;
}

TEST(JdStableMid, OnlyPlainDigitsWithin64BitsAreStable) {
  struct Case {
    std::string external_id;
    std::optional<std::uint64_t> mid;
  };
  const Case cases[] = {
      {"103", 103},
      {" \t103\n", 103},  // white space around is trimmed
      {"\u3000" "7", 7},    // so is the ideographic space
      {"0", 0},
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},  // one past 64 bits
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+103", std::nullopt},
      {"-1", std::nullopt},
      {"10 3", std::nullopt},
      {"dom:3:在吗", std::nullopt},  // a composite id of the page script
      {"１０３", std::nullopt},      // full-width digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.external_id);
    // The direction is the same for every row, so a differing result can only come from the id.
    EXPECT_EQ(jd_stable_mid(message_of(c.external_id, "INBOUND")), c.mid);
  }
}

// The stored form is read by other rules than a message id: jd_stable_mid trims " 103" and refuses
// "+103", while parse_jd_watermark refuses " 42" and reads "+42" as 42.
TEST(JdStoredWatermark, APlusIsAllowedAndAnythingElseIsNoWatermark) {
  struct Case {
    std::string stored;
    std::optional<std::uint64_t> watermark;
  };
  const Case cases[] = {
      {"42", 42},   {"+42", 42},           {"18446744073709551615", kMax}, {"0", 0},
      {"-1", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},     {"+", std::nullopt},
      {" 42", std::nullopt}, {"42 ", std::nullopt}, {"++42", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(parse_jd_watermark(c.stored), c.watermark);
  }
}

TEST(JdIngestKeys, NameTheBuyerAndTheMessageByTheirFields) {
  // The expected key is rebuilt with the same hash function, so this pins the prefix, the fields
  // and their order, not the digits of the hash. Changing any of them would leave values already
  // stored under the old key unreachable.
  EXPECT_EQ(jd_reception_mid_key("acc-1", "buyer-7"), "jd_reception_mid:" + fnv1a64_fields_hex({"acc-1", "buyer-7"}));
  // A single leading space makes another buyer: the fields go into the key untrimmed.
  EXPECT_NE(jd_reception_mid_key("acc-1", "buyer-7"), jd_reception_mid_key("acc-1", " buyer-7"));
  EXPECT_NE(jd_reception_mid_key("acc-1", "buyer-7"), jd_reception_mid_key("acc-2", "buyer-7"));

  // The space in " 104" matters. jd_stable_mid would trim it away, but the key has to keep it, as
  // the comparison with the trimmed copy shows.
  const desktop::JdMessage message = message_of(" 104", "INBOUND", "在吗");
  EXPECT_EQ(platform_message_key("acc-1", "reception:buyer-7", message),
            "platform-message:" + fnv1a64_fields_hex({"acc-1", "reception:buyer-7", " 104", "在吗"}));
  // The id is taken as the page gives it, and the text is part of the key.
  desktop::JdMessage trimmed = message;
  trimmed.external_id = "104";
  desktop::JdMessage other_text = message;
  other_text.text = "还在吗";
  EXPECT_NE(platform_message_key("acc-1", "reception:buyer-7", trimmed),
            platform_message_key("acc-1", "reception:buyer-7", message));
  EXPECT_NE(platform_message_key("acc-1", "reception:buyer-7", other_text),
            platform_message_key("acc-1", "reception:buyer-7", message));
}

// Of six messages three remain: 105, 103 and 105 again. The seller's message, the one whose
// direction is in lower case and the one with a composite id drop out. The result is neither
// sorted nor freed of duplicates, so a caller must not take the last pair for the highest id.
TEST(JdInboundMidPairs, KeepsTheBuyersStableMessagesInPageOrder) {
  const desktop::JdMessage messages[] = {
      message_of("105", "INBOUND", "b"),
      message_of("101", "OUTBOUND", "seller"),
      message_of("102", "inbound", "letter case differs"),
      message_of("x-1", "INBOUND", "composite"),
      message_of(" 103 ", "INBOUND", "a"),
      message_of("105", "INBOUND", "again"),
  };
  const auto pairs = jd_inbound_mid_pairs(messages);
  // Fatal on purpose: the lines below index the pairs and would read past the end of a shorter
  // result.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, 105u);
  EXPECT_EQ(pairs[0].second.text, "b");
  EXPECT_EQ(pairs[1].first, 103u);
  // The number in the pair is parsed from the trimmed id, while the message beside it keeps its id
  // as the page gave it.
  EXPECT_EQ(pairs[1].second.external_id, " 103 ");
  EXPECT_EQ(pairs[2].first, 105u);
  EXPECT_EQ(pairs[2].second.text, "again");
}

TEST(JdMetaStore, InsertsOrReplacesAndReadsBackWhatParses) {
  // Declared before the connection, so it is destroyed after it and the database file is closed
  // before its folder goes away.
  testing::TempDir folder;
  db::DbConnection connection;
  ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(folder.path() / "lumora.db", connection));
  // Two layers are unpacked here: the outer result says whether the read worked, the inner
  // optional whether a watermark was there. A failed read is recorded as a test failure and then
  // comes back as nullopt like a missing one.
  const auto read = [&](std::string_view key) {
    auto watermark = read_jd_watermark(connection, key);
    EXPECT_TRUE(watermark) << watermark.error();
    return watermark.value_or(std::nullopt);
  };

  EXPECT_EQ(read("jd_reception_mid:a"), std::nullopt);
  ASSERT_TRUE(store_meta_unsigned(connection, "jd_reception_mid:a", 103));
  // The second store under the same key must replace 103. The value lies above the signed 64-bit
  // range, so reading it back whole shows that the upper half survives storage.
  ASSERT_TRUE(store_meta_unsigned(connection, "jd_reception_mid:a", kMax));
  EXPECT_EQ(read("jd_reception_mid:a"), kMax);
  ASSERT_TRUE(store_meta_integer(connection, "jd_session_timestamp:a", -1700000000000));
  EXPECT_EQ(read("jd_session_timestamp:a"), std::nullopt);  // a negative value is no watermark
  testing::exec(connection, "INSERT INTO meta (key, value) VALUES ('jd_reception_mid:b', '+7')");
  EXPECT_EQ(read("jd_reception_mid:b"), 7u);
  // The raw rows show that reading changes nothing: '+7' stays as written although it reads as 7.
  EXPECT_EQ(testing::dump_joined_rows(connection, "SELECT key, value FROM meta WHERE key LIKE 'jd_%' ORDER BY key"),
            "jd_reception_mid:a|18446744073709551615\njd_reception_mid:b|+7\n"
            "jd_session_timestamp:a|-1700000000000\n");

  // A missing row is a successful read without a watermark, but a missing table must be an error
  // for reading and writing alike. The calls are made directly because the lambda above expects
  // success.
  testing::exec(connection, "DROP TABLE meta");
  EXPECT_FALSE(read_jd_watermark(connection, "jd_reception_mid:a"));
  EXPECT_FALSE(store_meta_unsigned(connection, "jd_reception_mid:a", 1));
}

}  // namespace
}  // namespace lumora::jd_client
