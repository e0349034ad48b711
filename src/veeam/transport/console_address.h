#pragma once

#include <string>
#include <string_view>

// Where the console is and the user information its address carried. Written once by the
// configuration step before any task starts, read-only afterwards. The transport reads them to
// hand the user information to the console's own origin only.
namespace tallisk::veeam::transport {

// Base of every console request: the console address with a "/" ensured, then "api/v3/", and
// without user information (see URLUser): error texts and log lines show it.
extern std::string URL;
// User information written into the console address ("https://user:secret@host/"), decoded. Kept
// out of URL so that nothing that prints URL can show it; requests to URL's own origin hand it
// to the server as HTTP authentication, as they would have from the address itself.
extern std::string URLUser;
extern std::string URLPassword;

// Sets URL from a console address, moving any user information into URLUser and URLPassword.
void SetConsoleAddress(std::string_view url);

// True for an http:// address whose host is not a loopback one (localhost, 127.0.0.0/8, ::1):
// the password and the tokens would cross a network in clear.
bool SendsInClear(const std::string& url);

}  // namespace tallisk::veeam::transport
