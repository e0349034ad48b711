#pragma once

#include <string>
#include <string_view>

namespace tallisk::http {

// The key under which a client's connections are counted: an IPv4 address as it is, an IPv6
// address by its /64 (one subscriber's network; a host picks addresses within it freely).
// Anything that does not read as an address stands for itself.
std::string PeerKey(std::string_view address);

}  // namespace tallisk::http
