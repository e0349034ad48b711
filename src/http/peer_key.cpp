/*
 * Turns address text into a counting key by parsing it and, for IPv6, zeroing the lower eight
 * bytes.
 */
#include "http/peer_key.h"

#include <boost/asio/ip/address.hpp>

namespace tallisk::http {

std::string PeerKey(std::string_view address) {
  boost::system::error_code ec;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, ec);
  if (ec || !parsed.is_v6()) return std::string(address);
  boost::asio::ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
  // Mapped IPv4 must return before the masking, which would zero the IPv4 part and give all such
  // clients one key.
  if (parsed.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6()).to_string();
  }
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace tallisk::http
