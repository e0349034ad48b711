/*
 * Drives the token's life: a first login repeated until it succeeds or fails for good, then a
 * renewal on each tick. The two WaitsOut functions sort failures into those to retry and those to
 * return, and the backoff functions set the pauses. Failures that are waited out are logged here;
 * the one that ends the task is returned unlogged for the caller to report.
 */
#include "refresh/login_task.h"

#include <algorithm>

#include "log/logger.h"

namespace tallisk::refresh {

bool WaitsOutFirstLogin(veeam::LoginFailure kind) {
  return kind == veeam::LoginFailure::kUnanswered || kind == veeam::LoginFailure::kServerError;
}

bool WaitsOutRenewal(veeam::LoginFailure kind) { return kind != veeam::LoginFailure::kRefused; }

// Failures 1 to 6 give 5, 10, 20, 40, 80 and 120 s: the sixth doubles to 160 and min cuts it. The
// loop stops at the cap, so a long outage cannot overflow the value.
std::chrono::seconds FirstLoginBackoff(int failures) {
  std::chrono::seconds wait = kFirstLoginBackoff;
  for (int i = 1; i < failures && wait < kFirstLoginBackoffCap; ++i) wait *= 2;
  return std::min(wait, kFirstLoginBackoffCap);
}

std::chrono::seconds RenewalBackoff(int failures) {
  // Past 2^20 minutes no renewal period is left to wait in anyway.
  return kRenewalBackoff * (1 << std::clamp(failures - 1, 0, 20));
}

void LogLoginFailure(const veeam::LoginError& error) {
  for (const std::string& line : error.context) log::Error("%s", line);
  log::Error("%s", error.message);
}

veeam::LoginStatus FirstLogin(const LoginTask& task) {
  for (int failures = 1;; ++failures) {
    veeam::LoginStatus status = task.login(false);
    if (status || !WaitsOutFirstLogin(status.error().kind)) return status;
    LogLoginFailure(status.error());
    const std::chrono::seconds wait = FirstLoginBackoff(failures);
    log::Error("The first login failed; trying again in %s", wait);
    task.clock.sleep_until(task.clock.now() + wait);
  }
}

veeam::LoginStatus Renewal(const LoginTask& task, std::chrono::steady_clock::time_point next) {
  for (int failures = 1;; ++failures) {
    veeam::LoginStatus status = task.login(true);
    if (status) {
      if (failures > 1) log::Info("Token renewed after %d failed attempts", failures - 1);
      return status;
    }
    if (!WaitsOutRenewal(status.error().kind)) return status;
    LogLoginFailure(status.error());
    // The retry must come strictly before `next`, or it would collide with the scheduled renewal.
    // With 30 minutes to go and instant answers, attempts fall at 0, 1, 3, 7 and 15 minutes; the
    // next would be at 31, so the loop gives up.
    const auto retry = task.clock.now() + RenewalBackoff(failures);
    if (retry >= next) {
      log::Error("Token renewal failed; the current token stays in use until the next renewal");
      return status;
    }
    log::Error("Token renewal failed; the current token stays in use, trying again in %s",
               RenewalBackoff(failures));
    task.clock.sleep_until(retry);
  }
}

veeam::LoginError RunLoginTask(const LoginTask& task, std::chrono::nanoseconds period) {
  if (veeam::LoginStatus first = FirstLogin(task); !first) return std::move(first.error());
  // Created after the first login has succeeded, so time spent waiting for the console does not
  // count towards the first period.
  util::Ticker ticker(period, task.clock);
  for (;;) {
    ticker.Wait();
    veeam::LoginStatus renewed = Renewal(task, ticker.Next());
    // Other failures were already logged in Renewal and leave the loop running until the next
    // tick.
    if (!renewed && !WaitsOutRenewal(renewed.error().kind)) return std::move(renewed.error());
  }
}

}  // namespace tallisk::refresh
