#include "veeam/transport/console_address.h"

#include <arpa/inet.h>

#include "veeam/transport/origin.h"

namespace tallisk::veeam::transport {

std::string URL;
std::string URLUser;
std::string URLPassword;

void SetConsoleAddress(std::string_view url) {
  UserInfoSplit split = SplitUserInfo(url);
  URL = std::move(split.url);
  URLUser = std::move(split.user);
  URLPassword = std::move(split.password);
}

bool SendsInClear(const std::string& url) {
  const Result<Origin> origin = OriginOf(url);
  if (!origin || origin->scheme != "http") return false;
  const std::string& host = origin->host;
  if (host == "localhost" || host.ends_with(".localhost")) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) != 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return !IN6_IS_ADDR_LOOPBACK(&v6);
  return true;
}

}  // namespace tallisk::veeam::transport
