#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading the credentials of an "Authorization" request header (RFC 7617, Basic scheme).
namespace tallisk::http {

struct BasicCredentials {
  std::string user;
  std::string password;  // secret: never logged
};

// The user and password of an Authorization value "Basic <base64 of user:password>": the
// scheme in any case, then spaces, then standard base64 with its padding; the user ends at the
// first ':'. Nothing when the value is of another scheme or malformed.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view value);

// Standard base64 (RFC 4648, section 4) with padding; nothing on any other character, a wrong
// length or misplaced padding.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace tallisk::http
