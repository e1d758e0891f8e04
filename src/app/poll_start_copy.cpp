/*
 * Saves a PollStartCopy beside its database as one file of length-prefixed fields closed by a
 * digest, and loads it again. PollStartCopyWriter appends the fields in a fixed order that its
 * caller has to follow, and parse_fields takes them back in the same order through a FieldReader,
 * from text in memory or, with a CopyFile behind it, from a file read in pieces. A put function
 * and its read partner therefore change together, and kHeader with them. Input that does not fit
 * gives no copy at all, not part of one. The learning tally's text uses the same fields, without
 * header or digest.
 */
#include "app/poll_start_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "common/hashing.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "conversations/conversation_message.h"
#include "operations/product_record.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/reply_rule.h"
#include "platform/durable_file.h"

namespace lumora::app {
namespace {

// The first line names the layout; a program that writes another layout
// (or other list texts) changes it, and older copies are then not read.
constexpr std::string_view kHeader = "lumora-poll-start-copy 8\n";
constexpr std::size_t kDigestSize = 16;  // hexadecimal digits after the last newline

// Fields: a text as its decimal length, ':' and its bytes; a number as its
// decimal digits and ';'.
void put_digits(std::string& out, std::int64_t number, char end) {
  // The longest 64-bit number, with its minus sign, has 20 characters, so to_chars has room enough
  // and its error needs no test. It is given one byte less than the array so that the end
  // character fits after the digits.
  char digits[24];
  auto [next, error] = std::to_chars(digits, digits + sizeof digits - 1, number);
  *next++ = end;
  out.append(digits, next);
}

// The length counts bytes and goes first, so the text may itself hold ';', ':' or newlines without
// any escaping: "a;b" is written as "3:a;b".
void put_text(std::string& out, std::string_view text) {
  put_digits(out, static_cast<std::int64_t>(text.size()), ':');
  out += text;
}

void put_number(std::string& out, std::int64_t number) { put_digits(out, number, ';'); }

// A number's bits, so that it reads back exactly, as two fields; -1 twice for none.
void put_double(std::string& out, std::optional<double> value) {
  // A double's 64 bits may not fit a signed number, so the upper 63 and the lowest go into
  // separate fields. 0.25 has the bits 0x3FD0000000000000 and gives 0x1FE8000000000000, in
  // decimal, and 0. Neither part of a real value is ever negative, which leaves -1 free to mean
  // none.
  const std::uint64_t bits = value ? std::bit_cast<std::uint64_t>(*value) : 0;
  put_number(out, value ? static_cast<std::int64_t>(bits >> 1) : -1);
  put_number(out, value ? static_cast<std::int64_t>(bits & 1) : -1);
}

// Damage, not tampering, is what the digest is for: eight bytes a step
// (FNV's prime and a rotation) over megabytes of text at start. Taken over
// the text in pieces as they are read, of a size told beforehand.
class Digest {
 public:
  // The size goes into the starting value because finish pads the last word with zeros: without
  // it, a text and the same text with a zero byte added could end in the same word and give one
  // digest.
  explicit Digest(std::size_t size) : hash_(0xcbf29ce484222325ULL ^ size) {}

  // The result does not depend on how the text is cut into pieces. Bytes that do not fill a word
  // wait in partial_ for the next call: after a piece of 5 bytes, one of 6 gives 3 to complete the
  // word, which is mixed, and leaves 3 waiting.
  void add(std::string_view bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && pending_ > 0) {
      partial_[pending_++] = *at++;
      --left;
      if (pending_ == 8) {
        mix(partial_);
        pending_ = 0;
      }
    }
    for (; left >= 8; at += 8, left -= 8) mix(at);
    // At most seven bytes are left here. If partial_ still holds bytes from before, the loop above
    // has used up the whole piece, so left is 0 and they are not overwritten.
    std::memcpy(partial_, at, left);
    pending_ += left;
  }

  std::string finish() {
    std::uint64_t tail = 0;
    // Only the pending bytes are taken, since the rest of partial_ may still hold bytes of an
    // earlier word. No member is changed.
    std::memcpy(&tail, partial_, pending_);
    const std::uint64_t hash = (hash_ ^ tail) * kPrime;
    return hex16(hash ^ (hash >> 31));
  }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  void mix(const char* bytes) {
    std::uint64_t word = 0;
    // memcpy lets the word start at any address. It is read in the machine's own byte order, so
    // machines of different byte order compute different digests for one text.
    std::memcpy(&word, bytes, 8);
    hash_ = std::rotl((hash_ ^ word) * kPrime, 29);
  }

  std::uint64_t hash_;
  char partial_[8] = {};
  std::size_t pending_ = 0;
};

std::string digest_text(std::string_view body) {
  Digest digest(body.size());
  digest.add(body);
  return digest.finish();
}

// The copy's file read on a piece at a time into one buffer, which a
// FieldReader reads its fields from, and each long text read straight into
// the field's own text: megabytes of copy cost no text of their size
// besides the fields. Every byte of the body is added to the digest as it
// is read.
class CopyFile {
 public:
  // Besides number fields, the first piece has to hold the whole of kHeader, which is 25 bytes,
  // because read_poll_start_copy looks for it there. A smaller piece size asked for by the caller
  // is raised to this.
  static constexpr std::size_t kLeast = 32;  // room for any number field and its end

  CopyFile(int fd, std::size_t body_size, std::size_t piece)
      : fd_(fd), left_(body_size), buffer_(std::max(piece, kLeast), '\0'), digest_(body_size) {}

