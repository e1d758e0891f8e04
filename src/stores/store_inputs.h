// Input records of the store and account commands. Each is read from a JSON
// object by its snake_case keys (other keys are skipped) or from an array
// holding the fields by position; a missing required field is reported by
// name, the first in declaration order.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "domain/enumerations.h"

namespace lumora::stores {

// A new store with its primary account ("input" of add_store). Every field
// must be sent; the reply mode of a new store is decided by add_store.
struct AddStoreInput {
  std::string name;
  std::string platform;
  std::string account_label;
  std::string mode;

  friend constexpr auto json_record(const AddStoreInput*) {
    return json::record<AddStoreInput>(
        "AddStoreInput", json::field("name", &AddStoreInput::name),
        json::field("platform", &AddStoreInput::platform),
        json::field("account_label", &AddStoreInput::account_label),
        json::field("mode", &AddStoreInput::mode));
  }
};

// A further account of an existing store ("input" of add_platform_account).
// auto_reconnect is on when left out; null is a type error.
struct PlatformAccountInput {
  std::string platform;
  std::string display_name;
  std::string account_ref;
  std::string store_id;
  std::string profile_name;
  bool auto_reconnect = true;

  static bool reconnect_by_default() { return true; }

  friend constexpr auto json_record(const PlatformAccountInput*) {
    using I = PlatformAccountInput;
    return json::record<I>(
        "PlatformAccountInput", json::field("platform", &I::platform),
        json::field("display_name", &I::display_name), json::field("account_ref", &I::account_ref),
        json::field("store_id", &I::store_id), json::field("profile_name", &I::profile_name),
        json::defaulted("auto_reconnect", &I::auto_reconnect, &I::reconnect_by_default));
  }
};

// An account to insert, or to overwrite when `id` names one
// ("input" of upsert_platform_account). Every optional field may be null or
// left out, in the array form too (the id before the required fields
// included): it is then not given.
struct UpsertPlatformAccountInput {
  std::optional<std::string> id;
  std::string store_id;
  std::string platform;
  std::string account_label;
  std::optional<std::string> account_ref;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> profile_path;
  std::optional<PlatformLoginStatus> login_status;
  std::optional<std::string> status_message;
  std::optional<bool> enabled;

  friend constexpr auto json_record(const UpsertPlatformAccountInput*) {
    using I = UpsertPlatformAccountInput;
    return json::record<I>(
        "UpsertPlatformAccountInput", json::defaulted("id", &I::id), json::field("store_id", &I::store_id),
        json::field("platform", &I::platform), json::field("account_label", &I::account_label),
        json::defaulted("account_ref", &I::account_ref), json::defaulted("profile_id", &I::profile_id),
        json::defaulted("profile_name", &I::profile_name), json::defaulted("profile_path", &I::profile_path),
        json::defaulted("login_status", &I::login_status),
        json::defaulted("status_message", &I::status_message), json::defaulted("enabled", &I::enabled));
  }
};

}  // namespace lumora::stores
