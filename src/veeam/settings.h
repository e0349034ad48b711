#pragma once

#include <string>
#include <string_view>

// Package-wide settings of the console client. Written once by the configuration step before any
// task starts, read-only afterwards; except Password, which only the login task reads and, once
// the first password grant was accepted, wipes (ForgetPassword).
namespace tallisk::veeam {

// Base of every console request: the console address with a "/" ensured, then "api/v3/", and
// without user information (see URLUser): error texts and log lines show it.
extern std::string URL;
extern std::string Username;
extern std::string Password;
// The environment variable Password was read from; its value in the process environment is wiped
// together with Password. Empty when it came from elsewhere.
extern std::string PasswordVariable;
// User information written into the console address ("https://user:secret@host/"), decoded. Kept
// out of URL so that nothing that prints URL can show it; requests to URL's own origin hand it
// to the server as HTTP authentication, as they would have from the address itself.
extern std::string URLUser;
extern std::string URLPassword;

// Sets URL from a console address, moving any user information into URLUser and URLPassword.
void SetConsoleAddress(std::string_view url);

// Overwrites Password, and the value of PasswordVariable in the process environment, once the
// password has served its only use. Login task only.
void ForgetPassword();

}  // namespace tallisk::veeam