  // `rest` (the unread end of the buffer) moved to its start and followed by
  // as much of the file as fits.
  std::string_view refill(std::string_view rest) {
    // `rest` is either empty or a view into this same buffer, so source and target may overlap,
    // which memmove allows. The move overwrites what earlier views pointed at: the caller has to
    // go on with the returned view and drop its old one.
    if (!rest.empty()) std::memmove(buffer_.data(), rest.data(), rest.size());
    // left_ counts only the body, so the newline and digest after it never reach the buffer and
    // are not taken for fields.
    const std::size_t room = std::min(buffer_.size() - rest.size(), left_);
    const std::size_t got = read(buffer_.data() + rest.size(), room);
    return std::string_view(buffer_.data(), rest.size() + got);
  }

  // Appends the next `size` bytes of the file to `out`; false when the file
  // ends before.
  bool read_into(std::string& out, std::size_t size) {
    // Tested before the string grows, so a length beyond the body costs no memory.
    if (size > left_) return false;
    const std::size_t start = out.size();
    // The string grows without its new bytes being zeroed first, as they are overwritten at once.
    // The lambda returns the length really filled, so a short read leaves a shorter string, which
    // the comparison below notices.
    out.resize_and_overwrite(start + size, [&](char* data, std::size_t) {
      return start + read(data + start, size);
    });
    return out.size() == start + size;
  }

  bool at_end() const { return left_ == 0; }
  std::size_t left() const { return left_; }
  bool failed() const { return failed_; }
  std::string digest() { return digest_.finish(); }

  // The `size` bytes after the body (the digest's line), not added to the
  // digest; fewer where the file ends before.
  std::string tail(std::size_t size) {
    // Gives the right bytes only once the body has been read to its end, because it goes on from
    // the file's current position. It calls read_bytes directly, so left_ and the digest stay as
    // they were.
    std::string bytes(size, '\0');
    bytes.resize(read_bytes(bytes.data(), size));
    return bytes;
  }

 private:
  // Every read of the body goes through here, which keeps the digest and left_ in step with the
  // file position. Only bytes that really arrived are counted.
  std::size_t read(char* into, std::size_t size) {
    const std::size_t done = read_bytes(into, size);
    digest_.add(std::string_view(into, done));
    left_ -= done;
    return done;
  }

