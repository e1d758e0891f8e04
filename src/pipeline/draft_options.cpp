#include "pipeline/draft_options.h"

#include <algorithm>

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::pipeline {
namespace {

DraftOptions plain(std::string_view stored) { return DraftOptions{std::string(stored), {}}; }

}  // namespace

DraftOptions parse_draft_options(std::string_view stored) {
  if (!stored.starts_with(kDraftOptionsMarker)) return plain(stored);
  auto parsed = json::parse(stored.substr(kDraftOptionsMarker.size()));
  if (!parsed || !parsed->is_object()) return plain(stored);

  DraftOptions result;
  if (const json::Value* selected = parsed->find("selected");
      selected != nullptr && selected->is_string() && !selected->as_string().empty()) {
    result.selected = selected->as_string();
  }
  if (const json::Value* options = parsed->find("options"); options != nullptr && options->is_array()) {
    for (const json::Value& option : options->as_array()) {
      if (!option.is_string()) continue;
      std::string_view trimmed = trim(option.as_string());
      if (!trimmed.empty()) result.options.emplace_back(trimmed);
    }
  }
  if (result.selected.empty() && result.options.empty()) return plain(stored);
  return result;
}

std::string encode_draft_options(std::string_view draft, std::span<const std::string> options) {
  json::Array kept;
  for (const std::string& option : options) {
    std::string_view trimmed = trim(option);
    if (trimmed.empty()) continue;
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const json::Value& item) { return item.as_string() == trimmed; });
    if (!seen) kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::string(draft);
  json::Value object = json::Value::object(
      {{"options", json::Value(std::move(kept))}, {"selected", json::Value(trim(draft))}});
  std::string stored(kDraftOptionsMarker);
  stored += json::to_text(object);
  return stored;
}

}  // namespace lumora::pipeline
