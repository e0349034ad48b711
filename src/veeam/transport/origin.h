#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

// Where a URL points, as far as redirects and connection reuse care: scheme, host and port.
namespace tallisk::veeam::transport {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets around an IPv6 address
  std::string port;    // the scheme's default when the URL names none

  std::string Authority() const { return host + ":" + port; }
  std::string Text() const { return scheme + "://" + Authority(); }
  bool operator==(const Origin&) const = default;
};

// The scheme of a URL in lower case; empty when the URL does not start with one.
std::string SchemeOf(std::string_view url);

// The origin of an absolute URL; fails with curl's reason when it cannot be parsed.
Result<Origin> OriginOf(const std::string& url);

// A URL with its user information taken out: "https://user:pw@host/x" gives "https://host/x",
// "user" and "pw", both percent-decoded. The authority starts after "://", or at the beginning of
// a text without it, and ends at the first "/", "?" or "#"; its user information is everything
// before its last "@" (a password may hold an unescaped "@"), the user ending at the first ":".
// Nothing else of the URL is changed.
struct UserInfoSplit {
  std::string url;
  std::string user;
  std::string password;
};
UserInfoSplit SplitUserInfo(std::string_view url);

}  // namespace tallisk::veeam::transport