  // Up to `size` bytes of the file; fewer where it ends or a read fails.
  std::size_t read_bytes(char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size && !failed_) {
      const ssize_t got = ::read(fd_, into + done, size - done);
      // A signal that interrupts the read before any byte came is no failure, so the same read is
      // tried again.
      if (got < 0 && errno == EINTR) continue;
      // An end of file counts as a failure as well: callers ask for no more than the file's size
      // promised, so an early end means the file is shorter than it was when measured. The flag
      // stays set, and later reads then return nothing.
      if (got <= 0) {
        failed_ = true;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  int fd_;
  // Bytes of the body not yet read from the file; bytes waiting in buffer_ are already taken off.
  std::size_t left_;
  std::string buffer_;
  Digest digest_;
  bool failed_ = false;
};

// Takes fields off the front of rest_. Without a file, rest_ is all there is; with one, it is a
// view into the CopyFile's buffer and is replaced at each refill. A failed read does not put the
// position back, so after a nullopt the caller has to give up the whole parse.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}
  // Reads on from `file` as the text runs out.
  FieldReader(std::string_view text, CopyFile* file) : rest_(text), file_(file) {}

  std::optional<std::int64_t> number() { return digits(';'); }

  std::optional<std::string> text() {
    auto size = digits(':');
    if (!size || *size < 0) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(*size);
    // The whole text is already at hand, which is the one way to succeed without a file.
    if (length <= rest_.size()) {
      std::string out(rest_.substr(0, static_cast<std::size_t>(length)));
      rest_.remove_prefix(static_cast<std::size_t>(length));
      return out;
    }
    if (file_ == nullptr) return std::nullopt;
    // A damaged length names more than the file holds: no room is taken for it.
    const std::uint64_t missing = length - rest_.size();
    if (missing > file_->left()) return std::nullopt;
    // The text runs past the buffer: with 200 of its 1000 bytes buffered, those are copied and the
    // other 800 are read from the file straight into the string. Reserving the full length first
    // spares a second allocation when it grows.
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    out.assign(rest_);
    // The buffered bytes now belong to the text, and the file position is past the buffer. Left
    // empty, rest_ makes the next number field start with a refill.
    rest_ = {};
    if (!file_->read_into(out, static_cast<std::size_t>(missing))) return std::nullopt;
    return out;
  }

  // The end of the view alone is not the end of the input while the file still has body bytes to
  // give.
  bool done() const { return rest_.empty() && (file_ == nullptr || file_->at_end()); }

  // put_double's two fields: none when either is missing; nullopt inside for none.
  std::optional<std::optional<double>> number_bits() {
    // Both fields are read before either is tested, because put_double writes two even for none
    // and the reader has to end up behind both.
    auto high = number();
    auto low = number();
    if (!high || !low) return std::nullopt;
    if (*high < 0 || *low < 0) return std::optional<double>();
    return std::optional<double>(
        std::bit_cast<double>((static_cast<std::uint64_t>(*high) << 1) | static_cast<std::uint64_t>(*low)));
  }

 private:
  std::optional<std::int64_t> digits(char end) {
    // A number field has at most 21 bytes with its end character, so with 32 at hand none is cut
    // in two. After a refill there are at least that many, or the body has no more to give.
    if (file_ != nullptr && rest_.size() < CopyFile::kLeast && !file_->at_end()) rest_ = file_->refill(rest_);
    std::int64_t value = 0;
    auto [next, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    // Refuses a number that overflows, one with no digits, one that stops at another character and
    // one that reaches the end of the view with no end character. The bounds are tested before
    // *next is read.
    if (error != std::errc() || next == rest_.data() + rest_.size() || *next != end) return std::nullopt;
    rest_.remove_prefix(static_cast<std::size_t>(next - rest_.data()) + 1);
    return value;
  }

  std::string_view rest_;
  CopyFile* file_ = nullptr;
};

// Takes the fields in put_summary's order, which is not the order of the struct. Names and kinds
// are not stored, so two texts swapped on one side only would be read without any error.
std::optional<conversations::ConversationSummary> read_summary(FieldReader& reader) {
  conversations::ConversationSummary summary;
  for (std::string* text : {&summary.id, &summary.store_id, &summary.customer_name, &summary.customer_ref,
                            &summary.product_title, &summary.preview}) {
    auto read = reader.text();
    if (!read) return std::nullopt;
    *text = std::move(*read);
  }
  auto mode = reader.number();
  auto unread = reader.number();
  auto review = reader.number();
  auto draft = reader.text();
  auto options = reader.number();
  // The mode has to be below the number of named modes before it is cast, as the cast itself would
  // accept any number. The option count may be zero but not negative.
  if (!mode || *mode < 0 || static_cast<std::size_t>(*mode) >= json::EnumText<ConversationMode>::names.size() ||
      !unread || !review || !draft || !options || *options < 0) {
    return std::nullopt;
  }
  summary.mode = static_cast<ConversationMode>(*mode);
  summary.unread = *unread;
  summary.review_pending = *review != 0;
  summary.draft = std::move(*draft);
  // Nothing is reserved from the count. One that is too large ends at the first text that cannot
  // be read.
  for (std::int64_t i = 0; i < *options; ++i) {
    auto option = reader.text();
    if (!option) return std::nullopt;
    summary.draft_options.push_back(std::move(*option));
  }
  auto confidence = reader.number_bits();
  auto source = reader.text();
  auto updated_at = reader.text();
  auto bound = reader.number();
  if (!confidence || !source || !updated_at || !bound) return std::nullopt;
  summary.confidence = *confidence;
  summary.decision_source = std::move(*source);
  summary.updated_at = std::move(*updated_at);
  summary.platform_bound = *bound != 0;
  return summary;
}

// The texts this program writes for a summary and a message with every
// field set: another layout of either gives other texts.
std::string sample_layout() {
  // The writer stores these texts as the first field and parse_fields compares them whole, so a
  // change in any of the five JSON layouts turns older copies away without a change of kHeader. It
  // does not notice a change in this file's own field order, because only to_text is used here;
  // that still needs a new header.
  conversations::ConversationSummary summary{.id = "i",
                                             .store_id = "s",
                                             .customer_name = "n",
                                             .customer_ref = "r",
                                             .product_title = "p",
                                             .preview = "v",
                                             .mode = ConversationMode::kHuman,
                                             .unread = 2,
                                             .review_pending = true,
                                             .draft = "d",
                                             .draft_options = {"o"},
                                             .confidence = 0.25,
                                             .decision_source = "x",
                                             .updated_at = "u",
                                             .platform_bound = true};
  conversations::ConversationMessage message{.id = "i",
                                             .conversation_id = "c",
                                             .external_id = "e",
                                             .role = "r",
                                             .text = "t",
                                             .status = "s",
                                             .source = "o",
                                             .confidence = 0.5,
                                             .created_at = "a"};
  pipeline::KnowledgeEntry knowledge{.id = "i",
                                     .store_id = "s",
                                     .knowledge_type = "k",
                                     .product_id = "p",
                                     .product_title = "t",
                                     .title = "h",
                                     .category = "c",
                                     .question = "q",
                                     .answer = "a",
                                     .guidance = "g",
                                     .source_message_id = "m",
                                     .incorrect_reply = "r",
                                     .keywords = "w",
                                     .approved = true,
                                     .applies_to_all_stores = true,
                                     .store_ids = {"o"},
                                     .updated_at = "u",
                                     .matching = nullptr};
  pipeline::ReplyRule rule{.id = "i",
                           .name = "n",
                           .match_kind = MatchType::kRegex,
                           .pattern = "p",
                           .response = "r",
                           .priority = 3,
                           .enabled = true,
                           .auto_send = true,
                           .applies_to_all_stores = true,
                           .store_ids = {"s"},
                           .hit_count = 4,
                           .updated_at = "u"};
  operations::ProductRecord product{.id = "i",
                                    .store_id = "s",
                                    .platform_product_id = "p",
                                    .sku = "k",
                                    .title = "t",
                                    .category = "c",
                                    .price = 1.5,
                                    .currency = "y",
                                    .desired_listing_status = ListingStatus::kListed,
                                    .platform_actual_status = ListingStatus::kUnlisted,
                                    .sync_status = "n",
                                    .source = "o",
                                    .auto_publish = true,
                                    .enabled = true,
                                    .created_at = "a",
                                    .updated_at = "u"};
  return json::to_text(summary) + json::to_text(message) + json::to_text(knowledge) + json::to_text(rule) +
         json::to_text(product);
}

// The mode is stored as its number, so giving the enum's values another order changes the meaning
// of stored copies. The count before the options tells the reader where they end, and the
// confidence takes two fields.
void put_summary(std::string& out, const conversations::ConversationSummary& summary) {
  for (const std::string* text : {&summary.id, &summary.store_id, &summary.customer_name, &summary.customer_ref,
                                  &summary.product_title, &summary.preview}) {
    put_text(out, *text);
  }
  put_number(out, static_cast<std::int64_t>(summary.mode));
  put_number(out, summary.unread);
  put_number(out, summary.review_pending ? 1 : 0);
  put_text(out, summary.draft);
  put_number(out, static_cast<std::int64_t>(summary.draft_options.size()));
  for (const auto& option : summary.draft_options) put_text(out, option);
  put_double(out, summary.confidence);
  put_text(out, summary.decision_source);
  put_text(out, summary.updated_at);
  put_number(out, summary.platform_bound ? 1 : 0);
}

void put_question(std::string& out, const customer::LearningTally::Question& question) {
  for (const std::string* text : {&question.id, &question.text, &question.created_at}) put_text(out, *text);
}

// An empty text is a valid field here; only one that is missing or malformed fails.
std::optional<customer::LearningTally::Question> read_question(FieldReader& reader) {
  customer::LearningTally::Question question;
  for (std::string* text : {&question.id, &question.text, &question.created_at}) {
    auto field = reader.text();
    if (!field) return std::nullopt;
    *text = std::move(*field);
  }
  return question;
}

// Returns the digest of what the conversation adds to the candidates: its
// store and its answers (its latest question only waits for an answer).
std::uint64_t put_tally_conversation(std::string& out, const customer::LearningTally::Kept::Conversation& conversation) {
  put_text(out, conversation.id);
  // Positions are kept, not pointers or views, because each append may move the string's memory.
  const std::size_t store_at = out.size();
  put_text(out, conversation.store_id);
  const std::size_t store_end = out.size();
  put_number(out, conversation.latest ? 1 : 0);
  if (conversation.latest) put_question(out, *conversation.latest);
  const std::size_t answers_at = out.size();
  put_number(out, static_cast<std::int64_t>(conversation.answers.size()));
  for (const auto& answer : conversation.answers) {
    put_text(out, answer.place.created_at);
    put_number(out, answer.place.number);
    put_question(out, answer.question);
    put_text(out, answer.reply);
    put_text(out, answer.source);
    put_double(out, answer.confidence);
  }
  // The digest covers two stretches of the text just written, the store and everything from the
  // number of answers on. The id and the latest question lie outside them: a conversation that
  // only receives a new question keeps its digest, while one more answer or another store changes
  // it.
  std::string counted(std::string_view(out).substr(store_at, store_end - store_at));
  counted += std::string_view(out).substr(answers_at);
  return fnv1a64(counted);
}

void put_learning(std::string& out, const std::optional<PollStartCopy::Learning>& learning) {
  // A part that may be absent starts with 1 or 0, and after 0 nothing of it follows. The reader
  // relies on this to find the next part.
  put_number(out, learning ? 1 : 0);
  if (!learning) return;
  put_text(out, learning->knowledge_key);
  put_text(out, learning->candidates);
  put_number(out, static_cast<std::int64_t>(learning->shown.size()));
  // Written in the order held, unlike the counted answers below, whose map has no fixed order.
  for (const auto& [id, name] : learning->shown) {
    put_text(out, id);
    put_text(out, name);
  }
  // By id, so that one state gives one text.
  std::vector<const std::pair<const std::string, CountedAnswers>*> counted;
  // Pointers to the map's entries are sorted, which copies no ids or answers. They stay valid
  // because the map is not changed meanwhile.
  counted.reserve(learning->counted.size());
  for (const auto& entry : learning->counted) counted.push_back(&entry);
  std::sort(counted.begin(), counted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  put_number(out, static_cast<std::int64_t>(counted.size()));
  for (const auto* entry : counted) {
    put_text(out, entry->first);
    put_text(out, entry->second.store_id);
    // Split like a double's bits, because half of all digests would turn negative as a signed
    // number and be refused on reading. 0x8000000000000001 gives 4611686018427387904 and 1, and
    // the reader joins them as high * 2 + low.
    put_number(out, static_cast<std::int64_t>(entry->second.digest >> 1));
    put_number(out, static_cast<std::int64_t>(entry->second.digest & 1));
  }
  put_text(out, learning->tally);
  put_text(out, learning->rewrite_key);
  put_number(out, learning->max_rowid);
  put_text(out, learning->last_created_at);
}

// The two levels of optional say different things: an empty outer one means the fields are damaged
// and the whole copy is dropped, an empty inner one means the copy was written without this part.
// read_usage and read_kept_list answer in the same way.
std::optional<std::optional<PollStartCopy::Learning>> read_learning(FieldReader& reader) {
  using Kept = std::optional<PollStartCopy::Learning>;
  auto present = reader.number();
  if (!present) return std::nullopt;
  if (*present == 0) return Kept();
  PollStartCopy::Learning learning;
  auto knowledge_key = reader.text();
  auto candidates = reader.text();
  auto shown = reader.number();
  if (!knowledge_key || !candidates || !shown || *shown < 0) return std::nullopt;
  learning.knowledge_key = std::move(*knowledge_key);
  learning.candidates = std::move(*candidates);
  for (std::int64_t i = 0; i < *shown; ++i) {
    auto id = reader.text();
    auto name = reader.text();
    if (!id || !name) return std::nullopt;
    learning.shown.emplace_back(std::move(*id), std::move(*name));
  }
  auto counted = reader.number();
  if (!counted || *counted < 0) return std::nullopt;
  // The count comes from the file and may be damaged, so room is made for at most 1048576 entries
  // beforehand. A larger map that is real still loads and grows as it is filled.
  learning.counted.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*counted, 1 << 20)));
  for (std::int64_t i = 0; i < *counted; ++i) {
    auto id = reader.text();
    auto store_id = reader.text();
    auto high = reader.number();
    auto low = reader.number();
    if (!id || !store_id || !high || !low || *high < 0 || *low < 0) return std::nullopt;
    CountedAnswers answers{.store_id = std::move(*store_id),
                           .digest = (static_cast<std::uint64_t>(*high) << 1) | static_cast<std::uint64_t>(*low)};
    // The ids were a map's keys when written, so one that occurs twice means damage and must not
    // silently lose one of the two entries.
    if (!learning.counted.emplace(std::move(*id), std::move(answers)).second) return std::nullopt;
  }
  auto tally = reader.text();
  auto rewrite_key = reader.text();
  auto max_rowid = reader.number();
  auto last_created_at = reader.text();
  if (!tally || !rewrite_key || !max_rowid || !last_created_at) return std::nullopt;
  learning.tally = std::move(*tally);
  learning.rewrite_key = std::move(*rewrite_key);
  learning.max_rowid = *max_rowid;
  learning.last_created_at = std::move(*last_created_at);
  return Kept(std::move(learning));
}

void put_usage(std::string& out, const std::optional<PollStartCopy::Usage>& usage) {
  put_number(out, usage ? 1 : 0);
  if (!usage) return;
  const auto& sum = usage->summary;
  put_text(out, usage->key);
  put_number(out, usage->through_id);
  // These eight numbers carry no names in the file, so their order here has to stay equal to the
  // list in read_usage.
  for (std::int64_t count : {sum.today_prompt_tokens, sum.today_completion_tokens, sum.today_total_tokens,
                             sum.total_prompt_tokens, sum.total_completion_tokens, sum.total_tokens,
                             sum.model_calls_today, sum.model_calls_total}) {
    put_number(out, count);
  }
  put_double(out, sum.today_estimated_cost_cny);
  put_double(out, sum.total_estimated_cost_cny);
  // The flag tells no last use from an empty text. The text field is written in both cases, so the
  // number of fields stays the same.
  put_number(out, sum.last_usage_at ? 1 : 0);
  put_text(out, sum.last_usage_at.value_or(std::string()));
}

std::optional<std::optional<PollStartCopy::Usage>> read_usage(FieldReader& reader) {
  using Kept = std::optional<PollStartCopy::Usage>;
  auto present = reader.number();
  if (!present) return std::nullopt;
  if (*present == 0) return Kept();
  PollStartCopy::Usage usage;
  auto key = reader.text();
  auto through_id = reader.number();
  if (!key || !through_id) return std::nullopt;
  usage.key = std::move(*key);
  usage.through_id = *through_id;
  auto& sum = usage.summary;
  for (std::int64_t* count : {&sum.today_prompt_tokens, &sum.today_completion_tokens, &sum.today_total_tokens,
                              &sum.total_prompt_tokens, &sum.total_completion_tokens, &sum.total_tokens,
                              &sum.model_calls_today, &sum.model_calls_total}) {
    auto read = reader.number();
    if (!read) return std::nullopt;
    *count = *read;
  }
  auto today_cost = reader.number_bits();
  auto total_cost = reader.number_bits();
  auto has_last = reader.number();
  auto last = reader.text();
  // The costs need a value inside as well: put_usage writes one for each, so a stored none is
  // refused and the double dereference below is valid.
  if (!today_cost || !*today_cost || !total_cost || !*total_cost || !has_last || !last) return std::nullopt;
  sum.today_estimated_cost_cny = **today_cost;
  sum.total_estimated_cost_cny = **total_cost;
  if (*has_last != 0) sum.last_usage_at = std::move(*last);
  return Kept(std::move(usage));
}

void put_kept_list(std::string& out, const std::optional<PollStartCopy::KeptList>& list) {
  put_number(out, list ? 1 : 0);
  if (!list) return;
  put_text(out, list->key);
  put_text(out, list->json);
  put_number(out, static_cast<std::int64_t>(list->ids.size()));
  // spans[i] is the offset and length in json of the item named by ids[i], so spans needs at least
  // as many entries as ids.
  for (std::size_t i = 0; i < list->ids.size(); ++i) {
    put_text(out, list->ids[i]);
    put_number(out, static_cast<std::int64_t>(list->spans[i].first));
    put_number(out, static_cast<std::int64_t>(list->spans[i].second));
  }
}

// None for a list whose places fall outside its text or overlap.
std::optional<std::optional<PollStartCopy::KeptList>> read_kept_list(FieldReader& reader) {
  using Kept = std::optional<PollStartCopy::KeptList>;
  auto present = reader.number();
  if (!present) return std::nullopt;
  if (*present == 0) return Kept();
  PollStartCopy::KeptList list;
  auto key = reader.text();
  auto json = reader.text();
  auto count = reader.number();
  if (!key || !json || !count || *count < 0) return std::nullopt;
  list.key = std::move(*key);
  list.json = std::move(*json);
  // The end of the previous item's place, which the next may not start before. In a text of 20
  // bytes the places (1, 8) and (10, 9) move it to 9 and then 19; had the second started at 8, the
  // list would be refused. Gaps between places are allowed.
  std::size_t end = 0;
  for (std::int64_t i = 0; i < *count; ++i) {
    auto id = reader.text();
    auto offset = reader.number();
    auto length = reader.number();
    // As end is never negative, the first comparison refuses negative offsets too. The sum is
    // taken unsigned, where two non-negative 64-bit numbers cannot overflow; once it is known to
    // lie within the text, the signed sum below cannot either.
    if (!id || !offset || !length || *offset < static_cast<std::int64_t>(end) || *length < 0 ||
        static_cast<std::uint64_t>(*offset) + static_cast<std::uint64_t>(*length) > list.json.size()) {
      return std::nullopt;
    }
    end = static_cast<std::size_t>(*offset + *length);
    list.ids.push_back(std::move(*id));
    list.spans.emplace_back(static_cast<std::size_t>(*offset), static_cast<std::size_t>(*length));
  }
  return Kept(std::move(list));
}

}  // namespace

