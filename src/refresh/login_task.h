#pragma once

#include <chrono>
#include <functional>

#include "util/ticker.h"
#include "veeam/login_error.h"

// How the login task meets a console that is not up yet, or away for a while. The first login is
// tried until the console answers; a console that is reached and refuses the account, whose
// certificate does not verify, or whose address cannot be used, ends the process at once. A
// renewal that fails keeps the pair in force and is tried again, 1, 2, 4 ... minutes later, as
// long as that comes before the next renewal; only a refused grant (400, 401) ends the process,
// so that the restart's password login is the way back.
namespace tallisk::refresh {

inline constexpr std::chrono::seconds kFirstLoginBackoff{5};
inline constexpr std::chrono::seconds kFirstLoginBackoffCap{120};
inline constexpr std::chrono::minutes kRenewalBackoff{1};

// Whether a failed first login is waited out, or ends the process.
bool WaitsOutFirstLogin(veeam::LoginFailure kind);
// Whether a failed renewal is tried again, or ends the process.
bool WaitsOutRenewal(veeam::LoginFailure kind);

// The pause after the n-th failure in a row (n from 1): 5 s doubling up to 2 minutes for the first
// login; 1, 2, 4 ... minutes for a renewal.
std::chrono::seconds FirstLoginBackoff(int failures);
std::chrono::seconds RenewalBackoff(int failures);

// The login task's seams: the token request and the clock it waits on.
struct LoginTask {
  std::function<veeam::LoginStatus(bool refresh)> login;
  util::TickerClock clock;
};

// The failure's context lines, then its text, each at error level.
void LogLoginFailure(const veeam::LoginError& error);

// The password grant, tried until it is accepted. Returns the failure that is not waited out.
veeam::LoginStatus FirstLogin(const LoginTask& task);

// A renewal due now, tried again after each failure that is waited out while the retry still comes
// before `next` (the next renewal). Returns the last failure when none was accepted.
veeam::LoginStatus Renewal(const LoginTask& task, std::chrono::steady_clock::time_point next);

// The whole task: the first login, then a renewal every `period`. Returns only with the failure
// that ends the process.
veeam::LoginError RunLoginTask(const LoginTask& task, std::chrono::nanoseconds period);

}  // namespace tallisk::refresh
