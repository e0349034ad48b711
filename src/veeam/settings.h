#pragma once

#include <string>
#include <string_view>

#include "veeam/transport/console_address.h"

// Package-wide settings of the console client; the console's address is in console_address.h.
// Written once by the configuration step before any task starts, read-only afterwards; except
// Password, which only the login task reads and, once the first password grant was accepted,
// wipes (ForgetPassword).
namespace tallisk::veeam {

extern std::string Username;
extern std::string Password;
// The environment variable Password was read from; its value in the process environment is wiped
// together with Password. Empty when it came from elsewhere.
extern std::string PasswordVariable;
// Overwrites Password, and the value of PasswordVariable in the process environment, once the
// password has served its only use. Login task only.
void ForgetPassword();

}  // namespace tallisk::veeam