// Device and inode tell files apart that exist at one time, and the birth time tells a file from a
// later one that was given the same inode number. The result is meant to be compared as a whole:
// its nanoseconds are not padded, so it does not read as a decimal time.
std::optional<std::string> database_file_identity(const std::filesystem::path& database) {
  struct statx info {};
  if (::statx(AT_FDCWD, database.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
  // statx can succeed and still leave out what the file system does not keep, so the mask decides.
  // Without a birth time there is no identity, and read_poll_start_copy then reads no copy.
  if ((info.stx_mask & STATX_BTIME) == 0 || (info.stx_mask & STATX_INO) == 0) return std::nullopt;
  return fmt::format("{}.{}:{}:{}.{}", info.stx_dev_major, info.stx_dev_minor, info.stx_ino, info.stx_btime.tv_sec,
                     info.stx_btime.tv_nsec);
}

std::filesystem::path poll_start_copy_path(const std::filesystem::path& database) {
  std::filesystem::path path = database;
  // Appended to the whole name, extension included: "shop.db" gives "shop.db.poll-start" in the
  // same directory.
  path += ".poll-start";
  return path;
}

// The calls have a fixed order: this constructor, add_conversation exactly as often as
// `conversations` says, begin_messages, add_message as often as its count says, then finish once.
// The counts are written before the items and nothing checks them here, so a wrong one gives a
// text that does not parse back. For read_poll_start_copy to accept the copy, `database` has to be
// what database_file_identity returns.
PollStartCopyWriter::PollStartCopyWriter(std::string_view database, std::string_view base, std::int64_t change,
                                         std::size_t conversations, std::size_t size_hint) {
  // Only the first allocation depends on the hint; a wrong one costs time or memory but does not
  // change the text.
  out_.reserve(size_hint + 256);
  out_ += kHeader;
  put_text(out_, sample_layout());
  put_text(out_, database);
  put_text(out_, base);
  put_number(out_, change);
  put_number(out_, static_cast<std::int64_t>(conversations));
}

void PollStartCopyWriter::add_conversation(const conversations::ConversationSummary& summary, std::string_view json) {
  // The summary is kept as fields and its JSON as a ready text, and neither is checked against the
  // other: the caller has to pass two that belong together.
  put_summary(out_, summary);
  put_text(out_, json);
}

// Needed even when there are no messages, since the parser expects the count right after the last
// conversation.
void PollStartCopyWriter::begin_messages(std::size_t count) { put_number(out_, static_cast<std::int64_t>(count)); }

void PollStartCopyWriter::add_message(std::string_view created_at, std::int64_t rowid, std::string_view id,
                                      std::string_view conversation_id, std::string_view json) {
  put_text(out_, created_at);
  put_number(out_, rowid);
  put_text(out_, id);
  put_text(out_, conversation_id);
  put_text(out_, json);
}

std::string PollStartCopyWriter::finish(std::string_view counts_today, const ConversationCounts::FactsById& facts,
                                        const std::optional<PollStartCopy::Learning>& learning,
                                        const std::optional<PollStartCopy::Usage>& usage,
                                        const std::optional<PollStartCopy::KeptList>& knowledge,
                                        const std::optional<PollStartCopy::KeptList>& rules,
                                        const std::optional<PollStartCopy::KeptList>& products) {
  put_text(out_, counts_today);
  put_number(out_, static_cast<std::int64_t>(facts.size()));
  // By id, so that one state gives one text.
  std::vector<const ConversationCounts::FactsById::value_type*> by_id;
  // The map's entries are sorted through pointers, as in put_learning, without copying the facts.
  by_id.reserve(facts.size());
  for (const auto& entry : facts) by_id.push_back(&entry);
  std::sort(by_id.begin(), by_id.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : by_id) {
    const auto& [id, held] = *entry;
    put_text(out_, id);
    put_text(out_, held.store_id);
    // A customer that is absent and one that is an empty text both write an empty text, so this
    // number is what tells them apart.
    put_number(out_, held.customer ? 1 : 0);
    put_text(out_, held.customer.value_or(std::string()));
    // Three yes-or-no facts share one number, a bit each: waiting and draft without today give 1 +
    // 4 = 5. parse_fields tests the same bits.
    put_number(out_, (held.waiting ? 1 : 0) | (held.today ? 2 : 0) | (held.draft ? 4 : 0));
    put_number(out_, held.auto_replies);
  }
  put_learning(out_, learning);
  put_usage(out_, usage);
  put_kept_list(out_, knowledge);
  put_kept_list(out_, rules);
  put_kept_list(out_, products);
  out_.push_back('\n');
  // The digest covers everything from the header up to the newline, which is left out. Its text is
  // complete before the append starts, so the view into out_ is no longer needed when the string
  // grows.
  out_ += digest_text(std::string_view(out_).substr(0, out_.size() - 1));
  // The text is moved out, not copied, so the writer has nothing left to add to after this call.
  return std::move(out_);
}

std::string poll_start_copy_text(const PollStartCopy& copy) {
  std::size_t size = 0;
  // An estimate for the reservation alone: a conversation's content is stored twice, as fields and
  // as JSON, and a message's other fields are given 96 bytes.
  for (const auto& conversation : copy.conversations) size += 2 * conversation.json.size();
  for (const auto& message : copy.messages) size += message.json.size() + 96;
  PollStartCopyWriter writer(copy.database, copy.base, copy.change, copy.conversations.size(), size);
  for (const auto& conversation : copy.conversations) writer.add_conversation(conversation.summary, conversation.json);
  writer.begin_messages(copy.messages.size());
  for (const auto& message : copy.messages) {
    writer.add_message(message.created_at, message.rowid, message.id, message.conversation_id, message.json);
  }
  return writer.finish(copy.counts_today, copy.facts, copy.learning, copy.usage, copy.knowledge,
                       copy.rules, copy.products);
}

std::string learning_tally_text(const customer::LearningTally::Kept& tally,
                                std::unordered_map<std::string, CountedAnswers>* counted) {
  std::string out;
  put_number(out, static_cast<std::int64_t>(tally.conversations.size()));
  for (const auto& conversation : tally.conversations) {
    const std::uint64_t digest = put_tally_conversation(out, conversation);
    // `counted` may be null when only the text is wanted. Conversations without answers are in the
    // text but get no entry here. Entries already in the map for other ids are left as they are,
    // so a caller that wants this tally's alone passes an empty map.
    if (counted && !conversation.answers.empty()) {
      counted->insert_or_assign(conversation.id, CountedAnswers{.store_id = conversation.store_id, .digest = digest});
    }
  }
  return out;
}

std::optional<customer::LearningTally::Kept> parse_learning_tally(std::string_view text) {
  FieldReader reader(text);
  customer::LearningTally::Kept tally;
  auto conversations = reader.number();
  if (!conversations || *conversations < 0) return std::nullopt;
  // The same limit on room as in read_learning: the count has not been borne out by any
  // conversation yet.
  tally.conversations.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*conversations, 1 << 20)));
  for (std::int64_t i = 0; i < *conversations; ++i) {
    customer::LearningTally::Kept::Conversation conversation;
    auto id = reader.text();
    auto store_id = reader.text();
    auto has_latest = reader.number();
    if (!id || !store_id || !has_latest) return std::nullopt;
    conversation.id = std::move(*id);
    conversation.store_id = std::move(*store_id);
    if (*has_latest != 0) {
      // A question that fails to read would look just like a conversation without one, so it is
      // tested at once.
      conversation.latest = read_question(reader);
      if (!conversation.latest) return std::nullopt;
    }
    auto answers = reader.number();
    if (!answers || *answers < 0) return std::nullopt;
    conversation.answers.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*answers, 1 << 20)));
    for (std::int64_t j = 0; j < *answers; ++j) {
      customer::LearningTally::Answer answer;
      auto created_at = reader.text();
      auto number = reader.number();
      // Each read is made only if those before it succeeded, so the single test of confidence
      // below vouches for all of them. It tests the outer optional: an answer stored without a
      // confidence passes.
      auto question = created_at && number ? read_question(reader) : std::nullopt;
      auto reply = question ? reader.text() : std::nullopt;
      auto source = reply ? reader.text() : std::nullopt;
      auto confidence = source ? reader.number_bits() : std::nullopt;
      if (!confidence) return std::nullopt;
      answer.place = {.created_at = std::move(*created_at), .number = *number};
      answer.question = std::move(*question);
      answer.reply = std::move(*reply);
      answer.source = std::move(*source);
      answer.confidence = *confidence;
      conversation.answers.push_back(std::move(answer));
    }
    tally.conversations.push_back(std::move(conversation));
  }
  // Bytes left after the last conversation mean that the text is not one of learning_tally_text's,
  // even though every field could be read.
  if (!reader.done()) return std::nullopt;
  return tally;
}

