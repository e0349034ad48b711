#pragma once

#include <chrono>

#include "veeam/login_error.h"

namespace tallisk::veeam {

// A console that accepts the connection and never answers would otherwise hold the login task
// for ever; bounded, the hang becomes a login error.
inline constexpr std::chrono::milliseconds kLoginLimit = std::chrono::seconds(60);

// Obtains a token pair with the password grant (refresh false) or renews it with the refresh
// grant (refresh true), and stores it as one unit. Logs nothing; on failure the stored pair stays
// as it was. An accepted password grant wipes the password (ForgetPassword): a later password
// grant would send it empty. Called only from the login task, never twice at once. A failure says
// of what kind it is and how to explain it (login_error.h).
[[nodiscard]] LoginStatus Login(bool refresh, std::chrono::milliseconds limit = kLoginLimit);

}  // namespace tallisk::veeam
