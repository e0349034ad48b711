#pragma once

#include <chrono>
#include <string_view>

#include "veeam/login_error.h"

namespace tallisk::veeam {

// A console that accepts the connection and never answers would otherwise hold the login task
// for ever; bounded, the hang becomes a login error.
inline constexpr std::chrono::milliseconds kLoginLimit = std::chrono::seconds(60);

// The advice of a password grant answered with a second-factor token instead of an access token:
// the password grant alone cannot sign such an account in.
inline constexpr std::string_view kSecondFactorAdvice =
    "the console asks this account for a second factor (multi-factor authentication): use an "
    "account without it for Tallisk";

// Obtains a token pair with the password grant (refresh false) or renews it with the refresh
// grant (refresh true), and stores it as one unit. Logs nothing; on failure the stored pair stays
// as it was. An accepted password grant wipes the password (ForgetPassword): a later password
// grant would send it empty. Called only from the login task, never twice at once. A failure says
// of what kind it is and how to explain it (login_error.h); an answer asking for a second factor
// is Refused, explained by kSecondFactorAdvice.
[[nodiscard]] LoginStatus Login(bool refresh, std::chrono::milliseconds limit = kLoginLimit);

}  // namespace tallisk::veeam