namespace {

// The copy's fields after its header, up to its digest.
std::optional<PollStartCopy> parse_fields(FieldReader& reader) {
  PollStartCopy copy;
  // A missing field is an empty optional, which is unequal to any text, so damage and another
  // layout both end here, before any other field is read.
  if (reader.text() != sample_layout()) return std::nullopt;
  auto database = reader.text();
  auto base = reader.text();
  auto change = reader.number();
  auto conversations = reader.number();
  if (!database || !base || !change || !conversations || *conversations < 0) return std::nullopt;
  copy.database = std::move(*database);
  copy.base = std::move(*base);
  copy.change = *change;
  for (std::int64_t i = 0; i < *conversations; ++i) {
    auto summary = read_summary(reader);
    // The JSON is read only after a whole summary, so testing it alone covers both.
    auto json = summary ? reader.text() : std::nullopt;
    if (!json) return std::nullopt;
    copy.conversations.push_back(PollStartCopy::Conversation{.summary = std::move(*summary), .json = std::move(*json)});
  }
  auto messages = reader.number();
  if (!messages || *messages < 0) return std::nullopt;
  for (std::int64_t i = 0; i < *messages; ++i) {
    PollStartCopy::Message message;
    auto created_at = reader.text();
    auto rowid = reader.number();
    auto id = reader.text();
    auto conversation_id = reader.text();
    auto json = reader.text();
    if (!created_at || !rowid || !id || !conversation_id || !json) return std::nullopt;
    message.created_at = std::move(*created_at);
    message.rowid = *rowid;
    message.id = std::move(*id);
    message.conversation_id = std::move(*conversation_id);
    message.json = std::move(*json);
    copy.messages.push_back(std::move(message));
  }
  auto counts_today = reader.text();
  auto facts = reader.number();
  if (!counts_today || !facts || *facts < 0) return std::nullopt;
  copy.counts_today = std::move(*counts_today);
  for (std::int64_t i = 0; i < *facts; ++i) {
    auto id = reader.text();
    auto store_id = reader.text();
    auto has_customer = reader.number();
    auto customer = reader.text();
    auto flags = reader.number();
    // All six fields are read before the test, the customer's text even when its flag is 0,
    // because finish writes it either way.
    auto auto_replies = reader.number();
    if (!id || !store_id || !has_customer || !customer || !flags || !auto_replies || *auto_replies < 0) {
      return std::nullopt;
    }
    ConversationCounts::Facts read{.store_id = std::move(*store_id),
                                   .customer = *has_customer != 0 ? std::optional(std::move(*customer)) : std::nullopt,
                                   .waiting = (*flags & 1) != 0,
                                   .today = (*flags & 2) != 0,
                                   .draft = (*flags & 4) != 0,
                                   .auto_replies = *auto_replies};
    // An id that occurs twice is refused, as in the counted answers, because the facts were keyed
    // by id when written.
    if (!copy.facts.emplace(std::move(*id), std::move(read)).second) return std::nullopt;
  }
  auto learning = read_learning(reader);
  // Each part is read only if the one before it was well formed. One that is absent from the copy
  // still has its outer optional set, so the chain goes on, and testing products covers all five.
  auto usage = learning ? read_usage(reader) : std::nullopt;
  auto knowledge = usage ? read_kept_list(reader) : std::nullopt;
  auto rules = knowledge ? read_kept_list(reader) : std::nullopt;
  auto products = rules ? read_kept_list(reader) : std::nullopt;
  if (!products) return std::nullopt;
  copy.learning = std::move(*learning);
  copy.usage = std::move(*usage);
  copy.knowledge = std::move(*knowledge);
  copy.rules = std::move(*rules);
  copy.products = std::move(*products);
  // Fields left over mean that the text and this parser disagree about the layout, so nothing is
  // returned.
  if (!reader.done()) return std::nullopt;
  return copy;
}

}  // namespace

