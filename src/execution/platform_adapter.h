// The one way the execution layer reaches a platform: an adapter per
// platform and account. This build has only the simulated adapter, which
// performs no outside action: every operation answers at once, stamped now,
// with every flag false and a fixed text saying what was not done.
//
// An adapter holds no connection and no state between calls; it is built for
// one execution and dropped. Safe on any thread; one adapter is not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace lumora::execution {

struct SessionDiscovery {
  std::string platform;
  std::string account_id;
  std::string message;
  std::string checked_at;
  bool logged_in = false;
  std::uint8_t platform_code = 0;
  std::optional<std::string> session_reference;
};

struct IdentityCheck {
  std::string message;
  std::string checked_at;
  bool verified = false;
  bool matches_binding = false;
};

struct ConnectionState {
  std::string message;
  std::string checked_at;
  bool connected = false;
  std::uint8_t state_code = 0;
  // Equals `connected` when the state code is 2 (ready), else false.
  bool ready = false;
};

// Messages or tasks read from a platform.
struct PlatformBatch {
  std::string platform;
  std::string account_id;
  std::string message;
  std::string read_at;
  bool complete = false;
  bool from_platform = false;
  std::uint8_t state_code = 0;
  std::vector<json::Value> items;
};

struct PlatformAction {
  std::string action_type;
  std::string target;
  json::Value payload;
};

struct ActionResult {
  std::string message;
  std::string finished_at;
  bool executed = false;
  std::uint8_t state_code = 0;
  PlatformAction action;
};

struct SendReceipt {
  std::string text;
  std::string platform;
  std::string account_id;
  std::string message;
  std::string sent_at;
  std::optional<std::string> platform_reference;
  bool delivered = false;
  std::uint8_t state_code = 0;
};

struct ReceiptCheck {
  SendReceipt receipt;  // the checked receipt, its message replaced
  bool verified = false;
};

struct RecoveryRecord {
  std::string message;
  std::string requested_at;
  bool attempted = false;
  bool recovered = false;
};

class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  virtual std::string platform() const = 0;
  virtual std::string account_id() const = 0;
  virtual std::string adapter_name() const = 0;
  virtual SessionDiscovery discover_sessions() const = 0;
  virtual IdentityCheck verify_identity() const = 0;
  virtual ConnectionState connection_status() const = 0;
  virtual PlatformBatch read_messages() const = 0;
  virtual PlatformBatch read_tasks() const = 0;
  virtual ActionResult execute_action(const PlatformAction& action) const = 0;
  virtual SendReceipt send_reply(std::string_view text) const = 0;
  virtual ReceiptCheck verify_receipt(const SendReceipt& receipt) const = 0;
  virtual RecoveryRecord recover() const = 0;
};

// The adapter that acts on nothing. Platform code 3 for the recognised
// platforms (jd, pinduoduo, meituan), 0 otherwise; state code always 0.
class SimulatedPlatformAdapter final : public PlatformAdapter {
 public:
  SimulatedPlatformAdapter(std::string platform, std::string account_id, std::string adapter_name,
                           std::uint8_t platform_code);

  std::string platform() const override { return platform_; }
  std::string account_id() const override { return account_id_; }
  std::string adapter_name() const override { return adapter_name_; }
  std::uint8_t platform_code() const { return platform_code_; }
  std::uint8_t state_code() const { return state_code_; }

  SessionDiscovery discover_sessions() const override;
  IdentityCheck verify_identity() const override;
  ConnectionState connection_status() const override;
  PlatformBatch read_messages() const override;
  PlatformBatch read_tasks() const override;
  ActionResult execute_action(const PlatformAction& action) const override;
  SendReceipt send_reply(std::string_view text) const override;
  ReceiptCheck verify_receipt(const SendReceipt& receipt) const override;
  RecoveryRecord recover() const override;

 private:
  PlatformBatch empty_batch(std::string_view message) const;

  std::string platform_;
  std::string account_id_;
  std::string adapter_name_;
  std::uint8_t platform_code_ = 0;
  std::uint8_t state_code_ = 0;
};

// The adapter for a platform text, matched whole after lower-casing its
// ASCII letters: "jd"/"jingdong"/"京东" → jd, "pdd"/"pinduoduo"/"拼多多" →
// pinduoduo, "meituan"/"美团" → meituan, each its own adapter name; anything
// else keeps its text unchanged with the "simulated" adapter.
std::unique_ptr<PlatformAdapter> make_platform_adapter(std::string_view platform, std::string_view account_id);

}  // namespace lumora::execution
