// Input records of the store commands.
#pragma once

#include <string>

#include "common/json/record.h"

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

}  // namespace lumora::stores
