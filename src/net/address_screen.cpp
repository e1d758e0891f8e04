#include "net/address_screen.h"

#include <atomic>

namespace lumora::net {

namespace {

std::atomic<bool> test_settings_allowed{false};

}  // namespace

void allow_test_download_settings() { test_settings_allowed.store(true); }
bool test_download_settings_allowed() { return test_settings_allowed.load(); }

Result<std::vector<std::string>> resolve_host_addresses(std::string_view) { return fail("not yet available"); }

std::optional<std::string> refused_address_reason(std::string_view) { return "not yet available"; }

Result<std::string> screen_public_host(std::string_view, const HostResolver&) { return fail("not yet available"); }

}  // namespace lumora::net