std::optional<PollStartCopy> parse_poll_start_copy(std::string_view text) {
  // The least length is the header's 25 bytes, a newline and 16 digits, 42 in all. The test also
  // keeps the subtraction below from going under zero.
  if (!text.starts_with(kHeader) || text.size() < kHeader.size() + kDigestSize + 1) return std::nullopt;
  const std::size_t body_end = text.size() - kDigestSize - 1;
  // The digest is checked before any field is parsed, which is possible here because the whole
  // text is in memory. It covers the header, although the reader starts after it. The database's
  // identity is left for the caller to compare.
  if (text[body_end] != '\n' || digest_text(text.substr(0, body_end)) != text.substr(body_end + 1)) {
    return std::nullopt;
  }
  FieldReader reader(text.substr(kHeader.size(), body_end - kHeader.size()));
  return parse_fields(reader);
}

// Parsed as it is read, a piece at a time; the digest is checked at the end
// and a copy whose digest differs is dropped.
std::optional<PollStartCopy> read_poll_start_copy(const std::filesystem::path& database, std::size_t piece) {
  // Without an identity there would be nothing to compare the copy's with, so the file is not even
  // opened.
  const std::optional<std::string> identity = database_file_identity(database);
  if (!identity) return std::nullopt;
  const int fd = ::open(poll_start_copy_path(database).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<PollStartCopy> copy;
  // The size is taken from the open file, not from its path: a writer that renames a new copy into
  // place meanwhile does not change the file being read here.
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= kHeader.size() + kDigestSize + 1) {
    const std::size_t body_size = static_cast<std::size_t>(info.st_size) - kDigestSize - 1;
    CopyFile file(fd, body_size, piece);
    // The buffer holds at least 32 bytes and the body at least 25, so this first piece contains
    // the whole header unless a read fails. The header's bytes go into the digest like the others.
    std::string_view start = file.refill({});
    if (start.starts_with(kHeader)) {
      FieldReader reader(start.substr(kHeader.size()), &file);
      copy = parse_fields(reader);
    }
    std::string end;
    // The digest can be read and compared only when the body has been used up. Otherwise `end`
    // stays empty, which never equals a newline and a digest, so the comparison below drops the
    // copy in each of these cases.
    if (copy && !file.failed() && file.at_end()) end = file.tail(kDigestSize + 1);
    if (end != "\n" + file.digest()) copy.reset();
  }
  ::close(fd);
  // A copy that is intact but was written for another file, such as the database a restored backup
  // has replaced, is not used.
  if (!copy || copy->database != *identity) return std::nullopt;
  return copy;
}

