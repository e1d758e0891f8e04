/*
 * Checks the random ids and the two hash families, SHA-256 and 64-bit FNV-1a. The id tests look at
 * the layout of the text, at uniqueness over many ids, and at uniqueness across fork(), where
 * buffered random bytes could be handed out twice. The hash tests start from known digests and
 * then hold different routes against each other: file against memory, one call against the
 * incremental hasher, and the field hash against bytes joined by hand. Files for hashing are
 * written into a temporary directory local to the test.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/hashing.h"
#include "common/ids.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

// An empty text passes as well, so callers check the length first. Upper-case digits fail.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(Ids, UuidsAreVersionFourInBothForms) {
  std::set<std::string> seen;
  // More than one thread's block of random bytes, so ids from a fresh block
  // follow ids from the one before.
  constexpr int kIds = 600;
  for (int i = 0; i < kIds; ++i) {
    const Uuid uuid = random_uuid_v4();
    const std::string simple = uuid_simple(uuid);
    const std::string hyphenated = uuid_hyphenated(uuid);
    ASSERT_EQ(simple.size(), 32u);
    ASSERT_TRUE(is_lower_hex(simple)) << simple;
    // In the 32-digit form, digit 12 is the high half of byte 6 and holds the version. Digit 16 is
    // the high half of byte 8, whose top two bits are 10 for this variant, which leaves 8, 9, a or
    // b.
    EXPECT_EQ(simple[12], '4') << simple;
    EXPECT_NE(std::string_view("89ab").find(simple[16]), std::string_view::npos) << simple;

    ASSERT_EQ(hyphenated.size(), 36u);
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
    for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(hyphenated[dash], '-') << hyphenated;
    // Taking the dashes out must give the simple form again, so both forms write the bytes in the
    // same order.
    std::string without_dashes = hyphenated;
    std::erase(without_dashes, '-');
    EXPECT_EQ(without_dashes, simple);
    seen.insert(simple);
  }
  // A set drops repeats, so its size equals the number of rounds only when no id came twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kIds));
}

// A child after fork() holds a copy of the parent's unused random bytes; the
// ids it makes must still differ from the parent's.
TEST(Ids, AForkedChildMakesIdsOfItsOwn) {
  (void)new_row_id("warm-");  // the parent's block holds unused bytes now
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status and leaves with _exit(), so it neither runs the
  // remaining tests nor flushes output buffers inherited from the parent.
  if (child == 0) {
    std::string ids;
    for (int i = 0; i < 4; ++i) ids += new_row_id("") + "\n";
    // Four ids of 32 digits and a newline are 132 bytes, which a pipe takes in one write even
    // before the parent starts to read.
    const bool written = ::write(pipe_ends[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::set<std::string> parent_ids;
  // These ids are made after the fork, from the same state that the child copied, so a shared
  // stock of bytes would show up as equal ids.
  for (int i = 0; i < 4; ++i) parent_ids.insert(new_row_id(""));
  std::string received;
  char buffer[512];
  // read() reports the end with 0 only once no write end is open, so the parent has to close its
  // own copy before this loop or it would wait forever.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> child_ids;
  // Splits at newlines; text after the last newline is not taken as an id.
  for (std::size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    child_ids.push_back(received.substr(start, end - start));
  }
  // Without this count, a child that sent nothing would let the loop below pass without comparing
  // anything.
  ASSERT_EQ(child_ids.size(), 4u);
  for (const std::string& id : child_ids) EXPECT_FALSE(parent_ids.contains(id)) << id;
}

// The formatters only write bytes in order, with dashes after bytes 4, 6, 8 and 10. They do not
// set the version digit themselves, so fixed bytes are enough to test them.
TEST(Ids, KnownBytesFormatAsExpected) {
  const Uuid uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid_simple(uuid), "00112233445546778899aabbccddeeff");
  EXPECT_EQ(uuid_hyphenated(uuid), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Ids, RowIdsArePrefixAndUuid) {
  const std::string row = new_row_id("outbox-");
  ASSERT_EQ(row.size(), 7u + 32u);
  EXPECT_TRUE(row.starts_with("outbox-"));
  EXPECT_TRUE(is_lower_hex(row.substr(7)));

  const std::string hyphenated = new_hyphenated_id("tmp-");
  ASSERT_EQ(hyphenated.size(), 4u + 36u);
  EXPECT_TRUE(hyphenated.starts_with("tmp-"));
  // Skips the 4 characters of the prefix; the version digit then stands at 14, not 12, because two
  // dashes come before it.
  EXPECT_EQ(hyphenated[4 + 14], '4');
  EXPECT_NE(new_row_id("x-"), new_row_id("x-"));
}

// One million 'a' (a standard test vector): large enough to be hashed by
// libcrypto, where shorter texts are hashed by libsodium.
constexpr std::string_view kMillionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Hashing, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), kMillionADigest);
  // The explicit length 3 keeps the zero byte and the "b"; a plain literal would end at the zero
  // byte and be hashed as "a".
  EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string_view("a\0b", 3)), sha256_hex("a"));
}

TEST(Hashing, FileDigestMatchesTheInMemoryDigestAcrossBlockBoundaries) {
  testing::TempDir dir;
  // Sizes around the 64 KiB block, so a fault in the read loop shows, and
  // on both sides of 16 KiB, where libcrypto takes over from libsodium.
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{16383}, std::size_t{16384},
                                 std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    std::string content(size, '\0');
    // The odd factor makes the pattern run through all 256 byte values, zero and newline included.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 7);
    const auto path = dir / ("file-" + std::to_string(size));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(path, std::ios::binary).write(content.data(),
                                                static_cast<std::streamsize>(content.size()));
    const auto digest = sha256_hex_file(path);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, sha256_hex(content)) << size;
  }
  // Compares the file route with a known digest too, since the comparison above would not notice
  // both routes being wrong in the same way.
  const auto million = dir / "million-a";
  std::ofstream(million, std::ios::binary) << std::string(1000000, 'a');
  const auto digest = sha256_hex_file(million);
  ASSERT_TRUE(digest.has_value()) << digest.error();
  EXPECT_EQ(*digest, kMillionADigest);
}

// The detailed form names the step that failed, so a missing file and a folder can be told apart
// by more than their message.
TEST(Hashing, FileDigestTellsOpeningFromReadingFailures) {
  testing::TempDir dir;
  const auto missing = sha256_hex_file_detailed(dir / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, FileDigestStep::kOpen);
  EXPECT_EQ(missing.error().cause, "文件或文件夹不存在，请检查它是否已被移动或删除");

  // A folder opens on Linux but cannot be read.
  const auto folder = sha256_hex_file_detailed(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().step, FileDigestStep::kRead);
  EXPECT_EQ(folder.error().cause, "这是一个文件夹，不是文件");

  // The plain form gives the same cause as its error text, without the step.
  const auto plain = sha256_hex_file(dir / "missing.bin");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "文件或文件夹不存在，请检查它是否已被移动或删除");
}

// The hash of no bytes is the start value of FNV-1a. The single zero byte needs an explicit
// length, and it must change the result although its value is 0.
TEST(Hashing, Fnv1a64KnownVectors) {
  struct Case {
    std::string_view bytes;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      {std::string_view("\0", 1), 0xaf63bd4c8601b7dfULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a64(c.bytes), c.expected) << c.bytes;
    // The incremental hasher must agree with the one-call form.
    EXPECT_EQ(Fnv1a64().update(c.bytes).value(), c.expected) << c.bytes;
  }
}

TEST(Hashing, FieldHashEndsEveryFieldWithOneZeroByte) {
  // The same bytes fed by hand: "acct" NUL "order-1" NUL.
  const std::string joined("acct\0order-1\0", 13);
  // The 13 bytes are 4 + 1 + 7 + 1, so the last field has its terminator too.
  EXPECT_EQ(fnv1a64_fields_hex({"acct", "order-1"}), hex16(fnv1a64(joined)));
  // The terminators keep field boundaries apart.
  EXPECT_NE(fnv1a64_fields_hex({"ab", "c"}), fnv1a64_fields_hex({"a", "bc"}));
  // No fields feed no bytes and leave the start value, while one empty field feeds a single zero
  // byte; the two results therefore differ.
  EXPECT_EQ(fnv1a64_fields_hex({}), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_fields_hex({""}), "af63bd4c8601b7df");

  // Fields held in a vector must hash like the same fields given as a braced list.
  const std::vector<std::string_view> fields = {"acct", "order-1"};
  EXPECT_EQ(fnv1a64_fields_hex(fields), fnv1a64_fields_hex({"acct", "order-1"}));
}

// The text always has 16 digits: 0xabc gets 13 zeros in front.
TEST(Hashing, Hex16KeepsLeadingZeros) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xabcULL), "0000000000000abc");
  EXPECT_EQ(hex16(0xffffffffffffffffULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace lumora
