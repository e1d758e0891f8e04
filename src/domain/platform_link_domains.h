// The domains a reply to a buyer may link to on the store's own platform:
// its shop and item pages live there, so a link to them keeps the buyer on
// the platform. Read from the one host table.
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>

namespace lumora::domain {

// By the platform name as the seller typed it (any spelling the canonical
// platform names know); empty for a platform without known domains.
std::span<const std::string_view> platform_link_domains(std::string_view platform);

}  // namespace lumora::domain
