// Keeps runs of the message intake that share an idempotency key or a
// conversation id from overlapping inside this process: the second waits
// until the first has committed, then finds its message as a duplicate (or
// reads the conversation the first left) instead of planning a second reply
// and calling the model again.
//
// Thread-safety: one process-wide table of named locks; entries live only
// while a run holds or waits for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumora::conversations {

class IntakeSerialiser {
 public:
  // Holds the named locks until destroyed; names are taken in byte order so
  // two runs never wait on each other crosswise. Blank names are skipped.
  class Hold {
   public:
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) noexcept = delete;
    ~Hold();

   private:
    friend class IntakeSerialiser;
    explicit Hold(std::vector<std::string> names) : names_(std::move(names)) {}
    std::vector<std::string> names_;
  };

  // Waits for and takes the locks of the key and the conversation id.
  static Hold hold(const std::string& idempotency_key, const std::string& conversation_id);
};

}  // namespace lumora::conversations
