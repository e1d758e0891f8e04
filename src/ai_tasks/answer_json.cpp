// Taking the JSON object out of a model's answer text: the plain rule, the
// extraction with repair of a cut-off answer, and the clean-up walk over
// the extracted value.
#include <optional>
#include <string>
#include <vector>

#include "ai_tasks/task_frame.h"
#include "common/text.h"

namespace lumora::ai_tasks {

Result<std::string_view> plain_json_text(std::string_view answer, std::string_view label, TaskFamily family) {
  std::size_t open = answer.find('{');
  if (open == std::string_view::npos) return fail(std::string(label) + "没有返回 JSON 对象");
  std::size_t close = answer.rfind('}');
  if (close == std::string_view::npos || close < open) {
    return fail(std::string(label) + (family == TaskFamily::kVision ? " JSON 不完整" : "返回的 JSON 不完整"));
  }
  return answer.substr(open, close - open + 1);
}

namespace {

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The next byte after `from` that is not white space, or 0 at the end.
char next_visible(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!is_blank_byte(text[i])) return text[i];
  }
  return 0;
}

// Walks a text byte by byte, keeping the brackets open outside strings.
// Only ASCII bytes steer it, so UTF-8 passes through.
class BracketWalk {
 public:
  // Steps over byte `i` (bytes before it were stepped over in order) and
  // answers whether the text can be cut right after it and closed into
  // valid JSON again: after a complete string value that a separator
  // follows, after an array closed back to the outermost level, or after an
  // object closed inside an array.
  bool step(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        const char next = next_visible(text, i + 1);
        return next == ',' || next == ']' || next == '}';
      }
      return false;
    }
    switch (c) {
      case '"': in_string_ = true; return false;
      case '{':
      case '[': open_.push_back(c); return false;
      case ']':
        if (!open_.empty() && open_.back() == '[') open_.pop_back();
        return open_.empty();
      case '}':
        if (!open_.empty() && open_.back() == '[') return true;
        if (!open_.empty() && open_.back() == '{') {
          open_.pop_back();
          return !open_.empty() && open_.back() == '[';
        }
        return false;
      default: return false;
    }
  }

  // The brackets still open, outermost first.
  const std::vector<char>& open() const { return open_; }

 private:
  std::vector<char> open_;
  bool in_string_ = false;
  bool escaped_ = false;
};

// The bytes kept by the last safe cut of the text, if it has one.
std::optional<std::size_t> last_safe_cut(std::string_view text) {
  std::optional<std::size_t> cut;
  BracketWalk walk;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (walk.step(text, i)) cut = i + 1;
  }
  return cut;
}

// The brackets open after the first `end` bytes, walked again rather than
// kept at every cut on the way: an answer of deep brackets and many values
// would otherwise copy its whole stack at each value.
std::vector<char> open_brackets_before(std::string_view text, std::size_t end) {
  BracketWalk walk;
  for (std::size_t i = 0; i < end; ++i) walk.step(text, i);
  return walk.open();
}

}  // namespace

Result<json::Value> extract_json_object(std::string_view answer, std::string_view label) {
  std::size_t open = answer.find('{');
  if (open == std::string_view::npos) return fail(std::string(label) + "模型没有返回 JSON 对象");
  std::string_view text = answer.substr(open);
  if (auto whole = json::from_text<json::Value>(text)) return std::move(*whole);

  std::string incomplete = std::string(label) + "模型返回的 JSON 不完整，已尝试修复但仍无法解析";
  auto cut = last_safe_cut(text);
  if (!cut) return fail(std::move(incomplete));
  std::string repaired(text.substr(0, *cut));
  const std::vector<char> unclosed = open_brackets_before(text, *cut);
  for (auto bracket = unclosed.rbegin(); bracket != unclosed.rend(); ++bracket) {
    repaired.push_back(*bracket == '{' ? '}' : ']');
  }
  auto value = json::from_text<json::Value>(repaired);
  if (!value) return fail(std::move(incomplete));
  return std::move(*value);
}

namespace {

constexpr std::size_t kMaxRunOfOneCharacter = 8;
constexpr std::size_t kMaxAnswerTextChars = 80;
constexpr std::size_t kMaxAnswerArrayItems = 12;

std::string shorten_text(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  std::size_t run = 0;
  std::string_view previous;
  for (std::size_t offset = 0; offset < text.size();) {
    Utf8Char next = decode_utf8_at(text, offset);
    std::string_view bytes = text.substr(offset, next.length);
    offset += next.length;
    run = bytes == previous ? run + 1 : 1;
    previous = bytes;
    if (run > kMaxRunOfOneCharacter) continue;
    out += bytes;
    if (++kept == kMaxAnswerTextChars) {
      out += "…";
      break;
    }
  }
  return out;
}

}  // namespace

void shorten_answer_value(json::Value& value) {
  if (value.is_string()) {
    value.as_string() = shorten_text(value.as_string());
  } else if (value.is_array()) {
    auto& items = value.as_array();
    if (items.size() > kMaxAnswerArrayItems) items.resize(kMaxAnswerArrayItems);
    for (auto& item : items) shorten_answer_value(item);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.as_object()) shorten_answer_value(member);
  }
}

}  // namespace lumora::ai_tasks
