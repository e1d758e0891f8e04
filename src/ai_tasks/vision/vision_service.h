// The vision model a task calls, as its caller resolved it (base URL, model
// name, key), and the one chat call every vision task makes with it: the
// media client (8 s connect, 180 s total), "<base>/chat/completions", the
// key always sent as "Bearer " + the trimmed key (also when that is empty)
// and the vision tasks' default detail "服务未提供详细原因" on an error
// status. Plain data and pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "ai_tasks/task_frame.h"

namespace lumora::ai_tasks {

struct VisionService {
  std::string base_url;
  std::string model;  // sent exactly as given; only the blank test trims it
  std::string api_key;
  // A lent service's name with the addresses screened for it (ChatCall).
  std::optional<net::PinnedHost> pinned_host{};
};

// True when the model name is empty after trimming white space.
bool vision_model_missing(const VisionService& service);

// The chat call of a vision task labelled `label`; `check_balance` asks the
// provider-balance test first on a failed status.
ChatCall vision_chat_call(const VisionService& service, json::Value body, std::string_view label,
                          bool check_balance);

// The body of a vision request: the system prompt as a plain text message,
// then one user message holding `parts`, temperature the integer 0.
json::Value vision_request_body(const VisionService& service, std::string_view system_prompt, json::Array parts,
                                std::int64_t max_tokens);

}  // namespace lumora::ai_tasks
