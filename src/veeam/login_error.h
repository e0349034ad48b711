#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace tallisk::veeam {

// What a failed token request tells the login task about the console.
enum class LoginFailure {
  kUnanswered,   // no answer: not reached, reset, timed out, a TLS handshake cut, an empty reply
  kServerError,  // an answer of 500 or above
  kRefused,      // 400 or 401: the console refused the grant
  kUntrusted,    // the console's certificate did not verify
  kUnusable,     // the address cannot be used: unsupported scheme, malformed URL, TLS to plain text
  kOther,        // any other answer that failed: another status, an answer that does not decode
};

// A failed token request: the error text, its kind, and the lines that explain it to an operator
// (the URL asked for, what to check), each meant to be logged on a line of its own before the
// text. Neither holds a secret nor user information of the console address.
struct LoginError {
  std::string message;
  LoginFailure kind = LoginFailure::kOther;
  std::vector<std::string> context;

  // The text alone, for callers that only report it.
  operator Error() const { return Error{message}; }  // NOLINT(google-explicit-constructor)
};

using LoginStatus = std::expected<void, LoginError>;

}  // namespace tallisk::veeam