// A writer killed between its temporary's creation and the rename leaves
// the temporary behind: those older than a writer could take are removed
// after a write of its own. Another process's write under way is far
// younger; were it removed all the same, its rename fails and it has only
// not written its copy.
namespace {
void remove_abandoned_temporaries(const std::filesystem::path& target) {
  constexpr auto kAbandonedAfter = std::chrono::minutes(10);
  // The prefix contains the copy's full name, so temporaries of other databases in the same
  // directory are left alone.
  const std::string prefix = target.filename().string() + ".tmp-";
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  // A directory that cannot be opened gives an empty loop: this is only tidying, and its errors
  // reach no caller.
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    const auto written = entry.last_write_time(error);
    // The age is known only if the time could be read; a file that another process has just
    // renamed or removed is passed over. A time in the future gives a negative age, so that file
    // stays.
    if (!error && now - written > kAbandonedAfter) std::filesystem::remove(entry.path(), error);
  }
}
}  // namespace

// Not flushed to disk: after a crash the copy is old, empty or cut short,
// and each of those is either still true of the database or not read.
bool write_poll_start_copy(const std::filesystem::path& database, std::string_view text) {
  const std::filesystem::path target = poll_start_copy_path(database);
  std::filesystem::path temporary = target;
  // The temporary lies beside the target, because a rename cannot cross file systems. Its random
  // part keeps two processes writing at one time from using the same file.
  temporary += ".tmp-" + uuid_simple(random_uuid_v4()).substr(0, 12);
  // O_EXCL makes the open fail if the name exists, so no other writer's file is ever written into.
  // The copy holds customers' names and messages, so mode 0600 gives access to the owner alone,
  // and the rename keeps that mode.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = platform::write_all_bytes(fd, text);
  // The file is closed whether or not the write succeeded. The result counts because some file
  // systems report a failed write only at the close.
  const bool closed = ::close(fd) == 0;
  // The rename is tried only after a complete write and close. It replaces the target in one step,
  // so a reader opens either the old copy or the new one; on any failure the old copy stays in
  // place and the temporary is removed.
  if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // By now this call's own temporary has become the target, so only those left by other writers
  // can match. Whatever happens in the tidying, the copy counts as written.
  remove_abandoned_temporaries(target);
  return true;
}

}  // namespace lumora::app
